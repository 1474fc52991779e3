// POST /events through the site: the hinted keys looked up and shown on pages, JSON, search and
// totals, refused posts that change nothing, and the figures /metrics shows. The hint workers
// look keys up beside the requests.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "events_test_util.h"
#include "site/site.h"
#include "support/blocking_lister.h"
#include "support/eventually.h"

namespace tarnwick::site {
namespace {

using tarnwick::testing::BlockingLister;
using testing_support::kSecret;
using testing_support::signedPost;
using testing_support::unixNow;

// Shared by the first listing and by Put's default, so bucket and tree agree on a file until a
// test changes it.
constexpr const char* kTime = "2024-01-01T00:00:00.000Z";

// A bucket the test changes; answers look-ups as COS does (the keys under a prefix, in order).
class ChangingBucket : public core::RangeLister {
 public:
  // Adds the object or replaces the one with that key. The lock is needed because hint workers may
  // be reading while the test changes the bucket.
  void Put(const std::string& key, int64_t size, const std::string& time = kTime) {
    std::lock_guard lock(mu_);
    objects_[key] = {key, size, time};
  }
  void Remove(const std::string& key) {
    std::lock_guard lock(mu_);
    objects_.erase(key);
  }
  Status ListRange(const utils::Context&, std::string_view, std::string_view, std::string_view,
                   const core::PageSink&) const override {
    return Error("not used");
  }
  Result<core::ListPage> ListDelimitedPage(const utils::Context&, std::string_view,
                                           std::string_view, std::string_view) const override {
    return Error("not used");
  }
  // The map is ordered, so keys sharing a prefix lie side by side. The walk starts at the first
  // key not below the prefix and stops at the first without it, or at count. Once
  // p/a/gone/last.txt is removed, looking it up lands on p/a/new.txt, which lacks the prefix, and
  // the page comes back empty.
  Result<core::ListPage> FirstKeys(const utils::Context&, std::string_view prefix,
                                   int count) const override {
    std::lock_guard lock(mu_);
    core::ListPage page;
    for (auto it = objects_.lower_bound(std::string(prefix));
         it != objects_.end() && it->first.starts_with(prefix) &&
         static_cast<int>(page.objects.size()) < count;
         ++it) {
      page.objects.push_back(it->second);
    }
    return page;
  }

 private:
  // Mutable so that the const look-up can lock it.
  mutable std::mutex mu_;
  std::map<std::string, core::FileInfo> objects_;
};

class EventsSiteConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The prefix is cut from site paths: p/a/old.txt is shown under /a/.
    cfg_.Prefix = "p/";
    cfg_.Events = config::EventsConfig{kSecret};
    // The bucket and the engine's listing start out equal but are separate. A later change to the
    // bucket reaches the pages only through a hint.
    for (const auto& [key, size] : std::vector<std::pair<std::string, int64_t>>{
             {"p/a/old.txt", 10}, {"p/a/gone/last.txt", 5}, {"p/b/other.txt", 1}}) {
      bucket_->Put(key, size);
      listed_.push_back({key, size, kTime});
    }
    lister_->Release(listed_);
    ASSERT_TRUE(engine_.Refresh(utils::Context()).ok());
    SiteOptions options;
    // Hinted keys are looked up in the test's bucket, while the tree comes from the other lister.
    options.hint_lister = bucket_;
    site_ = std::make_unique<Site>(engine_, cfg_, options);
    // Must fit the Host header that get() sends, since requests go through the whole site.
    site_->SetHostCheck(HostCheck(ListenerScope::kLoopback, "127.0.0.1", std::nullopt));
  }

  Request get(std::string target) {
    Request r;
    r.method = "GET";
    r.target = std::move(target);
    r.headers.Add("Host", "127.0.0.1:8888");
    return r;
  }
  // Signs exactly the body it sends. The reply is read directly, as a post is answered at once and
  // never deferred here.
  Reply post(const std::string& body) {
    const EventsPost signed_post = signedPost(body);
    Request r = get("/events");
    r.method = "POST";
    r.body = body;
    r.headers.Add("X-Tarnwick-Timestamp", *signed_post.timestamp);
    r.headers.Add("X-Tarnwick-Signature", *signed_post.signature);
    return *site_->Handle(r).reply;
  }
  // Returns the body whether the answer is ready or deferred, and an empty string if there is
  // none. For a deferred answer it blocks until the reply arrives, and the answer stays alive
  // meanwhile.
  std::string page(const std::string& target) {
    Answer a = site_->Handle(get(target));
    if (a.reply) return a.reply->body ? *a.reply->body : "";
    auto promise = std::make_shared<std::promise<Reply>>();
    auto once = std::make_shared<std::once_flag>();
    a.deferred->Start([promise, once](Reply reply) {
      // Setting a promise twice throws, so only the first reply is taken. Promise and flag are
      // shared with the callback, which keeps them valid however long it lives.
      std::call_once(*once, [&] { promise->set_value(std::move(reply)); });
    });
    Reply reply = promise->get_future().get();
    return reply.body ? *reply.body : "";
  }
  // A deferred answer is reported as 200 without being started, so this suits folders that are
  // answered directly.
  int status(const std::string& target) {
    Answer a = site_->Handle(get(target));
    return a.reply ? a.reply->status : 200;
  }
  // Waits until every hinted key has been looked up and taken in.
  bool settled() {
    return testing::Eventually([&] { return site_->Hints()->Pending() == 0; });
  }

