// The cache key of a directory answer: every value its bytes depend on tells two keys apart, and
// the same request always makes the same key.
#include "site/page_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "site/link_context.h"

namespace tarnwick::site {
namespace {

config::Config shown(std::string bucket, std::string region, std::string customDomain,
                     std::string endpoint) {
  config::Config cfg;
  cfg.Bucket = std::move(bucket);
  cfg.Region = std::move(region);
  cfg.CustomDomain = std::move(customDomain);
  cfg.Endpoint = std::move(endpoint);
  return cfg;
}

// Sets just the path and the link settings. The other parts of the key keep their defaults, so a
// difference between two results comes from these two.
std::string keyOf(const std::string& path, const config::Config& cfg) {
  PageKey key;
  key.path = path;
  key.links = LinkContext(cfg).CacheKey();
  return key.Text();
}

TEST(PageKeyTest, TellsEveryShownValueApart) {
  const config::Config cfg = shown("bucket", "region", "cdn.example.com", "");
  const std::string base = keyOf("/a", cfg);
  // A second configuration with equal values gives the same key, so the key depends on the values
  // and not on the object.
  EXPECT_EQ(base, keyOf("/a", shown("bucket", "region", "cdn.example.com", "")));
  EXPECT_NE(base, keyOf("/b", cfg));
  EXPECT_NE(base, keyOf("/a", shown("bucket2", "region", "cdn.example.com", "")));
  EXPECT_NE(base, keyOf("/a", shown("bucket", "region2", "cdn.example.com", "")));
  EXPECT_NE(base, keyOf("/a", shown("bucket", "region", "other.example.com", "")));
  EXPECT_NE(base, keyOf("/a", shown("bucket", "region", "cdn.example.com", "http://x")));
  // Moving text from one part to the next changes the key.
  EXPECT_NE(keyOf("/ab", shown("c", "", "", "")), keyOf("/a", shown("bc", "", "", "")));
  // Run together without boundaries, both would read "/abc". The key has to record where each part
  // ends.
  EXPECT_NE(keyOf("/a", shown("bc", "", "", "")), keyOf("/a", shown("b", "c", "", "")));
  // The same rule on the helper itself: one part "ab" must differ from the parts "a" and "b".
  std::string joined, split;
  AppendKeyPart(joined, "ab");
  AppendKeyPart(split, "a");
  AppendKeyPart(split, "b");
  EXPECT_NE(joined, split);
}

TEST(PageKeyTest, ViewsJsonRightsLinksAndChangesEachMakeTheirOwnKey) {
  // Bucket and region match those of the plain links below, so the signing settings alone make the
  // difference.
  config::Config presigned = shown("bucket", "region", "", "");
  presigned.SecretId = "AKID1";
  presigned.Links.PresignExpiry = "1h";
  config::Config otherExpiry = presigned;
  otherExpiry.Links.PresignExpiry = "2h";
  config::Config otherSecret = presigned;
  otherSecret.SecretId = "AKID2";
  const std::string plainLinks = LinkContext(shown("bucket", "region", "", "")).CacheKey();

  // Every case starts from the same plain page and changes only what its lambda sets. A pair that
  // collides therefore points to the field that is missing from the key.
  auto with = [&](auto change) {
    PageKey key;
    key.path = "/docs/";
    key.links = plainLinks;
    change(key);
    return key;
  };
  // An empty json_prefix must differ from one that was not set, as the first asks for JSON at the
  // root and the second for the page. The cases that set two fields check that a view or rights
  // still count when JSON is asked for.
  const struct {
    const char* name;
    PageKey key;
  } cases[] = {
      {"the plain page", with([](PageKey&) {})},
      {"another folder", with([](PageKey& k) { k.path = "/docs/a/"; })},
      {"pre-signed links", with([&](PageKey& k) { k.links = LinkContext(presigned).CacheKey(); })},
      {"signed for longer",
       with([&](PageKey& k) { k.links = LinkContext(otherExpiry).CacheKey(); })},
      {"another secret id",
       with([&](PageKey& k) { k.links = LinkContext(otherSecret).CacheKey(); })},
      {"changed once", with([](PageKey& k) { k.change_version = 1; })},
      {"changed twice", with([](PageKey& k) { k.change_version = 2; })},
      {"JSON", with([](PageKey& k) { k.json_prefix = ""; })},
      {"JSON under a prefix", with([](PageKey& k) { k.json_prefix = "p/"; })},
      {"sorted", with([](PageKey& k) { k.view = "?sort=size"; })},
      {"sorted JSON", with([](PageKey& k) {
         k.view = "?sort=size";
         k.json_prefix = "";
       })},
      {"searched", with([](PageKey& k) { k.view = "?q=report"; })},
      {"some folders hidden", with([](PageKey& k) { k.rights = "/finance/"; })},
      {"others hidden", with([](PageKey& k) { k.rights = "/team/"; })},
      {"hidden, JSON", with([](PageKey& k) {
         k.rights = "/finance/";
         k.json_prefix = "";
       })},
      // A tag's text in a value does not pass for the tag.
      {"a view that reads like JSON", with([](PageKey& k) { k.view = "json"; })},
      {"rights that read like a view", with([](PageKey& k) { k.rights = "view"; })},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    PageKey again = cases[i].key;
    EXPECT_EQ(again.Text(), cases[i].key.Text()) << "the same values make the same key";
    // Compares each case with those before it, which covers every pair once: 17 cases make 136
    // comparisons.
    for (size_t j = 0; j < i; ++j) {
      EXPECT_NE(cases[i].key.Text(), cases[j].key.Text()) << "the same key as " << cases[j].name;
    }
  }
}

}  // namespace
}  // namespace tarnwick::site
