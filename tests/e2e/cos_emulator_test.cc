// The local COS emulator, run as its binary and spoken to over HTTP on 127.0.0.1.
#include "support/cos_emulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/cos/signer.h"
#include "support/http_client.h"

namespace tarnwick::testing {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Objects deliberately out of order, with blanks, '+', '&', Chinese text and a duplicate.
constexpr char kObjects[] =
    "photos/b.jpg\t20\t2023-05-01T10:00:00.000Z\n"
    "photos/a b+c&d.jpg\t10\n"
    "photos2\t5\n"
    "照片/春 夏.jpg\t2048\r\n"
    "\n"
    "docs/\t0\n"
    "a\t1\n"
    "photos/b.jpg\t99\n"
    "docs/readme.txt\t7\n";
// The listed keys in byte order (the first photos/b.jpg wins).
const std::vector<std::string> kSortedKeys = {
    "a",       "docs/",          "docs/readme.txt", "photos/a b+c&d.jpg", "photos/b.jpg",
    "photos2", "照片/春 夏.jpg",
};

std::string xmlUnescape(std::string text) {
  // &amp; has to come last: "&amp;lt;" stands for the text "&lt;", and replacing &amp; first would
  // turn it into "<".
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    // Every replacement is one character long, so pos += 1 steps past it and the result is not
    // read again: "&amp;amp;" becomes "&amp;", not "&".
    for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += 1) {
      text.replace(pos, std::string(from).size(), to);
    }
  }
  return text;
}

// Every text of <tag>...</tag> in `xml`, unescaped.
std::vector<std::string> elements(const std::string& xml, const std::string& tag) {
  std::vector<std::string> out;
  // Only tags without attributes match, and the '>' in the pattern keeps "<Key>" from matching a
  // longer tag name.
  const std::string open = "<" + tag + ">", close = "</" + tag + ">";
  for (size_t pos = 0; (pos = xml.find(open, pos)) != std::string::npos;) {
    pos += open.size();
    size_t end = xml.find(close, pos);
    // An opening tag that is never closed ends the search, and the texts found before it are still
    // returned.
    if (end == std::string::npos) break;
    out.push_back(xmlUnescape(xml.substr(pos, end - pos)));
    pos = end;
  }
  return out;
}

// The first <tag> in `xml`. The marker "<absent>" tells a missing element from an empty one, which
// gives "".
std::string element(const std::string& xml, const std::string& tag) {
  auto all = elements(xml, tag);
  return all.empty() ? "<absent>" : all.front();
}

// Wall-clock time, because the key times built from it are in Unix seconds and the emulator holds
// them against the current time.
int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The shared emulator fixture, spoken to with signed and raw listing requests.
class Emulator {
 public:
  explicit Emulator(std::vector<std::string> flags, const std::string& objects = kObjects)
      : emulator_(ObjectLines(objects), std::move(flags)),
        host_("127.0.0.1:" + std::to_string(emulator_.Port())) {}

  const std::string& host() const { return host_; }
  std::string Log() const { return emulator_.Log(); }

  // GET / with `params`, signed as a client would (secret key and key time overridable).
  HttpResponse List(const Params& params, const std::string& secret_id = kEmulatorSecretId,
                    const std::string& secret_key = kEmulatorSecretKey,
                    std::string key_time = "") const {
    // The window opens a minute ago and closes in 15 minutes, so that the request falls well
    // inside it. A caller's own key_time is used as it stands.
    if (key_time.empty()) key_time = core::KeyTime(nowSeconds() - 60, nowSeconds() + 900);
    // The parameters are signed as plain text and ListWith encodes the same list into the URL. The
    // host is signed with its port, as the HTTP client sends it.
    core::SignRequest sign{"GET", "/", params, {{"host", host_}}};
    return ListWith(params, "Authorization: " +
                                core::BuildAuthorization(secret_id, secret_key, key_time, sign));
  }