  config::Config cfg_;
  std::shared_ptr<BlockingLister> lister_ = std::make_shared<BlockingLister>();
  core::IndexEngine engine_{lister_, cfg_};
  std::shared_ptr<ChangingBucket> bucket_ = std::make_shared<ChangingBucket>();
  std::vector<core::FileInfo> listed_;
  // Destroyed first, before the engine it was built on.
  std::unique_ptr<Site> site_;
};

TEST_F(EventsSiteConcurrencyTest, HintedChangesShowEverywhere) {
  // Kept from before the hints, to compare with the same page at the end.
  const std::string other = page("/b/");
  bucket_->Put("p/a/new.txt", 7, "2024-06-01T00:00:00.000Z");
  bucket_->Put("p/a/old.txt", 11, "2024-06-02T00:00:00.000Z");
  bucket_->Put("p/c/d/deep.txt", 100);
  bucket_->Remove("p/a/gone/last.txt");
  // Seven keys are sent. The one outside p/ is ignored, and the repeated p/a/new.txt still counts,
  // which makes 6 accepted.
  const Reply accepted = post(
      "{\"keys\": [\"p/a/new.txt\", \"p/a/old.txt\", \"p/c/d/deep.txt\", \"p/a/gone/last.txt\","
      " \"p/a/new.txt\", \"p/never.txt\", \"elsewhere/x.txt\"]}");
  EXPECT_EQ(accepted.status, 202);
  EXPECT_EQ(*accepted.body, "{\"accepted\": 6}\n") << "the key outside the prefix is ignored";
  // The 202 comes before the look-ups are done, so the pages may be read only after this wait.
  ASSERT_TRUE(settled());

  const std::string a = page("/a/?format=json");
  EXPECT_NE(a.find("\"key\": \"p/a/new.txt\", \"size\": 7"), std::string::npos) << a;
  EXPECT_NE(a.find("\"key\": \"p/a/old.txt\", \"size\": 11, \"last_modified\": "
                   "\"2024-06-02T00:00:00.000Z\""),
            std::string::npos);
  EXPECT_EQ(a.find("gone"), std::string::npos) << "a folder whose last file went is gone";
  EXPECT_EQ(status("/a/gone/"), 404);
  const std::string root = page("/");
  // Four files remain: new.txt 7, old.txt 11, deep.txt 100 and other.txt 1, together 119 bytes.
  EXPECT_NE(root.find("共 4 个文件，总计 119 B"), std::string::npos) << root;
  EXPECT_NE(page("/c/").find("共 1 个文件，总计 100 B"), std::string::npos);
  EXPECT_NE(page("/?q=deep&format=json").find("\"path\": \"/c/d/deep.txt\""), std::string::npos);
  EXPECT_NE(page("/?q=last&format=json").find("\"total\": 0,"), std::string::npos);
  EXPECT_NE(page("/?q=never&format=json").find("\"total\": 0,"), std::string::npos)
      << "a key the bucket does not hold leaves nothing";
  // Equal down to the byte, even though totals elsewhere in the tree have changed.
  EXPECT_EQ(page("/b/"), other) << "a folder no change touched keeps its page";

  const std::string metrics = *site_->HandleAdmin("GET", "/metrics").body;
  // The 6 received keys hold one repeat, so 5 look-ups follow: new.txt and deep.txt added, old.txt
  // changed, last.txt removed, never.txt unchanged. The overlay's 4 matches the keys that differ
  // from the listed tree, with never.txt leaving no entry.
  for (const char* line :
       {"tarnwick_hint_posts_total{result=\"accepted\"} 1", "tarnwick_hint_keys_received_total 6",
        "tarnwick_hint_keys_applied_total{result=\"added\"} 2",
        "tarnwick_hint_keys_applied_total{result=\"changed\"} 1",
        "tarnwick_hint_keys_applied_total{result=\"removed\"} 1",
        "tarnwick_hint_keys_applied_total{result=\"unchanged\"} 1", "tarnwick_hint_lookups_total 5",
        "tarnwick_overlay_files 4"}) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line << "\n" << metrics;
  }
}

TEST_F(EventsSiteConcurrencyTest, RefusedPostsChangeNothing) {
  // Really in the bucket, so a hint taken by mistake would change the page and fail the comparison
  // below.
  bucket_->Put("p/a/new.txt", 7);
  const std::string before = page("/a/");
  Request r = get("/events");
  r.method = "POST";
  r.body = "{\"keys\": [\"p/a/new.txt\"]}";
  // The time is current and the body well formed, so the signature is the only reason for the 401.
  r.headers.Add("X-Tarnwick-Timestamp", std::to_string(unixNow()));
  r.headers.Add("X-Tarnwick-Signature", "sha256=00");
  EXPECT_EQ(site_->Handle(r).reply->status, 401);
  // Correctly signed, but keys is a string instead of a list, so this post gets as far as the body
  // check.
  EXPECT_EQ(post("{\"keys\": \"p/a/new.txt\"}").status, 400);
  EXPECT_TRUE(settled());
  EXPECT_EQ(page("/a/"), before);
  // Zero look-ups shows that the refused keys never reached the bucket, which an unchanged page
  // alone would not prove.
  EXPECT_EQ(site_->Hints()->Snapshot().lookups, 0u);
  const std::string metrics = *site_->HandleAdmin("GET", "/metrics").body;
  // Each refusal is counted under its own reason, one for each of the two posts.
  EXPECT_NE(metrics.find("tarnwick_hint_posts_total{result=\"bad_signature\"} 1"),
            std::string::npos);
  EXPECT_NE(metrics.find("tarnwick_hint_posts_total{result=\"bad_body\"} 1"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::site
