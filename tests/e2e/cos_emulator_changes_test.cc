// The emulator's control requests: objects added, replaced and removed while it serves, as
// listings and downloads then see them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/cos/list_response.h"
#include "core/cos/signer.h"
#include "support/cos_emulator.h"
#include "support/http_client.h"
#include "utils/time_text.h"

namespace tarnwick::testing {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Listed in byte order, which is the order the listings are expected in: the multi-byte key starts
// with 0xE7 and so follows all ASCII keys.
const std::vector<EmulatorObject> kBase = {
    {"a", 1, "2024-03-05T01:07:02.000Z"},
    {"docs/readme.txt", 7, "2024-03-05T01:07:02.000Z"},
    {"photos/b.jpg", 20, "2023-05-01T10:00:00.000Z"},
    {"照片/春 夏.jpg", 2048, "2024-03-05T01:07:02.000Z"},
};

// Names and values are both encoded, so a & or = inside a key cannot split a parameter. {key: b,
// size: 3} gives ?key=b&size=3, and no parameters give an empty string.
std::string query(const Params& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    out += (out.empty() ? "?" : "&") + core::CosUrlEncode(name) + "=" + core::CosUrlEncode(value);
  }
  return out;
}

// One page of an unsigned listing (the emulators here run with --no-auth).
core::ListPage listPage(const CosEmulator& emulator, const Params& params) {
  // Failures are recorded without ASSERT, which needs a void function. A body that does not parse
  // yields an empty page, so the caller goes on and its own comparisons fail too.
  HttpResponse r = Get(emulator.Endpoint() + "/" + query(params));
  EXPECT_EQ(r.status, 200) << r.body;
  auto page = core::ParseListBucketResult(r.body);
  if (!page.ok()) {
    ADD_FAILURE() << page.error().message() << r.body;
    return {};
  }
  return *page;
}

// A control request as the table writes it.
struct Step {
  std::string method;
  std::string target;  // after /_emulator/objects
  // Batch lines with tab-separated fields; empty for PUT and DELETE, whose arguments are in the
  // query.
  std::string body;
  long want_status;
};

// Builds the request only; nothing is sent until send() gets the step.
Step put(const std::string& key, long long size, long want = 204) {
  return {"PUT", query({{"key", key}, {"size", std::to_string(size)}}), "", want};
}
Step remove(const std::string& key, long want = 204) {
  return {"DELETE", query({{"key", key}}), "", want};
}
Step batch(const std::string& lines, long want = 204) { return {"POST", "", lines, want}; }
// Takes the parameters as they are, so a case can leave out the size or pass an impossible date.
Step raw(const std::string& method, const Params& params, long want) {
  return {method, query(params), "", want};
}

// Goes over plain HTTP to get at the status code. It does not look at want_status; comparing is
// left to the caller.
long send(const CosEmulator& emulator, const Step& step) {
  return Send(step.method, emulator.Endpoint() + "/_emulator/objects" + step.target, {}, step.body)
      .status;
}