  // GET / with `params` and one raw header line ("" for none).
  HttpResponse ListWith(const Params& params, const std::string& header) const {
    HttpRequest request;
    request.url = "http://" + host_ + "/";
    for (size_t i = 0; i < params.size(); ++i) {
      // {"max-keys", "3"} and {"marker", "a"} give "?max-keys=3&marker=a". Names and values are
      // encoded one by one, since a raw '&' or '+' in a key such as "photos/a b+c&d.jpg" would
      // change the query.
      request.url += (i == 0 ? "?" : "&") + core::CosUrlEncode(params[i].first) + "=" +
                     core::CosUrlEncode(params[i].second);
    }
    if (!header.empty()) request.headers.push_back(header);
    return Send(request);
  }

 private:
  // Must stay declared before host_: members are initialised in this order, and host_ is built
  // from the port of the running emulator.
  CosEmulator emulator_;
  std::string host_;
};

// Seven keys at three a page come as 3, 3 and 1, with the markers docs/readme.txt and photos2
// between them.
TEST(CosEmulatorTest, PagesInByteOrderWithExclusiveMarkerAndNextMarker) {
  Emulator emulator({});
  std::vector<std::string> listed;
  std::string marker;
  // The bound keeps a marker that fails to advance from looping for ever; the comparison with
  // kSortedKeys then fails.
  for (int page = 0; page < 10; ++page) {
    Params params = {{"max-keys", "3"}};
    if (!marker.empty()) params.emplace_back("marker", marker);
    HttpResponse r = emulator.List(params);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.headers["content-type"], "application/xml");
    EXPECT_EQ(r.headers["server"], "tencent-cos");
    EXPECT_FALSE(r.headers["x-cos-request-id"].empty());
    auto keys = elements(r.body, "Key");
    listed.insert(listed.end(), keys.begin(), keys.end());
    EXPECT_EQ(element(r.body, "MaxKeys"), "3");
    if (element(r.body, "IsTruncated") == "false") {
      EXPECT_EQ(element(r.body, "NextMarker"), "<absent>") << r.body;
      break;
    }
    // A truncated page has to be full. The assertion also protects keys.back() below from an empty
    // page.
    ASSERT_EQ(keys.size(), 3u) << r.body;
    // NextMarker is the last key already listed, and the next page starts after it. An inclusive
    // marker would list that key twice.
    EXPECT_EQ(element(r.body, "NextMarker"), keys.back());
    marker = keys.back();
  }
  EXPECT_EQ(listed, kSortedKeys);
  EXPECT_NE(emulator.Log().find("GET / max-keys=3 marker=docs/readme.txt -> 200 keys=3 truncated"),
            std::string::npos)
      << emulator.Log();

  // Object "a" has no time in kObjects, so this also pins the default LastModified. The raw body
  // is searched because elements() would hide the order, the indentation and the escaped quotes of
  // the ETag.
  HttpResponse first = emulator.List({{"max-keys", "1"}});
  EXPECT_NE(first.body.find("<Contents>\n\t\t<Key>a</Key>\n\t\t<LastModified>2024-01-01T00:00:00"
                            ".000Z</LastModified>\n\t\t<ETag>&quot;"),
            std::string::npos)
      << first.body;
  EXPECT_NE(first.body.find("<Size>1</Size>\n\t\t<Owner>\n\t\t\t<ID>1250000000</ID>"),
            std::string::npos)
      << first.body;

  // A prefix is plain text, not a folder: "photos" takes in photos2 too. In the second case the
  // marker equals an existing key, which is left out.
  const struct {
    Params params;
    std::vector<std::string> want_keys;
  } filters[] = {
      {{{"prefix", "photos"}}, {"photos/a b+c&d.jpg", "photos/b.jpg", "photos2"}},
      {{{"prefix", "photos/"}, {"marker", "photos/a b+c&d.jpg"}}, {"photos/b.jpg"}},
      {{{"prefix", "照片/"}}, {"照片/春 夏.jpg"}},
      {{{"marker", "photos2"}, {"max-keys", "5000"}}, {"照片/春 夏.jpg"}},
      {{{"prefix", "nothing"}}, {}},
  };
  for (const auto& f : filters) {
    HttpResponse r = emulator.List(f.params);
    std::string name = f.params.front().first + "=" + f.params.front().second;
    ASSERT_EQ(r.status, 200) << name << r.body;
    EXPECT_EQ(elements(r.body, "Key"), f.want_keys) << name;
    EXPECT_EQ(element(r.body, "IsTruncated"), "false") << name;
    // The limit is 1000 both when max-keys is missing and when it asks for 5000, and the answer
    // names the limit applied.
    EXPECT_EQ(element(r.body, "MaxKeys"), "1000") << name;
  }
  EXPECT_NE(emulator.List({{"prefix", "照片/"}}).body.find("<Prefix>照片/</Prefix>"),
            std::string::npos);

  // Text that is no number is refused rather than replaced by the default.
  HttpResponse invalid = emulator.List({{"max-keys", "ten"}});
  EXPECT_EQ(invalid.status, 400);
  EXPECT_EQ(element(invalid.body, "Code"), "InvalidArgument");
}

