/*
 * Runs tables of request headers through the two choices a reply depends on: which compressed form
 * to send, from Accept-Encoding, and whether to answer in JSON or HTML, from Accept. The two read
 * weights differently. For codings a weight only says yes or no and brotli goes before gzip, while
 * for JSON the weights are compared with each other.
 */
#include "site/negotiation.h"

#include <gtest/gtest.h>

namespace tarnwick::site {
namespace {

TEST(ChooseCodingTest, AcceptEncodingCases) {
  using C = ContentCoding;
  const struct {
    const char* header;
    ContentCoding want;
  } cases[] = {
      {"", C::kIdentity},  // absent: the plain page
      {"gzip, deflate, br", C::kBrotli},
      {"gzip, deflate, br, zstd", C::kBrotli},
      {"gzip", C::kGzip},
      {"x-gzip", C::kGzip},
      {"GZIP", C::kGzip},
      {"deflate", C::kIdentity},
      {"identity", C::kIdentity},
      {"br;q=0, gzip", C::kGzip},
      {"br; q=0.000, gzip;q=0.001", C::kGzip},
      {"br;q=0, gzip;q=0", C::kIdentity},
      {"gzip;q=1.0, br;q=0.5", C::kBrotli},  // any br weight above 0 takes br
      {"br;q=0.001", C::kBrotli},
      {"*", C::kBrotli},
      {"*;q=0", C::kIdentity},
      {"*;q=0, gzip", C::kGzip},
      {"br;q=0, *", C::kGzip},         // "*" covers gzip, not the br refused by name
      {"identity;q=0", C::kIdentity},  // refusing identity gets identity all the same
      {"identity, *;q=0", C::kIdentity},
      {"br;q=2", C::kIdentity},      // weights above 1 are malformed
      {"br;q=abc, gzip", C::kGzip},  // a malformed weight counts as 0
      {"br;q=0.5000", C::kIdentity},
      {" br ; q = 0.5 ", C::kBrotli},
      {",,gzip,,", C::kGzip},
      {"brotli, gzipped", C::kIdentity},
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseCoding(c.header), c.want) << c.header;
}

// The plain form has an empty token, since there is no coding to name.
TEST(CodingTokenTest, Tokens) {
  EXPECT_EQ(CodingToken(ContentCoding::kBrotli), "br");
  EXPECT_EQ(CodingToken(ContentCoding::kGzip), "gzip");
  EXPECT_EQ(CodingToken(ContentCoding::kIdentity), "");
}

TEST(PrefersJsonTest, AcceptCases) {
  const struct {
    const char* header;
    bool want;
  } cases[] = {
      {"", false},
      {"*/*", false},
      {"application/json", true},
      {"Application/JSON", true},
      {"application/*", true},
      {"application/json, text/html", false},  // equal weights: the page
      {"text/html;q=0.9, application/json", true},
      {"application/json;q=0.5, */*;q=0.1", true},
      {"text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,*/*;q=0.8", false},
      {"application/json;q=0, */*", false},
      {"text/*;q=0.2, application/json;q=0.3", true},
      {"text/html;level=1;q=0.1, application/json;q=0.2", true},
  };
  for (const auto& c : cases) EXPECT_EQ(PrefersJson(c.header), c.want) << c.header;
}

}  // namespace
}  // namespace tarnwick::site