// Each case makes its changes in order, checks the status of each one, then takes a single listing
// and compares keys, sizes and common prefixes.
TEST(CosEmulatorChangesTest, ListingsShowTheChangedBucket) {
  using Objects = std::vector<std::pair<std::string, int64_t>>;
  // The same objects as kBase without their times, for cases that must leave the bucket as it was.
  const Objects base = {
      {"a", 1}, {"docs/readme.txt", 7}, {"photos/b.jpg", 20}, {"照片/春 夏.jpg", 2048}};
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // Query of the listing taken after the last step. With max-keys 1 or 2 only the first keys
    // come back, which is enough where the change is at the front.
    Params listing;
    Objects want_objects;
    std::vector<std::string> want_prefixes;
  };
  const Params kFolders = {{"delimiter", "/"}};
  // The good batch sets b to 1, removes a, adds "c d" from a line ending in CRLF, passes over a
  // blank line and an absent key, then sets b to 6. Its first two keys are thus b with 6 and "c d"
  // with 2, and the absent key does not spoil the 204. In the first bad batch the size "ten" on
  // line three also voids the two valid lines before it, so b is not added and a stays.
  const Case cases[] = {
      {"add",
       {put("b", 3)},
       {},
       {{"a", 1}, {"b", 3}, {"docs/readme.txt", 7}, {"photos/b.jpg", 20}, {"照片/春 夏.jpg", 2048}},
       {}},
      {"replace", {put("a", 9)}, {{"max-keys", "1"}}, {{"a", 9}}, {}},
      {"remove",
       {remove("photos/b.jpg")},
       {},
       {{"a", 1}, {"docs/readme.txt", 7}, {"照片/春 夏.jpg", 2048}},
       {}},
      {"remove an absent key, and a key twice",
       {remove("nothing", 404), remove("a"), remove("a", 404), remove("b", 404)},
       {},
       {{"docs/readme.txt", 7}, {"photos/b.jpg", 20}, {"照片/春 夏.jpg", 2048}},
       {}},
      {"a replaced key removed",
       {put("a", 9), remove("a"), remove("a", 404)},
       {},
       {{"docs/readme.txt", 7}, {"photos/b.jpg", 20}, {"照片/春 夏.jpg", 2048}},
       {}},
      {"a marker on an added key is exclusive",
       {put("b", 3)},
       {{"marker", "b"}, {"max-keys", "1"}},
       {{"docs/readme.txt", 7}},
       {}},
      {"an added key removed again", {put("b", 3), remove("b"), remove("b", 404)}, {}, base, {}},
      {"a removed key added again",
       {remove("a"), put("a", 5)},
       {{"max-keys", "1"}},
       {{"a", 5}},
       {}},
      {"multi-byte, blanks, plus and percent signs",
       {put("照片/秋 冬 100%.jpg", 4), put("照片/a+b&c=%20", 2), put("照片/😀", 1)},
       {{"prefix", "照片/"}},
       {{"照片/a+b&c=%20", 2}, {"照片/春 夏.jpg", 2048}, {"照片/秋 冬 100%.jpg", 4}, {"照片/😀", 1}},
       {}},
      {"a batch, made in order",
       {batch("PUT\tb\t1\nDELETE\ta\nPUT\tc d\t2\t2020-01-01T00:00:00Z\r\n\nDELETE\tnone\n"
              "PUT\tb\t6\n")},
       {{"max-keys", "2"}},
       {{"b", 6}, {"c d", 2}},
       {}},
      {"a bad batch changes nothing",
       {batch("PUT\tb\t1\nDELETE\ta\nPUT\tc\tten\n", 400), batch("MOVE\ta\tb\n", 400),
        batch("DELETE\t\n", 400), batch("PUT\tb\t1\tyesterday\n", 400)},
       {},
       base,
       {}},
      {"bad requests change nothing",
       {raw("PUT", {{"key", "b"}}, 400), raw("PUT", {{"key", "b"}, {"size", "-1"}}, 400),
        raw("PUT", {{"key", ""}, {"size", "1"}}, 400), raw("DELETE", {}, 400),
        raw("PUT", {{"key", "b"}, {"size", "1"}, {"last_modified", "2024-13-01T00:00:00Z"}}, 400)},
       {},
       base,
       {}},
      {"a folder's first object adds its common prefix",
       {put("new/x", 1)},
       kFolders,
       {{"a", 1}},
       {"docs/", "new/", "photos/", "照片/"}},
      {"a folder's last object removed takes its common prefix",
       {remove("docs/readme.txt")},
       kFolders,
       {{"a", 1}},
       {"photos/", "照片/"}},
      {"a folder keeps its common prefix while an object is left",
       {put("docs/b", 1), remove("docs/readme.txt")},
       kFolders,
       {{"a", 1}},
       {"docs/", "photos/", "照片/"}},
      {"a sub-folder below a prefix",
       {put("photos/2024/x.jpg", 1), put("photos/2024/y.jpg", 1), remove("photos/2024/x.jpg")},
       {{"prefix", "photos/"}, {"delimiter", "/"}},
       {{"photos/b.jpg", 20}},
       {"photos/2024/"}},
  };
  for (const Case& c : cases) {
    // A new emulator for each case, so no change carries over into the next.
    CosEmulator emulator(kBase, {"--no-auth"});
    for (const Step& step : c.steps) {
      // Not fatal: the remaining steps and the listing still run, and every message names the
      // case.
      EXPECT_EQ(send(emulator, step), step.want_status)
          << c.name << ": " << step.method << " " << step.target << step.body;
    }
    core::ListPage page = listPage(emulator, c.listing);
    Objects listed;
    // Order counts in this comparison, so it checks the sorting of added keys as well. Times are
    // left out, since an object put without one has no fixed value.
    for (const core::FileInfo& file : page.objects) listed.emplace_back(file.Key, file.Size);
    EXPECT_EQ(listed, c.want_objects) << c.name;
    EXPECT_EQ(page.common_prefixes, c.want_prefixes) << c.name;
  }
}

