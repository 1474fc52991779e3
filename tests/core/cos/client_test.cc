// The COS client against the real emulator over loopback HTTP.
#include "core/cos/client.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/cos_emulator.h"
#include "support/process.h"

namespace tarnwick::core {
namespace {

using tarnwick::testing::kEmulatorSecretKey;
using ::testing::HasSubstr;
using ::testing::Not;

// Checks how the COS client builds its address and how it lists objects page by page, retries,
// times out and reports errors. Most listing tests start an Emulator on generated objects, with
// flags that make it delay or fail, and list through the client it hands out. The expected result
// is the same objects passed through withoutFolders. ListingLines() returns the listing requests
// the emulator has logged, and their number shows how many pages and retries a listing took.
constexpr char kTime[] = "2024-05-06T07:08:09.000Z";

utils::Context deadline(int seconds) {
  return utils::Context::WithTimeout(std::chrono::seconds(seconds));
}

std::vector<FileInfo> objectsNamed(const std::vector<std::string>& keys) {
  std::vector<FileInfo> objects;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Sizes run 0, 7, 14 and so on, so no two objects share one and a key paired with another
    // object's size can be told apart.
    objects.push_back({keys[i], static_cast<int64_t>(i * 7), kTime});
  }
  return objects;
}

// `count` keys in byte order; every 250th is a folder key ("k0249/"), so pages end on one too.
std::vector<FileInfo> numberedObjects(int count) {
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) {
    // Zero padding to four digits keeps number order and byte order the same up to 9999. Keys 249,
    // 499, 749 and 999 end in a slash, so a first page of 1000 ends on "k0999/".
    keys.push_back(fmt::format("k{:04}{}", i, i % 250 == 249 ? "/" : ".dat"));
  }
  return objectsNamed(keys);
}

// Takes its argument by value, so erasing here leaves the caller's list complete.
std::vector<FileInfo> withoutFolders(std::vector<FileInfo> objects) {
  std::erase_if(objects, [](const FileInfo& f) { return f.Key.ends_with("/"); });
  return objects;
}

// The shared emulator fixture serving `objects` (plus `flags`), with clients for it.
class Emulator : public tarnwick::testing::CosEmulator {
 public:
  explicit Emulator(const std::vector<FileInfo>& objects, std::vector<std::string> flags = {})
      : CosEmulator(emulatorObjects(objects), std::move(flags)) {}

  // Signs with the emulator's own key unless a test passes another one to provoke a signature
  // error.
  std::shared_ptr<const CosClient> Client(
      const std::string& secret_key = kEmulatorSecretKey) const {
    auto client = NewCosClient(Config(secret_key));
    EXPECT_TRUE(client.ok()) << client.error().message();
    return std::move(client).value();
  }

 private:
  // Static because the constructor calls it to build the base class's argument, before this
  // object's own part exists.
  static std::vector<tarnwick::testing::EmulatorObject> emulatorObjects(
      const std::vector<FileInfo>& objects) {
    std::vector<tarnwick::testing::EmulatorObject> out;
    for (const auto& o : objects) out.push_back({o.Key, o.Size, o.LastModified});
    return out;
  }
};

TEST(NewCosClientTest, BucketURLAndSignedHost) {
  const struct {
    const char* bucket;
    const char* region;
    const char* endpoint;
    const char* want_url;
    const char* want_host;
  } cases[] = {
      {"examplebucket-1250000000", "ap-guangzhou", "",
       "https://examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com",
       "examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com"},
      {"b-1", "r", "http://127.0.0.1:9000", "http://127.0.0.1:9000", "127.0.0.1:9000"},
      {"b-1", "r", "http://127.0.0.1:9000/", "http://127.0.0.1:9000", "127.0.0.1:9000"},
      {"b-1", "r", "https://cos.internal.example//", "https://cos.internal.example",
       "cos.internal.example"},
      {"b-1", "r", "http://[::1]:8080", "http://[::1]:8080", "[::1]:8080"},
  };
  for (const auto& c : cases) {
    config::Config cfg;
    cfg.Bucket = c.bucket;
    cfg.Region = c.region;
    cfg.Endpoint = c.endpoint;
    cfg.SecretId = "id";
    cfg.SecretKey = "key";
    auto client = NewCosClient(cfg);
    ASSERT_TRUE(client.ok()) << c.endpoint << ": " << client.error().message();
    EXPECT_EQ((*client)->BucketURL(), c.want_url) << c.endpoint;
    // The signature covers the host, so it has to equal the Host header that goes out, port
    // included.
    EXPECT_EQ((*client)->options().host, c.want_host) << c.endpoint;
    EXPECT_EQ((*client)->options().secret_id, "id");
    EXPECT_EQ((*client)->options().secret_key, "key");
  }
}