TEST(CosEmulatorTest, DelimiterRollsKeysUpIntoCommonPrefixes) {
  Emulator emulator({});
  // One listing request and the three parts of its answer: rolled-up prefixes, single keys and
  // where to continue.
  struct Case {
    Params params;
    std::vector<std::string> want_prefixes;
    std::vector<std::string> want_keys;
    std::string next_marker;  // "<absent>" when the page is the last
  };
  // A key rolls up at the first delimiter after the requested prefix, so prefix "photos/" with "/"
  // rolls up nothing and with " " gives "photos/a ". A common prefix takes one place of max-keys,
  // as a key does: with a limit of 2 the page is "a" and "docs/". A prefix that sorts at or before
  // the marker is left out with its keys, as "photos/" is after the marker "photos/a". An empty
  // delimiter counts as none.
  const Case cases[] = {
      {{{"delimiter", "/"}}, {"docs/", "photos/", "照片/"}, {"a", "photos2"}, "<absent>"},
      {{{"delimiter", "/"}, {"max-keys", "2"}}, {"docs/"}, {"a"}, "docs/"},
      // Continued from a common prefix: its keys are not rolled up again.
      {{{"delimiter", "/"}, {"max-keys", "2"}, {"marker", "docs/"}},
       {"photos/"},
       {"photos2"},
       "photos2"},
      {{{"delimiter", "/"}, {"marker", "photos/a"}}, {"照片/"}, {"photos2"}, "<absent>"},
      {{{"delimiter", "/"}, {"prefix", "photos"}}, {"photos/"}, {"photos2"}, "<absent>"},
      {{{"delimiter", "/"}, {"prefix", "photos/"}},
       {},
       {"photos/a b+c&d.jpg", "photos/b.jpg"},
       "<absent>"},
      {{{"delimiter", " "}, {"prefix", "photos/"}}, {"photos/a "}, {"photos/b.jpg"}, "<absent>"},
      {{{"delimiter", ""}}, {}, kSortedKeys, "<absent>"},
  };
  for (const Case& c : cases) {
    HttpResponse r = emulator.List(c.params);
    const std::string name = ::testing::PrintToString(c.params);
    ASSERT_EQ(r.status, 200) << name << r.body;
    EXPECT_EQ(elements(r.body, "Key"), c.want_keys) << name;
    std::vector<std::string> prefixes;
    // The answer also echoes the requested prefix in a <Prefix> of its own, so the search is
    // limited to the CommonPrefixes blocks.
    for (const std::string& block : elements(r.body, "CommonPrefixes")) {
      prefixes.push_back(element(block, "Prefix"));
    }
    EXPECT_EQ(prefixes, c.want_prefixes) << name;
    EXPECT_EQ(element(r.body, "NextMarker"), c.next_marker) << name;
    EXPECT_EQ(element(r.body, "IsTruncated"), c.next_marker == "<absent>" ? "false" : "true");
  }
  HttpResponse r = emulator.List({{"delimiter", "/"}});
  EXPECT_NE(r.body.find("<Delimiter>/</Delimiter>\n\t<IsTruncated>false</IsTruncated>\n\t"
                        "<CommonPrefixes>\n\t\t<Prefix>docs/</Prefix>\n\t</CommonPrefixes>"),
            std::string::npos)
      << r.body;
  // Written for the second case. The log counts keys and prefixes apart, and together they make up
  // the limit of 2.
  EXPECT_NE(emulator.Log().find("delimiter=/ max-keys=2 -> 200 keys=1 prefixes=1 truncated"),
            std::string::npos)
      << emulator.Log();
}