// Makes its changes through the emulator's own methods, then fetches by path, so a replaced object
// must come back with its new size and a removed one as 404.
TEST(CosEmulatorChangesTest, DownloadsFollowChanges) {
  CosEmulator emulator(kBase, {"--no-auth"});
  ASSERT_TRUE(emulator.Put("photos/new 100%.jpg", 5));
  ASSERT_TRUE(emulator.Put("photos/b.jpg", 3));
  ASSERT_TRUE(emulator.Remove("a"));
  // The control path is only a control path for PUT, DELETE and POST: a GET downloads the key.
  ASSERT_TRUE(emulator.Put("_emulator/objects", 4));
  ASSERT_TRUE(emulator.Apply("DELETE\tdocs/readme.txt\n"));
  // The paths are percent-encoded by hand: %25 is the percent sign of "new 100%.jpg", and the last
  // one spells 照片/春 夏.jpg, which no change touches.
  const struct {
    const char* path;
    long want_status;
    size_t want_size;
  } cases[] = {
      {"/photos/new%20100%25.jpg", 200, 5},
      {"/photos/b.jpg", 200, 3},
      {"/a", 404, 0},
      {"/docs/readme.txt", 404, 0},
      {"/_emulator/objects", 200, 4},
      {"/%E7%85%A7%E7%89%87/%E6%98%A5%20%E5%A4%8F.jpg", 200, 2048},
  };
  for (const auto& c : cases) {
    HttpResponse r = Get(emulator.Endpoint() + c.path);
    EXPECT_EQ(r.status, c.want_status) << c.path;
    // Sizes matter for 200 only. For a 404 the body is compared with itself, so the error text may
    // have any length.
    EXPECT_EQ(r.body.size(), c.want_status == 200 ? c.want_size : r.body.size()) << c.path;
  }
}

std::chrono::sys_seconds timeOf(const CosEmulator& emulator, const std::string& key) {
  // A key sorts before every longer key that starts with it, so if it exists it is the first match
  // and one result is enough. The check on Key below catches the case where only a longer one
  // exists.
  core::ListPage page = listPage(emulator, {{"prefix", key}, {"max-keys", "1"}});
  if (page.objects.empty() || page.objects[0].Key != key) {
    ADD_FAILURE() << key << " is not listed";
    return {};
  }
  auto time = utils::ParseRfc3339(page.objects[0].LastModified);
  EXPECT_TRUE(time) << page.objects[0].LastModified;
  // The fallback only gives the function something to return; the EXPECT above has already failed
  // the test.
  return time.value_or(std::chrono::sys_seconds{});
}

TEST(CosEmulatorChangesTest, EveryReplaceShowsALaterLastModified) {
  using std::chrono::seconds;
  CosEmulator emulator(kBase, {"--no-auth"});
  // Both bounds are cut to whole seconds. An unrounded lower bound of 10.7 s would reject an
  // object stamped 10 s in that same second.
  const auto before = std::chrono::floor<seconds>(std::chrono::system_clock::now());
  ASSERT_TRUE(emulator.Put("new", 1));
  const auto after = std::chrono::floor<seconds>(std::chrono::system_clock::now());
  EXPECT_GE(timeOf(emulator, "new"), before);
  EXPECT_LE(timeOf(emulator, "new"), after);

  // Replaced at once, within the same second: each time one second later all the same.
  std::chrono::sys_seconds last = timeOf(emulator, "a");
  // The comparison is strict, so replaces that repeat the clock's current second would fail here.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(emulator.Put("a", 1));
    EXPECT_GT(timeOf(emulator, "a"), last) << i;
    last = timeOf(emulator, "a");
  }
  // A given time is served as given; the next replace without one goes on from it.
  ASSERT_TRUE(emulator.Put("a", 2, "2100-01-01T00:00:00Z"));
  // The key a sorts before all others, so max-keys 1 returns it. The text is compared, not the
  // parsed time: it comes back without milliseconds, just as it was given.
  EXPECT_EQ(listPage(emulator, {{"max-keys", "1"}}).objects.at(0).LastModified,
            "2100-01-01T00:00:00Z");
  // 2100 lies ahead of the clock, so the new time must come from the old one plus a second, not
  // from now. A generated time is written with milliseconds.
  ASSERT_TRUE(emulator.Put("a", 2));
  EXPECT_EQ(listPage(emulator, {{"max-keys", "1"}}).objects.at(0).LastModified,
            "2100-01-01T00:00:01.000Z");
}