// Bucket and region are placed in the URL as written, so a malformed one must not parse into
// some other host or path.
TEST(NewCosClientTest, RejectsMalformedURLs) {
  // A slash, question mark, hash or at sign in the bucket would end or shift the host: "user@b"
  // would turn "user" into user info. The endpoint rows lack a scheme, use one other than http or
  // https, lack a host, carry a path, exceed port 65535 or hold user info.
  const struct {
    const char* bucket;
    const char* region;
    const char* endpoint;
  } cases[] = {
      {"my bucket-1250000000", "ap-guangzhou", ""},
      {"b-1", "ap guangzhou", ""},
      {"b/evil-1", "ap-guangzhou", ""},
      {"b?x=1", "ap-guangzhou", ""},
      {"b#frag", "ap-guangzhou", ""},
      {"user@b", "ap-guangzhou", ""},
      {"b-1", "r", "127.0.0.1:9000"},
      {"b-1", "r", "ftp://127.0.0.1"},
      {"b-1", "r", "http://"},
      {"b-1", "r", "http://127.0.0.1:9000/base"},
      {"b-1", "r", "http://127.0.0.1:99999"},
      {"b-1", "r", "http://:hunter2@127.0.0.1:9000"},
  };
  for (const auto& c : cases) {
    config::Config cfg;
    cfg.Bucket = c.bucket;
    cfg.Region = c.region;
    cfg.Endpoint = c.endpoint;
    auto client = NewCosClient(cfg);
    ASSERT_FALSE(client.ok()) << c.bucket << " " << c.region << " " << c.endpoint;
    EXPECT_THAT(client.error().message(), ::testing::StartsWith("解析存储桶URL失败: "))
        << c.bucket << " " << c.region << " " << c.endpoint;
    // Something must follow the fixed prefix, so the reason for the refusal is not lost.
    EXPECT_GT(client.error().message().size(), std::string("解析存储桶URL失败: ").size());
    // The password inside the endpoint must not be quoted back in the error.
    EXPECT_THAT(client.error().message(), Not(HasSubstr("hunter2")));
  }
}

TEST(ListAllFilesTest, PagesOfAThousand) {
  const struct {
    int objects;
    // 1000 objects take one request because a full page that is not marked truncated ends the
    // listing; 1001 take two. An empty bucket still costs one request.
    size_t want_requests;
  } cases[] = {{0, 1}, {999, 1}, {1000, 1}, {1001, 2}, {2500, 3}};
  for (const auto& c : cases) {
    auto objects = numberedObjects(c.objects);
    Emulator emulator(objects);
    // Each answered page reaches the sink as it is, folder keys left out; an empty one does not.
    std::vector<FileInfo> files;
    std::vector<size_t> pages;
    Status listed = emulator.Client()->ListPages(deadline(30), "", [&](auto& page) {
      pages.push_back(page.size());
      return CollectInto(files)(page);
    });
    ASSERT_TRUE(listed.ok()) << c.objects << ": " << listed.error().message();
    EXPECT_EQ(files, withoutFolders(objects)) << c.objects;
    auto listings = emulator.ListingLines();
    EXPECT_EQ(listings.size(), c.want_requests) << c.objects;
    // For the empty bucket the one request yields no call to the sink. Otherwise calls and
    // requests match one to one.
    EXPECT_EQ(pages.size(), c.objects == 0 ? 0 : c.want_requests) << c.objects;
    // An upper bound is all that fits here: a full page of 1000 keys reaches the sink as 996, its
    // four folder keys being gone.
    EXPECT_TRUE(std::all_of(pages.begin(), pages.end(), [](size_t n) { return n <= 1000; }));
    if (listings.size() > 1) {
      // The first page ends on a folder key that is missing from the results but still marks where
      // the next page starts. The blank after it makes sure the marker ends there.
      EXPECT_THAT(listings[1], HasSubstr("marker=k0999/ ")) << c.objects;
    }
  }
}