TEST(CosEmulatorTest, GeneratedBucketListsEveryKeyOnceInByteOrder) {
  for (const char* shape : {"flat", "deep", "mixed"}) {
    // The empty object text keeps kObjects out of the bucket, so that exactly the 2500 generated
    // keys are expected.
    Emulator emulator({"--generate", "2500", "--shape", shape}, "");
    std::vector<std::string> listed;
    std::string marker;
    int pages = 0;
    for (; pages < 10; ++pages) {
      Params params = {{"max-keys", "1000"}};
      if (!marker.empty()) params.emplace_back("marker", marker);
      HttpResponse r = emulator.List(params);
      ASSERT_EQ(r.status, 200) << shape << r.body.substr(0, 500);
      auto keys = elements(r.body, "Key");
      listed.insert(listed.end(), keys.begin(), keys.end());
      if (element(r.body, "IsTruncated") == "false") break;
      marker = element(r.body, "NextMarker");
    }
    // 2500 keys come as 1000, 1000 and 500. The break on the third page skips the increment, so
    // the count stays at 2; a listing that never ends would reach 10.
    EXPECT_EQ(pages, 2) << shape;
    EXPECT_EQ(listed.size(), 2500u) << shape;
    EXPECT_TRUE(std::adjacent_find(listed.begin(), listed.end(), std::greater_equal<>()) ==
                listed.end())
        << shape << ": keys not strictly ascending";
  }
}

// Each case breaks one thing, so that its error code can be told from the others. The expired
// request is signed with the right key and differs only in its window, from two hours to one hour
// ago.
TEST(CosEmulatorTest, RefusesMissingOrBadSignatures) {
  Emulator emulator({});
  const int64_t now = nowSeconds();
  // The requests are sent while the array is being filled, in the order written and before the
  // first check.
  const struct {
    const char* name;
    HttpResponse response;
    const char* want_code;
  } cases[] = {
      {"unsigned", emulator.ListWith({{"max-keys", "10"}}, ""), "SignatureDoesNotMatch"},
      {"garbage", emulator.ListWith({}, "Authorization: q-sign-algorithm=sha1"),
       "SignatureDoesNotMatch"},
      {"wrong secret key", emulator.List({}, kEmulatorSecretId, "WrongKey"),
       "SignatureDoesNotMatch"},
      {"unknown secret id", emulator.List({}, "AKIDsomeoneelse", kEmulatorSecretKey),
       "InvalidAccessKeyId"},
      {"expired",
       emulator.List({}, kEmulatorSecretId, kEmulatorSecretKey,
                     core::KeyTime(now - 7200, now - 3600)),
       "AccessDenied"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.response.status, 403) << c.name;
    // The cases are const, which rules out operator[]; at() throws when the header is missing.
    EXPECT_EQ(c.response.headers.at("content-type"), "application/xml") << c.name;
    EXPECT_EQ(element(c.response.body, "Code"), c.want_code) << c.name << c.response.body;
    EXPECT_NE(element(c.response.body, "RequestId"), "<absent>") << c.name;
    EXPECT_NE(element(c.response.body, "TraceId"), "<absent>") << c.name;
  }
  // Index 4 is the "expired" row, so a row added before it has to move this index.
  EXPECT_EQ(element(cases[4].response.body, "Message"), "Request has expired");

  // A query changed after signing no longer matches.
  core::SignRequest signed_request{"GET", "/", {{"max-keys", "10"}}, {{"host", emulator.host()}}};
  std::string authorization = core::BuildAuthorization(
      kEmulatorSecretId, kEmulatorSecretKey, core::KeyTime(now, now + 900), signed_request);
  // The control: the same header passes with the query it was signed for, so the refusal that
  // follows can only come from the changed max-keys.
  EXPECT_EQ(emulator.ListWith({{"max-keys", "10"}}, "Authorization: " + authorization).status, 200);
  HttpResponse tampered =
      emulator.ListWith({{"max-keys", "11"}}, "Authorization: " + authorization);
  EXPECT_EQ(tampered.status, 403);
  EXPECT_EQ(element(tampered.body, "Code"), "SignatureDoesNotMatch");
  // This line comes from the unsigned case at the top. The signed request for 10 keys was answered
  // with 200, and the tampered one asked for 11.
  EXPECT_NE(emulator.Log().find("GET / max-keys=10 -> 403 SignatureDoesNotMatch"),
            std::string::npos)
      << emulator.Log();

  Emulator open({"--no-auth"});
  EXPECT_EQ(open.ListWith({}, "").status, 200);
}

