// Change hints over real sockets: `tarnwick --run` with [events] over the COS emulator, whose
// bucket the tests change with control requests before they post signed hints to /events. What
// the bucket then holds shows in pages, JSON, search and every ancestor's totals; a hint taken in
// while a full refresh lists survives that refresh's swap; refused posts, repeated keys, keys
// outside the prefix and keys the bucket does not hold change nothing; /metrics counts it all.
// The server looks hints up on worker threads and takes them in beside its I/O and refresh
// threads, so these tests also run against a ThreadSanitizer build of the binary.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/cos_emulator.h"
#include "support/eventually.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "utils/digest.h"
#include "utils/format.h"
#include "utils/time_text.h"

namespace tarnwick {
namespace {

using nlohmann::json;
using testing::CosEmulator;
using testing::EmulatorObject;
using testing::Eventually;
using testing::HttpResponse;

const std::string kSecret = "hint-secret-0123456789-abcdefghijklmnop";
const std::string kNotFound = "404 page not found\n";

bool contains(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

long long nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The headers of a post of `body` signed with `secret` at `timestamp`.
std::vector<std::string> signedHeaders(const std::string& body, long long timestamp = nowSeconds(),
                                       const std::string& secret = kSecret) {
  const std::string stamp = std::to_string(timestamp);
  return {"Content-Type: application/json", "X-Tarnwick-Timestamp: " + stamp,
          "X-Tarnwick-Signature: sha256=" + utils::HmacSha256Hex(secret, stamp + "." + body)};
}

std::string keysBody(const std::vector<std::string>& keys) { return json{{"keys", keys}}.dump(); }

// `tarnwick --run` over `emulator` with [events], an admin listener and the process in UTC (so
// pages show listed times as stored); `root` holds further top-level settings ("Prefix = ...").
class HintedServer {
 public:
  explicit HintedServer(const CosEmulator& emulator, const std::string& root = "",
                        bool events = true)
      : port_(testing::FreePort()), admin_port_(testing::FreePort()) {
    const config::Config cfg = emulator.Config();
    dir_.WriteFile(
        "app_config/config.toml",
        fmt::format("SecretId = \"{}\"\nSecretKey = \"{}\"\nBucket = \"{}\"\nRegion = \"{}\"\n"
                    "Endpoint = \"{}\"\n{}\n[webserver]\n  address = \"127.0.0.1:{}\"\n"
                    "  admin_address = \"127.0.0.1:{}\"\n{}",
                    cfg.SecretId, cfg.SecretKey, cfg.Bucket, cfg.Region, cfg.Endpoint, root, port_,
                    admin_port_,
                    events ? fmt::format("\n[events]\n  secret = \"{}\"\n", kSecret) : ""));
    testing::ProcessOptions options;
    options.cwd = dir_.str();
    options.env["TMPDIR"] = dir_.str();
    options.env["TZ"] = "UTC";
    process_ = std::make_unique<testing::BackgroundProcess>(
        std::vector<std::string>{TARNWICK_BIN, "--run"}, options);
  }

  bool WaitReady() {
    return process_->WaitForOutput("按 Ctrl+C 退出服务。\n") && testing::WaitForPort(port_);
  }
  std::string Output() const { return process_->Stdout(); }
  std::string URL(const std::string& path) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
  }
  HttpResponse Get(const std::string& path, std::vector<std::string> headers = {}) const {
    return testing::Get(URL(path), std::move(headers));
  }
  json Json(const std::string& path) const {
    HttpResponse r = Get(path + "?format=json");
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return json::parse(r.body, nullptr, /*allow_exceptions=*/false);
  }
  HttpResponse Post(const std::string& body, std::vector<std::string> headers) const {
    return testing::Send("POST", URL("/events"), std::move(headers), body);
  }
  // Posts `keys`, signed; the 202 is checked to accept `accepted` of them.
  void Hint(const std::vector<std::string>& keys, size_t accepted) const {
    const std::string body = keysBody(keys);
    HttpResponse r = Post(body, signedHeaders(body));
    EXPECT_EQ(r.status, 202) << body << " " << r.body;
    EXPECT_EQ(r.body, fmt::format("{{\"accepted\": {}}}\n", accepted)) << body;
  }
  HttpResponse Refresh() const { return testing::SendForm("POST", URL("/refresh"), "path=%2F"); }
  std::string Metrics() const {
    return testing::Get(fmt::format("http://127.0.0.1:{}/metrics", admin_port_)).body;
  }
  // The value of the sample `name` (with its labels) in /metrics; -1 when it is not there.
  double Metric(const std::string& name) const {
    const std::string text = "\n" + Metrics();
    const size_t at = text.find("\n" + name + " ");
    if (at == std::string::npos) return -1;
    return std::atof(text.c_str() + at + name.size() + 2);
  }
  double Applied(const std::string& result) const {
    return Metric(fmt::format("tarnwick_hint_keys_applied_total{{result=\"{}\"}}", result));
  }
  // Waits until `count` look-ups in all were made and nothing waits; false after the deadline.
  bool WaitLookups(double count) const {
    return Eventually([&] {
      return Metric("tarnwick_hint_lookups_total") >= count &&
             Metric("tarnwick_hint_keys_pending") == 0;
    });
  }

 private:
  testing::TempDir dir_;
  int port_;
  int admin_port_;
  std::unique_ptr<testing::BackgroundProcess> process_;
};

// The row of `listing` ("directories" or "files") named `name`; null when there is none.
const json* row(const json& listing, const char* kind, const std::string& name) {
  if (!listing.is_object() || !listing.contains(kind)) return nullptr;
  for (const json& r : listing[kind]) {
    if (r.value("name", "") == name) return &r;
  }
  return nullptr;
}

std::string totals(long long files, long long bytes) {
  return fmt::format("共 {} 个文件，总计 {}", files, utils::FormatSize(bytes));
}

const std::vector<EmulatorObject> kObjects = {
    {"a/b/c.txt", 10},     {"a/d.txt", 2048},    {"a/keep/k.txt", 7},
    {"old/only.txt", 100}, {"readme.txt", 1023}, {"gone.txt", 5},
};

TEST(EventsEndToEnd, HintedChangesShowInPagesJsonSearchAndTotals) {
  CosEmulator emulator(kObjects);
  HintedServer tarnwick(emulator);
  ASSERT_TRUE(tarnwick.WaitReady()) << tarnwick.Output();
  EXPECT_TRUE(contains(tarnwick.Get("/").body, totals(6, 3193)));
  const HttpResponse aBefore = tarnwick.Get("/a/");
  const HttpResponse keepBefore = tarnwick.Get("/a/keep/");
  ASSERT_FALSE(aBefore.headers.at("etag").empty());

  ASSERT_TRUE(
      emulator.Apply("PUT\ta/x/y/new.bin\t3000\n"
                     "PUT\ta/d.txt\t4096\t2025-01-02T03:04:05.000Z\n"
                     "DELETE\tgone.txt\n"
                     "DELETE\told/only.txt\n"));
  // Until a hint comes, the index is as listed.
  EXPECT_TRUE(contains(tarnwick.Get("/").body, totals(6, 3193)));
  tarnwick.Hint({"a/x/y/new.bin", "a/d.txt", "gone.txt", "old/only.txt"}, 4);
  ASSERT_TRUE(tarnwick.WaitLookups(4)) << tarnwick.Metrics();
  EXPECT_EQ(tarnwick.Applied("added"), 1);
  EXPECT_EQ(tarnwick.Applied("changed"), 1);
  EXPECT_EQ(tarnwick.Applied("removed"), 2);

  // Totals of every folder on the new file's way, in the page and in its parent's JSON row.
  const struct {
    std::string path, parent, name;
    long long files, bytes;
  } folders[] = {
      {"/", "", "", 5, 10 + 4096 + 7 + 3000 + 1023},
      {"/a/", "/", "a", 4, 10 + 4096 + 7 + 3000},
      {"/a/x/", "/a/", "x", 1, 3000},
      {"/a/x/y/", "/a/x/", "y", 1, 3000},
  };
  for (const auto& f : folders) {
    HttpResponse page = tarnwick.Get(f.path);
    EXPECT_EQ(page.status, 200) << f.path;
    EXPECT_TRUE(contains(page.body, totals(f.files, f.bytes))) << f.path << "\n" << page.body;
    if (f.parent.empty()) continue;
    const json listing = tarnwick.Json(f.parent);
    const json* dir = row(listing, "directories", f.name);
    ASSERT_NE(dir, nullptr) << f.path << " in " << listing.dump();
    EXPECT_EQ((*dir)["files"], f.files) << f.path;
    EXPECT_EQ((*dir)["bytes"], f.bytes) << f.path;
  }
  const json deep = tarnwick.Json("/a/x/y/");
  const json* added = row(deep, "files", "new.bin");
  ASSERT_NE(added, nullptr) << deep.dump();
  EXPECT_EQ((*added)["key"], "a/x/y/new.bin");
  EXPECT_EQ((*added)["size"], 3000);
  EXPECT_TRUE(contains(tarnwick.Get("/a/x/y/").body, emulator.Endpoint() + "/a%2Fx%2Fy%2Fnew.bin"));

  // The changed file: its size and time in JSON and on the page.
  const json a = tarnwick.Json("/a/");
  const json* changed = row(a, "files", "d.txt");
  ASSERT_NE(changed, nullptr) << a.dump();
  EXPECT_EQ((*changed)["size"], 4096);
  EXPECT_EQ((*changed)["last_modified"], "2025-01-02T03:04:05.000Z");
  const HttpResponse aAfter = tarnwick.Get("/a/");
  EXPECT_TRUE(contains(aAfter.body, "4.0 KB")) << aAfter.body;
  EXPECT_TRUE(contains(aAfter.body, "2025-01-02 03:04:05")) << aAfter.body;
  EXPECT_FALSE(contains(aAfter.body, "2.0 KB")) << aAfter.body;

  // A changed folder answers with a new tag and no earlier date; an untouched one as before.
  EXPECT_NE(aAfter.headers.at("etag"), aBefore.headers.at("etag"));
  EXPECT_EQ(tarnwick.Get("/a/", {"If-None-Match: " + aBefore.headers.at("etag")}).status, 200);
  EXPECT_GE(utils::ParseHttpDate(aAfter.headers.at("last-modified")),
            utils::ParseHttpDate(aBefore.headers.at("last-modified")));
  const HttpResponse keepAfter = tarnwick.Get("/a/keep/");
  EXPECT_EQ(keepAfter.headers.at("etag"), keepBefore.headers.at("etag"));
  EXPECT_EQ(tarnwick.Get("/a/keep/", {"If-None-Match: " + keepBefore.headers.at("etag")}).status,
            304);

  // Removed files are gone, and so is the folder whose last file went.
  const HttpResponse root = tarnwick.Get("/");
  EXPECT_FALSE(contains(root.body, "href=\"/old/\"")) << root.body;
  EXPECT_FALSE(contains(root.body, "gone.txt")) << root.body;
  const json rootJson = tarnwick.Json("/");
  EXPECT_EQ(row(rootJson, "directories", "old"), nullptr) << rootJson.dump();
  EXPECT_EQ(row(rootJson, "files", "gone.txt"), nullptr) << rootJson.dump();
  EXPECT_NE(row(rootJson, "files", "readme.txt"), nullptr) << rootJson.dump();
  for (const std::string path : {"/old/", "/old/?format=json"}) {
    HttpResponse old = tarnwick.Get(path);
    EXPECT_EQ(old.status, 404) << path;
    EXPECT_EQ(old.body, kNotFound) << path;
  }

  // Search finds the added name and none of the removed ones.
  const struct {
    std::string query;
    int found;
  } searches[] = {{"new.bin", 1}, {"gone", 0}, {"only.txt", 0}, {"d.txt", 1}};
  for (const auto& s : searches) {
    HttpResponse r = tarnwick.Get("/?q=" + s.query);
    EXPECT_TRUE(contains(r.body, fmt::format("找到 {} 个结果", s.found))) << s.query << r.body;
  }
  EXPECT_TRUE(contains(tarnwick.Get("/?q=new.bin").body, "new.bin"));

  EXPECT_EQ(tarnwick.Metric("tarnwick_overlay_files"), 4);
  EXPECT_GT(tarnwick.Metric("tarnwick_overlay_memory_bytes"), 0);
  EXPECT_EQ(tarnwick.Metric("tarnwick_hint_lookup_failures_total"), 0);
}

TEST(EventsEndToEnd, HintTakenInWhileARefreshListsSurvivesItsSwap) {
  // Twelve pages of a thousand keys, each answered after 120 ms: a listing takes over a second.
  std::vector<EmulatorObject> objects;
  for (int i = 0; i < 12000; ++i) objects.push_back({fmt::format("k/{:05}", i), i});
  CosEmulator emulator(objects, {"--page-delay-ms", "120"});
  HintedServer tarnwick(emulator);
  ASSERT_TRUE(tarnwick.WaitReady()) << tarnwick.Output();
  auto fullPages = [&] {
    int pages = 0;
    for (const std::string& line : emulator.ListingLines()) {
      pages += contains(line, "max-keys=1000");
    }
    return pages;
  };
  const int before = fullPages();

  auto refresh = std::async(std::launch::async, [&] { return tarnwick.Refresh(); });
  // Once two pages are answered the listing is past k/01999: it has seen the keys changed below
  // as they were.
  ASSERT_TRUE(Eventually([&] { return fullPages() >= before + 2; }));
  ASSERT_TRUE(emulator.Apply("PUT\tk/00000-new\t77\nDELETE\tk/00001\nPUT\tk/00002\t999999\n"));
  tarnwick.Hint({"k/00000-new", "k/00001", "k/00002"}, 3);
  ASSERT_TRUE(tarnwick.WaitLookups(3)) << tarnwick.Metrics();
  EXPECT_EQ(tarnwick.Applied("added") + tarnwick.Applied("removed") + tarnwick.Applied("changed"),
            3);
  // Taken in over the tree served while the refresh still lists.
  ASSERT_EQ(refresh.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the refresh ended before the hint was taken in";
  auto expectChanges = [&](const std::string& when) {
    const json listing = tarnwick.Json("/k/");
    const json* added = row(listing, "files", "00000-new");
    ASSERT_NE(added, nullptr) << when;
    EXPECT_EQ((*added)["size"], 77) << when;
    EXPECT_EQ(row(listing, "files", "00001"), nullptr) << when;
    const json* changed = row(listing, "files", "00002");
    ASSERT_NE(changed, nullptr) << when;
    EXPECT_EQ((*changed)["size"], 999999) << when;
    EXPECT_NE(row(listing, "files", "00003"), nullptr) << when;
    EXPECT_EQ(listing["directories"].size(), 0u) << when;
    EXPECT_EQ(listing["files"].size(), 12000u) << when;
  };
  expectChanges("before the swap");

  EXPECT_EQ(refresh.get().status, 303);
  EXPECT_EQ(tarnwick.Metric("tarnwick_refreshes_total{result=\"success\"}"), 2);
  expectChanges("after the swap");
  const int64_t bytes = 11999LL * 12000 / 2 + 77 - 1 - 2 + 999999;
  EXPECT_TRUE(contains(tarnwick.Get("/").body, totals(12000, bytes)));
  // The next listing sees the bucket as the hints told it.
  EXPECT_EQ(tarnwick.Refresh().status, 303);
  expectChanges("after another refresh");
}

// A post that is not signed right, not a list of keys, or too big is refused, and queues nothing.
TEST(EventsEndToEnd, RefusedPostsChangeNothing) {
  CosEmulator emulator(kObjects);
  HintedServer tarnwick(emulator);
  ASSERT_TRUE(tarnwick.WaitReady()) << tarnwick.Output();
  ASSERT_TRUE(emulator.Put("a/refused.txt", 1));
  const std::string body = keysBody({"a/refused.txt"});
  const long long now = nowSeconds();
  auto withSignature = [&](const std::string& signature) {
    return std::vector<std::string>{"X-Tarnwick-Timestamp: " + std::to_string(now),
                                    "X-Tarnwick-Signature: " + signature};
  };
  const std::string right =
      "sha256=" + utils::HmacSha256Hex(kSecret, fmt::format("{}.{}", now, body));
  std::string upper = right;
  for (size_t i = 7; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  std::vector<std::string> tooMany;
  for (int i = 0; i < 1001; ++i) tooMany.push_back(fmt::format("a/refused-{}.txt", i));
  const std::string huge = keysBody({"a/refused.txt", std::string(1024 * 1024, 'x')});

  // Headers left out are those of a right signature at `now`.
  const struct {
    std::string what, body;
    std::optional<std::vector<std::string>> headers;
    long status;
  } refused[] = {
      {"no headers", body, std::vector<std::string>{}, 401},
      {"no signature", body, {{"X-Tarnwick-Timestamp: " + std::to_string(now)}}, 401},
      {"no timestamp", body, {{"X-Tarnwick-Signature: " + right}}, 401},
      {"another secret", body, signedHeaders(body, now, kSecret + "x"), 401},
      {"another body", body + " ", withSignature(right), 401},
      {"bare hex", body, withSignature(right.substr(7)), 401},
      {"upper-case hex", body, withSignature(upper), 401},
      {"timestamp not a number",
       body,
       {{"X-Tarnwick-Timestamp: soon",
         "X-Tarnwick-Signature: sha256=" + utils::HmacSha256Hex(kSecret, "soon." + body)}},
       401},
      {"stale timestamp", body, signedHeaders(body, now - 400), 401},
      {"future timestamp", body, signedHeaders(body, now + 400), 401},
      {"not JSON", "keys", std::nullopt, 400},
      {"a list", "[\"a/refused.txt\"]", std::nullopt, 400},
      {"no keys", "{\"key\": [\"a/refused.txt\"]}", std::nullopt, 400},
      {"empty keys", "{\"keys\": []}", std::nullopt, 400},
      {"keys not a list", "{\"keys\": \"a/refused.txt\"}", std::nullopt, 400},
      {"a number", "{\"keys\": [\"a/refused.txt\", 1]}", std::nullopt, 400},
      {"an empty key", "{\"keys\": [\"a/refused.txt\", \"\"]}", std::nullopt, 400},
      {"1001 keys", keysBody(tooMany), std::nullopt, 400},
      {"past 1 MiB", huge, std::nullopt, 413},
  };
  int signatures = 0, bodies = 0;
  for (const auto& c : refused) {
    HttpResponse r = tarnwick.Post(c.body, c.headers.value_or(signedHeaders(c.body, now)));
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    EXPECT_FALSE(contains(r.body, "accepted")) << c.what;
    signatures += c.status == 401;
    bodies += c.status == 400;
  }
  EXPECT_EQ(tarnwick.Metric("tarnwick_hint_posts_total{result=\"bad_signature\"}"), signatures);
  EXPECT_EQ(tarnwick.Metric("tarnwick_hint_posts_total{result=\"bad_body\"}"), bodies);

  // A timestamp within the window passes; once its one key is taken in, nothing else was queued.
  const std::string accepted = keysBody({"a/accepted.txt"});
  ASSERT_TRUE(emulator.Put("a/accepted.txt", 2));
  HttpResponse ok = tarnwick.Post(accepted, signedHeaders(accepted, now - 200));
  EXPECT_EQ(ok.status, 202) << ok.body;
  ASSERT_TRUE(tarnwick.WaitLookups(1)) << tarnwick.Metrics();
  EXPECT_EQ(tarnwick.Metric("tarnwick_hint_posts_total{result=\"accepted\"}"), 1);
  EXPECT_EQ(tarnwick.Metric("tarnwick_hint_keys_received_total"), 1);
  EXPECT_EQ(tarnwick.Metric("tarnwick_hint_lookups_total"), 1);
  const json a = tarnwick.Json("/a/");
  EXPECT_NE(row(a, "files", "accepted.txt"), nullptr) << a.dump();
  EXPECT_EQ(row(a, "files", "refused.txt"), nullptr) << a.dump();
  EXPECT_FALSE(contains(tarnwick.Get("/?q=refused").body, "refused.txt"));
}

// Hints are only hints: the same key twice, keys outside the prefix, and keys the bucket does not
// hold leave the index as the bucket has it.
TEST(EventsEndToEnd, RepeatedForeignAndMissingKeysLeaveTheBucketsView) {
  CosEmulator emulator({{"docs/guide.pdf", 2048}, {"docs/api/v1.html", 10}, {"photos/p.jpg", 5}});
  HintedServer tarnwick(emulator, "Prefix = \"docs/\"\n");
  ASSERT_TRUE(tarnwick.WaitReady()) << tarnwick.Output();
  ASSERT_TRUE(emulator.Apply("PUT\tdocs/new.txt\t300\nPUT\tphotos/new.jpg\t400\n"));

  // One look-up for a key hinted twice in one post; the prefix itself and keys outside it are
  // not accepted.
  tarnwick.Hint({"docs/new.txt", "photos/new.jpg", "docs/", "docs/new.txt", "new.txt"}, 2);
  ASSERT_TRUE(tarnwick.WaitLookups(1)) << tarnwick.Metrics();
  EXPECT_EQ(tarnwick.Applied("added"), 1);
  EXPECT_EQ(tarnwick.Metric("tarnwick_hint_keys_received_total"), 2);
  const json root = tarnwick.Json("/");
  const json* added = row(root, "files", "new.txt");
  ASSERT_NE(added, nullptr) << root.dump();
  EXPECT_EQ((*added)["key"], "docs/new.txt");
  EXPECT_EQ(row(root, "directories", "photos"), nullptr) << root.dump();
  EXPECT_EQ(row(root, "files", "new.jpg"), nullptr) << root.dump();
  EXPECT_TRUE(contains(tarnwick.Get("/?q=new").body, "找到 1 个结果"));
  const std::string rootPage = tarnwick.Get("/").body;
  EXPECT_TRUE(contains(rootPage, totals(3, 2048 + 10 + 300))) << rootPage;

  // The same key again, and keys the bucket does not hold: a missing file, a key that only
  // begins another, a folder's name, a key below a file. The bucket holds them as the index does.
  const std::string rootJson = tarnwick.Get("/?format=json").body;
  const std::string apiJson = tarnwick.Get("/api/?format=json").body;
  tarnwick.Hint({"docs/new.txt"}, 1);
  ASSERT_TRUE(tarnwick.WaitLookups(2)) << tarnwick.Metrics();
  tarnwick.Hint({"docs/missing.txt", "docs/guide", "docs/api", "docs/guide.pdf/inner"}, 4);
  ASSERT_TRUE(tarnwick.WaitLookups(6)) << tarnwick.Metrics();
  EXPECT_EQ(tarnwick.Applied("added"), 1);
  // The repeat, the missing file and the partial key are as the index has them; a folder's name
  // and a key below a file have no place among files.
  EXPECT_EQ(tarnwick.Applied("unchanged"), 3);
  EXPECT_EQ(tarnwick.Applied("skipped"), 2);
  EXPECT_EQ(tarnwick.Applied("changed"), 0);
  EXPECT_EQ(tarnwick.Applied("removed"), 0);
  EXPECT_EQ(tarnwick.Get("/?format=json").body, rootJson);
  EXPECT_EQ(tarnwick.Get("/api/?format=json").body, apiJson);
  EXPECT_EQ(tarnwick.Get("/missing.txt/").status, 404);
  EXPECT_EQ(tarnwick.Get("/guide.pdf/").status, 404);
  EXPECT_TRUE(contains(tarnwick.Get("/?q=missing").body, "找到 0 个结果"));
  EXPECT_TRUE(contains(tarnwick.Get("/?q=inner").body, "找到 0 个结果"));

  EXPECT_EQ(tarnwick.Metric("tarnwick_hint_posts_total{result=\"accepted\"}"), 3);
  EXPECT_EQ(tarnwick.Metric("tarnwick_hint_keys_received_total"), 7);
  EXPECT_EQ(tarnwick.Metric("tarnwick_hint_lookups_total"), 6);
  EXPECT_EQ(tarnwick.Metric("tarnwick_hint_lookup_failures_total"), 0);
  EXPECT_EQ(tarnwick.Metric("tarnwick_overlay_files"), 1);
}

TEST(EventsEndToEnd, WithoutEventsThePathIsAFolderRoute) {
  CosEmulator emulator(kObjects);
  HintedServer tarnwick(emulator, "", /*events=*/false);
  ASSERT_TRUE(tarnwick.WaitReady()) << tarnwick.Output();
  ASSERT_TRUE(emulator.Put("a/new.txt", 1));
  const std::string body = keysBody({"a/new.txt"});
  HttpResponse r = tarnwick.Post(body, signedHeaders(body));
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.body, "method not allowed\n");
  EXPECT_EQ(tarnwick.Get("/events").status, 308);
  EXPECT_EQ(tarnwick.Get("/events/").status, 404);
  EXPECT_FALSE(contains(tarnwick.Metrics(), "tarnwick_hint_")) << tarnwick.Metrics();
  EXPECT_EQ(tarnwick.Metric("tarnwick_overlay_files"), -1);
  EXPECT_EQ(row(tarnwick.Json("/a/"), "files", "new.txt"), nullptr);
}

}  // namespace
}  // namespace tarnwick