TEST(ListAllFilesTest, ASinkErrorStopsTheListing) {
  // 3500 objects would take four requests, so stopping after two can be told from running to the
  // end.
  Emulator emulator(numberedObjects(3500));
  int calls = 0;
  Status listed = emulator.Client()->ListPages(
      deadline(30), "", [&](auto&) { return ++calls == 2 ? Status(Error("enough")) : Ok(); });
  ASSERT_FALSE(listed.ok());
  // The sink's error comes back with its text unchanged.
  EXPECT_EQ(listed.error().message(), "enough");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(emulator.ListingLines().size(), 2u) << "no request after the sink's error";
}

TEST(ListAllFilesTest, FoldersSkippedAndPrefixIsAPlainStringPrefix) {
  auto objects =
      objectsNamed({"docs", "docs/", "docs/readme.txt", "empty/", "photos/", "photos/2023/",
                    "photos/2023/a.jpg", "photos2/b.jpg", "photosx", "sized-folder/", "zz"});
  // Index 9 is "sized-folder/" in the list above and has to follow any change to that list.
  objects[9].Size = 4096;  // a folder key with a size is still a folder
  Emulator emulator(objects);
  auto client = emulator.Client();
  // "photos" also matches "photos2/b.jpg" and "photosx", since a prefix does not stop at a slash.
  // A prefix that matches nothing, or just a folder key, gives an empty list and no error.
  const struct {
    const char* prefix;
    std::vector<std::string> want;
  } cases[] = {
      {"", {"docs", "docs/readme.txt", "photos/2023/a.jpg", "photos2/b.jpg", "photosx", "zz"}},
      {"photos", {"photos/2023/a.jpg", "photos2/b.jpg", "photosx"}},
      {"photos/", {"photos/2023/a.jpg"}},
      {"docs", {"docs", "docs/readme.txt"}},
      {"sized-folder/", {}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    auto files = client->ListAllFiles(deadline(30), c.prefix);
    ASSERT_TRUE(files.ok()) << c.prefix << ": " << files.error().message();
    std::vector<std::string> keys;
    for (const auto& f : *files) keys.push_back(f.Key);
    EXPECT_EQ(keys, c.want) << c.prefix;
  }
  auto all = client->ListAllFiles(deadline(30), "");
  ASSERT_TRUE(all.ok()) << all.error().message();
  // Compares whole records, where the loop above compares keys alone.
  EXPECT_EQ(*all, withoutFolders(objects));
}

// Keys, prefixes and markers with blanks, plus signs, Chinese text and XML specials survive the
// query encoding, the signature and the XML answer byte for byte, across a page boundary.
TEST(ListAllFilesTest, UnusualKeysRoundTrip) {
  const std::string prefix = "照片/2023 春+夏/";
  // The decoy has a blank where the prefix has a plus, so it would slip in if the plus were
  // decoded as a blank. "夏0" follows the prefix's range directly, "0" being the byte after "/".
  // "100%25 %" would change if it were decoded once too often.
  std::vector<std::string> keys = {" lead",           "trail ",   " ",
                                   "a&b<c>\"d'e",     "100%25 %", "照片/2023 春 夏/decoy",
                                   "照片/2023 春+夏0"};
  // 1001 keys under the prefix force a second page, so one of these names has to travel as the
  // marker too.
  for (int i = 0; i < 1001; ++i) keys.push_back(fmt::format("{}a b+c(1)*!~ &{:04}.jpg", prefix, i));
  // The emulator lists in byte order, and the comparisons below depend on position.
  std::sort(keys.begin(), keys.end());
  auto objects = objectsNamed(keys);
  Emulator emulator(objects);
  auto client = emulator.Client();

  auto all = client->ListAllFiles(deadline(30), "");
  ASSERT_TRUE(all.ok()) << all.error().message();
  // None of these keys ends in a slash, so the full list is expected without filtering.
  EXPECT_EQ(*all, objects);

  auto under = client->ListAllFiles(deadline(30), prefix);
  ASSERT_TRUE(under.ok()) << under.error().message();
  std::vector<FileInfo> want;
  std::copy_if(objects.begin(), objects.end(), std::back_inserter(want),
               [&](const FileInfo& f) { return f.Key.starts_with(prefix); });
  // Checks the test data itself: 1001 means that neither of the two near misses carries the
  // prefix.
  ASSERT_EQ(want.size(), 1001u);
  EXPECT_EQ(*under, want);
  // Both listings need two pages: 1008 keys in the whole bucket and 1001 under the prefix.
  EXPECT_EQ(emulator.ListingLines().size(), 2u + 2u);
}

TEST(ListAllFilesTest, MissingNextMarkerContinuesFromTheLastKey) {
  auto objects = numberedObjects(2500);  // page 1 ends on the folder key k0999/
  Emulator emulator(objects, {"--omit-next-marker"});
  auto files = emulator.Client()->ListAllFiles(deadline(30), "");
  ASSERT_TRUE(files.ok()) << files.error().message();
  EXPECT_EQ(*files, withoutFolders(objects));
  auto listings = emulator.ListingLines();
  ASSERT_EQ(listings.size(), 3u);
  // Continuing from the last returned file instead would show "k0998.dat" here, so the marker must
  // be taken before folder keys are dropped.
  EXPECT_THAT(listings[1], HasSubstr("marker=k0999/"));
  EXPECT_THAT(listings[2], HasSubstr("marker=k1999/"));
}

TEST(ListAllFilesTest, DeadlinePassingOnTheThirdPage) {
  // At one second per page, two answers fit into the 2.5 seconds and the third would come at about
  // three, which puts the deadline inside the third request.
  Emulator emulator(numberedObjects(2500), {"--page-delay-ms", "1000"});
  auto files = emulator.Client()->ListAllFiles(
      utils::Context::WithTimeout(std::chrono::milliseconds(2500)), "");
  ASSERT_FALSE(files.ok());
  EXPECT_THAT(files.error().message(), HasSubstr("context deadline exceeded"));
  // The error quotes the request URL, hence the encoded slash, while the emulator's log shows
  // markers decoded.
  EXPECT_THAT(files.error().message(), HasSubstr("marker=k1999%2F&max-keys=1000"));
  EXPECT_EQ(files.error().kind(), ErrorKind::kTimedOut);
  EXPECT_TRUE(files.error().unanswered());
  // The third request did reach the emulator, and no retry followed once the deadline had passed.
  EXPECT_EQ(emulator.ListingLines().size(), 3u);
}

TEST(ListAllFilesTest, CancelStopsAWaitingListing) {
  // The page delay and the deadline are both far longer than the test should take, so a prompt end
  // can come only from the cancel.
  Emulator emulator(numberedObjects(10), {"--page-delay-ms", "60000"});
  auto client = emulator.Client();
  utils::Context ctx = deadline(120);
  // Filled in by the listing thread and read after join(), so it needs no lock. The optional
  // stands for the result that does not exist yet.
  std::optional<Result<std::vector<FileInfo>>> result;
  std::thread listing([&] { result.emplace(client->ListAllFiles(ctx, "")); });
  // Waits until the request is in the emulator's log, so that the cancel hits a listing already
  // waiting for its answer and not one that has yet to start.
  while (emulator.ListingLines().empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ctx.Cancel();
  listing.join();
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error().message(),
            fmt::format("Get \"{}/?max-keys=1000\": context canceled", client->BucketURL()));
  EXPECT_EQ(result->error().kind(), ErrorKind::kCancelled);
  EXPECT_TRUE(result->error().unanswered());
}

TEST(ListAllFilesTest, FailedRequests) {
  auto objects = numberedObjects(2500);
  const struct {
    const char* name;
    std::vector<std::string> flags;
    const char* want_error;  // nullptr: the listing succeeds
    // The plain listing takes three requests and each retry adds one: two transient failures make
    // 5, a single failure makes 4. Giving up after four failures means one try and three retries,
    // all on the first page. The 404 stops at 2, the first page and the refused second.
    size_t want_requests;
  } cases[] = {
      {"two transient failures are retried", {"--transient-failures", "2"}, nullptr, 5},
      {"a connection closed mid-answer is retried", {"--close-mid-answer", "2"}, nullptr, 4},
      {"a 503 on page 2 is retried", {"--fail-page", "2", "--fail-status", "503"}, nullptr, 4},
      {"four failures give up",
       {"--transient-failures", "4"},
       "COS 请求失败: HTTP 500, InternalError: We encountered an internal error. (RequestId: ",
       4},
      {"a 404 on page 2 is not retried",
       {"--fail-page", "2", "--fail-status", "404"},
       "COS 请求失败: HTTP 404, NoSuchBucket: The specified bucket does not exist.",
       2},
  };
  for (const auto& c : cases) {
    // A new emulator for each case, so its failures and its request log start afresh.
    Emulator emulator(objects, c.flags);
    auto files = emulator.Client()->ListAllFiles(deadline(30), "");
    if (c.want_error == nullptr) {
      ASSERT_TRUE(files.ok()) << c.name << ": " << files.error().message();
      // Equality also shows that a retried page was not added twice.
      EXPECT_EQ(*files, withoutFolders(objects)) << c.name;
    } else {
      ASSERT_FALSE(files.ok()) << c.name;
      EXPECT_THAT(files.error().message(), HasSubstr(c.want_error)) << c.name;
    }
    EXPECT_EQ(emulator.ListingLines().size(), c.want_requests) << c.name;
  }
}

TEST(ListAllFilesTest, WrongSecretKeyFailsOnceWithoutLeakingSecrets) {
  // Ten objects fit on one page, so a second logged request could only be a retry.
  Emulator emulator(numberedObjects(10));
  const std::string wrong_key = "WrongSecretKey000000000000000000000";
  auto files = emulator.Client(wrong_key)->ListAllFiles(deadline(30), "");
  ASSERT_FALSE(files.ok());
  const std::string& message = files.error().message();
  EXPECT_THAT(message, ::testing::StartsWith("COS 请求失败: HTTP 403, SignatureDoesNotMatch: "));
  EXPECT_THAT(message, HasSubstr("(RequestId: "));
  // Callers get the kind, status and service code as separate values and need not parse the
  // message.
  EXPECT_EQ(files.error().kind(), ErrorKind::kServiceError);
  EXPECT_EQ(files.error().http_status(), 403);
  EXPECT_EQ(files.error().service_code(), "SignatureDoesNotMatch");
  // Looks for both keys, the one used and the right one, and for the names that would appear if
  // the signed header were quoted.
  for (const char* secret :
       {wrong_key.c_str(), kEmulatorSecretKey, "q-signature", "Authorization"}) {
    EXPECT_THAT(message, Not(HasSubstr(secret))) << secret;
  }
  EXPECT_EQ(emulator.ListingLines().size(), 1u);
}

TEST(ListAllFilesTest, UnreachableServerFails) {
  // Nothing is listening on this port, so the connection fails before any HTTP answer and the
  // error counts as unanswered.
  int port = tarnwick::testing::FreePort();
  config::Config cfg;
  cfg.Endpoint = fmt::format("http://127.0.0.1:{}", port);
  auto client = NewCosClient(cfg);
  ASSERT_TRUE(client.ok()) << client.error().message();
  auto files = (*client)->ListAllFiles(deadline(30), "");
  ASSERT_FALSE(files.ok());
  // The text stops after the URL because the reason that follows depends on the system.
  EXPECT_THAT(files.error().message(), ::testing::StartsWith(fmt::format(
                                           "Get \"http://127.0.0.1:{}/?max-keys=1000\": ", port)));
  EXPECT_EQ(files.error().kind(), ErrorKind::kNetwork);
  EXPECT_TRUE(files.error().unanswered());
}

TEST(ListAllFilesTest, ConcurrentListingsShareOneClient) {
  auto objects = numberedObjects(2500);
  Emulator emulator(objects);
  auto client = emulator.Client();
  constexpr int kListings = 4;
  // Sized before the threads start, so each writes to its own element and the vector does not
  // reallocate under them.
  std::vector<std::optional<Result<std::vector<FileInfo>>>> results(kListings);
  std::vector<std::thread> threads;
  for (int i = 0; i < kListings; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] { results[i].emplace(client->ListAllFiles(deadline(60), "")); });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kListings; ++i) {
    ASSERT_TRUE(results[i]->ok()) << i << ": " << results[i]->error().message();
    // The first star opens the optional, the second the Result inside it.
    EXPECT_EQ(**results[i], withoutFolders(objects)) << i;
  }
  // Each listing makes its own three requests, 12 in all, so concurrent calls neither share pages
  // nor cause retries.
  EXPECT_EQ(emulator.ListingLines().size(), 3u * kListings);
}

}  // namespace
}  // namespace tarnwick::core
