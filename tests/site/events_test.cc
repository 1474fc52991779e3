// The check of a POST /events: signatures, clock window and bodies refused or taken. (The answers
// and the hinted keys taken in: events_answers_test.cc, events_concurrency_test.cc.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events_test_util.h"
#include "site/events_endpoint.h"

namespace tarnwick::site {
namespace {

using testing_support::kSecret;
using testing_support::signedPost;
using testing_support::unixNow;

// Each row goes through CheckEventsPost with the same secret. A taken post yields its keys and no
// reply; a refused one yields only a reply, 401 when the signature or its time fails and 400 when
// a well-signed body is not usable. The 400 rows are signed correctly, so that nothing but the
// body can cause the refusal.
TEST(EventsPostTest, RefusedAndTaken) {
  const auto now = std::chrono::system_clock::now();
  std::string many = "{\"keys\": [";
  // The bound is inclusive, so i runs from 0 to 1000 and the list holds 1,001 keys, k0 to k1000.
  // The comma goes before each key but the first, which keeps the JSON valid and leaves the count
  // as the reason for the 400.
  for (int i = 0; i <= 1000; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\"";
  many += "]}";
  EventsPost unsigned_post = signedPost("{\"keys\": [\"a\"]}");
  unsigned_post.signature.reset();
  EventsPost upper = signedPost("{\"keys\": [\"a\"]}");
  for (char& c : *upper.signature) c = static_cast<char>(std::toupper(c));
  EventsPost tampered = signedPost("{\"keys\": [\"a\"]}");
  // The signature covers the timestamp, a dot and the body, so changing the body after signing
  // leaves a signature that belongs to the old one.
  tampered.body = "{\"keys\": [\"b\"]}";
  const struct {
    const char* name;
    EventsPost post;
    int status;  // 0: taken
    std::vector<std::string> keys;
  } cases[] = {
      {"taken",
       signedPost("{\"keys\": [\"photos/a.jpg\", \"照片/b c.txt\"], \"x\": 1}"),
       0,
       {"photos/a.jpg", "照片/b c.txt"}},
      {"300 s off is still in", signedPost("{\"keys\": [\"a\"]}", unixNow() - 290), 0, {"a"}},
      {"no signature", unsigned_post, 401, {}},
      {"another secret",
       signedPost("{\"keys\": [\"a\"]}", unixNow(), std::string(kSecret) + "x"),
       401,
       {}},
      {"upper-case hex", upper, 401, {}},
      {"body changed", tampered, 401, {}},
      {"stale", signedPost("{\"keys\": [\"a\"]}", unixNow() - 400), 401, {}},
      {"from the future", signedPost("{\"keys\": [\"a\"]}", unixNow() + 400), 401, {}},
      {"not JSON", signedPost("keys=a"), 400, {}},
      {"not an object", signedPost("[\"a\"]"), 400, {}},
      {"no key list", signedPost("{\"key\": [\"a\"]}"), 400, {}},
      {"empty list", signedPost("{\"keys\": []}"), 400, {}},
      {"1,001 keys", signedPost(many), 400, {}},
      {"a number", signedPost("{\"keys\": [1]}"), 400, {}},
      {"an empty key", signedPost("{\"keys\": [\"\"]}"), 400, {}},
      {"invalid UTF-8", signedPost("{\"keys\": [\"\xff\"]}"), 400, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // now was read before the rows were signed, so their stamps can be slightly later than it. The
    // offsets of 290 and 400 seconds leave room for that on either side of the window's edge.
    const EventsCheck check = CheckEventsPost(c.post, kSecret, now);
    if (c.status == 0) {
      EXPECT_FALSE(check.reply.has_value());
      EXPECT_EQ(check.keys, c.keys);
    } else {
      // ASSERT ends the test here if there is no reply, since the next line dereferences the
      // optional.
      ASSERT_TRUE(check.reply.has_value());
      EXPECT_EQ(check.reply->status, c.status);
    }
  }
}

}  // namespace
}  // namespace tarnwick::site