// Reads a bucket page by page and changes it after the first page. Later pages must reflect the
// changes behind the marker, with no key repeated, skipped or out of order.
TEST(CosEmulatorChangesTest, PagedListingAcrossChangesStaysInOrder) {
  std::vector<EmulatorObject> base;
  // Thirty even-numbered keys, k/000 to k/058, each with its number as size. Three digits make
  // byte order numeric order.
  for (int i = 0; i < 60; i += 2) base.push_back({fmt::format("k/{:03}", i), i});
  CosEmulator emulator(base, {"--no-auth"});
  // The changes made after the first page, before the second.
  const std::function<bool()> changes[] = {
      [&] { return emulator.Put("k/019", 1); },  // after the marker: listed
      [&] { return emulator.Put("k/001", 1); },  // before it: not listed any more
      [&] { return emulator.Remove("k/030"); },
      [&] { return emulator.Remove("k/018"); },  // the marker itself
      [&] { return emulator.Apply("PUT\tk/0195\t1\nPUT\tk/040\t99\nPUT\tk/059\t1\n"); },
  };
  std::vector<std::string> listed;
  // Stays empty if k/040 is never listed, and then the last check fails as well.
  std::optional<int64_t> size_of_040;
  std::string marker;
  // Four pages are expected, of 10, 10, 10 and 2 keys. The bound stops the loop if the listing
  // never reports its end.
  for (int page = 0; page < 10; ++page) {
    Params params = {{"max-keys", "10"}};
    if (!marker.empty()) params.emplace_back("marker", marker);
    core::ListPage got = listPage(emulator, params);
    for (const core::FileInfo& file : got.objects) {
      // Keys are kept in the order of arrival and never sorted, so the comparison with the sorted
      // want also shows repeats and wrong order.
      listed.push_back(file.Key);
      if (file.Key == "k/040") size_of_040 = file.Size;
    }
    if (page == 0) {
      for (const auto& change : changes) ASSERT_TRUE(change());
    }
    if (!got.truncated) break;
    marker = got.next_marker;
  }
  std::vector<std::string> want;
  for (int i = 0; i < 60; i += 2) {
    // k/030 goes before its page is read. k/018 stays in want because the first page had already
    // listed it.
    if (i != 30) want.push_back(fmt::format("k/{:03}", i));
  }
  // k/001 is left out: it was added before the marker, so no later page reaches it. That makes 29
  // + 3 = 32 keys.
  for (const char* added : {"k/019", "k/0195", "k/059"}) want.push_back(added);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listed, want);
  EXPECT_EQ(size_of_040, 99);
}

// Only listing requests are numbered: control requests between them move no fault.
TEST(CosEmulatorChangesTest, ControlRequestsAreNoListingRequests) {
  // The second listing request is to fail with 503. The control requests below fall between the
  // first and second listings, so counting them would move the failure.
  CosEmulator emulator(kBase, {"--no-auth", "--fail-page", "2", "--fail-status", "503"});
  ASSERT_TRUE(emulator.Put("b", 3));
  EXPECT_EQ(Get(emulator.Endpoint() + "/").status, 200);
  ASSERT_TRUE(emulator.Remove("b"));
  ASSERT_TRUE(emulator.Apply("PUT\tc\t1\n"));
  // send() returns the status without checking the 400 stored in the step, hence the comparison
  // here.
  EXPECT_EQ(send(emulator, put("", 1, 400)), 400);
  EXPECT_EQ(Get(emulator.Endpoint() + "/").status, 503);
  // Only the second listing fails; the third is served again.
  EXPECT_EQ(Get(emulator.Endpoint() + "/").status, 200);
  // The failed listing counts too, while the four control requests, one of them refused, do not.
  EXPECT_EQ(emulator.ListingRequests(), 3) << emulator.Log();
  // The newline at the end of each text pins the end of the log line, so nothing may follow the
  // status or the counts. The refused request is logged with its reason.
  for (const char* line :
       {"PUT /_emulator/objects key=b size=3 -> 204\n", "DELETE /_emulator/objects key=b -> 204\n",
        "POST /_emulator/objects -> 204 put=1 removed=0 absent=0\n",
        "PUT /_emulator/objects key= size=1 -> 400 key missing or empty\n"}) {
    EXPECT_NE(emulator.Log().find(line), std::string::npos) << line << emulator.Log();
  }
}

}  // namespace
}  // namespace tarnwick::testing