// Fault switches count the listing requests of the whole process from 1.
TEST(CosEmulatorTest, FaultSwitches) {
  {
    // Every block starts its own emulator, because the request count would otherwise carry over
    // from one switch to the next. Only the second request fails here; the third is served again.
    Emulator emulator({"--fail-page", "2", "--fail-status", "503"});
    EXPECT_EQ(emulator.List({}).status, 200);
    HttpResponse failed = emulator.List({});
    EXPECT_EQ(failed.status, 503);
    EXPECT_EQ(element(failed.body, "Code"), "ServiceUnavailable");
    EXPECT_EQ(emulator.List({}).status, 200);
  }
  {
    // The first N requests fail, starting with 503 SlowDown and then 500 InternalError, so a
    // client meets both kinds before the third request succeeds.
    Emulator emulator({"--transient-failures", "2"});
    HttpResponse first = emulator.List({});
    HttpResponse second = emulator.List({});
    EXPECT_EQ(first.status, 503);
    EXPECT_EQ(element(first.body, "Code"), "SlowDown");
    EXPECT_EQ(second.status, 500);
    EXPECT_EQ(element(second.body, "Code"), "InternalError");
    EXPECT_EQ(emulator.List({}).status, 200);
  }
  {
    Emulator emulator({"--omit-next-marker"});
    // Two of seven keys leave the answer truncated, yet it names no place to continue: a client
    // has to go on from the last key it received.
    HttpResponse r = emulator.List({{"max-keys", "2"}});
    EXPECT_EQ(element(r.body, "IsTruncated"), "true");
    EXPECT_EQ(element(r.body, "NextMarker"), "<absent>");
  }
  {
    Emulator emulator({"--close-mid-answer", "2", "--page-delay-ms", "50"});
    EXPECT_EQ(emulator.List({}).status, 200);
    HttpResponse cut = emulator.List({});
    // Status 0 with an error text is how the HTTP client reports a transfer that broke off.
    EXPECT_EQ(cut.status, 0) << "a cut answer must fail the transfer";
    EXPECT_FALSE(cut.error.empty());
    // The cut ends one connection, not the emulator: the next request gets the complete listing.
    HttpResponse after = emulator.List({});
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(elements(after.body, "Key"), kSortedKeys);
  }
}

// Runs without --no-auth, so listings still need a signature here while plain object requests do
// not.
TEST(CosEmulatorTest, DownloadsListedObjectsWithoutSignature) {
  Emulator emulator({});
  // The paths are decoded before the lookup: %2B is '+', %26 is '&', and a slash may come as it is
  // or as %2F. "/photos" is the beginning of several keys but not a key itself, so it is not
  // found.
  const struct {
    const char* path;
    long want_status;
    size_t want_size;
  } cases[] = {
      {"/a", 200, 1},
      {"/photos/a%20b%2Bc%26d.jpg", 200, 10},
      {"/%E7%85%A7%E7%89%87%2F%E6%98%A5%20%E5%A4%8F.jpg", 200, 2048},
      {"/photos/missing.jpg", 404, 0},
      {"/photos", 404, 0},
  };
  for (const auto& c : cases) {
    HttpResponse r = Get("http://" + emulator.host() + c.path);
    EXPECT_EQ(r.status, c.want_status) << c.path;
    if (c.want_status == 200) {
      EXPECT_EQ(r.headers["content-type"], "application/octet-stream") << c.path;
      // The body has to be as long as the size listed for the object, 2048 bytes for the longest.
      EXPECT_EQ(r.body.size(), c.want_size) << c.path;
    } else {
      EXPECT_EQ(element(r.body, "Code"), "NoSuchKey") << c.path;
    }
  }
}

}  // namespace
}  // namespace tarnwick::testing
