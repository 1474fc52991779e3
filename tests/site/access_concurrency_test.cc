// Access rules as the site applies them: identities (Basic credentials, a trusted proxy's header),
// refusals (401, 429), and what each user sees of a random tree against a plain model of the
// rules. Credentials are checked on a pool's threads and refreshes run on the scheduler's, so
// these tests also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "site/basic_credentials.h"
#include "site/site.h"
#include "support/blocking_lister.h"
#include "support/eventually.h"
#include "support/htpasswd.h"
#include "support/temp_dir.h"
#include "utils/format.h"

namespace tarnwick::site {
namespace {

using tarnwick::testing::BlockingLister;

// Cost 4, the cheapest bcrypt: the tests check logic, not cost.
constexpr const char* kUsersFile =
    "# users of the tests\n"
    "alice:$2b$04$0XkYsCtIg/q3HwpmAgK2c.oy/He7Jvv9xq03y8iSnGZvUrlK4KNWK\n"
    "\n"
    "bob:$2b$04$b8h2iIjbdpEnPbs8xdsU2elxSJXJkLu3urFYKmoLlCbqMKZzj2zXa\n"
    "carol:$2b$04$yPKTAzpYK.pz9zjx6qDf6OWJtKecCW/AO7RQc0pbQ7k6sY5jv8QT.\n";
// The same names as in kUsersFile. Tests build each password as the name followed by "-pw", so a
// name added here needs a matching line there.
const std::vector<std::string> kUsers = {"alice", "bob", "carol"};

std::string basic(const std::string& user, const std::string& password) {
  return "Basic " + testing::Base64(user + ":" + password);
}

// A listed tree and a plain model of it: folders by decoded path ("/" and "/d001/d004/").
struct Model {
  // The pointers in files point into this vector, so it must not grow or be replaced once they are
  // taken. A copied Model would still point into the original.
  std::vector<core::FileInfo> objects;
  std::map<std::string, std::vector<std::string>> subfolders;       // path -> child paths
  std::map<std::string, std::vector<const core::FileInfo*>> files;  // path -> its own files
  std::vector<config::AccessRule> rules;

  // One covering rule that leaves the user out is enough to hide a path, so nested rules narrow
  // each other: with /d001/ for alice and bob and /d001/d002/ for bob, only bob sees the inner
  // folder. The trailing slash in rule paths makes the prefix test stop at a folder boundary.
  bool hidden(const std::string& path, const std::string& user) const {
    return std::any_of(rules.begin(), rules.end(), [&](const config::AccessRule& r) {
      return path.starts_with(r.Path) &&
             std::find(r.Users.begin(), r.Users.end(), user) == r.Users.end();
    });
  }
  // Files and bytes below `path` that `user` sees.
  std::pair<size_t, int64_t> totals(const std::string& path, const std::string& user) const {
    // There is no need to look further down: a rule whose path is a prefix of this folder is also
    // a prefix of each folder below it.
    if (hidden(path, user)) return {0, 0};
    std::pair<size_t, int64_t> sum{0, 0};
    // at() throws for an unknown folder, so both maps need an entry for each folder reached, even
    // an empty one.
    for (const core::FileInfo* f : files.at(path)) {
      ++sum.first;
      sum.second += f->Size;
    }
    for (const std::string& child : subfolders.at(path)) {
      auto [n, b] = totals(child, user);
      sum.first += n;
      sum.second += b;
    }
    return sum;
  }
};

// Builds a tree in stages: random folders, then files dropped into them, then pruning of folders
// that hold nothing, and finally rules drawn from what is left. The order matters, because rules
// are picked from listed folders and these are known only after pruning.
Model randomModel(std::mt19937& rng) {
  Model m;
  std::vector<std::string> folders = {"/"};
  m.subfolders["/"];
  m.files["/"];
  const int folderCount = std::uniform_int_distribution<int>(4, 14)(rng);
  for (int i = 1; i <= folderCount; ++i) {
    // A copy, not a reference, because the push_back below may move the strings in folders.
    const std::string parent = folders[rng() % folders.size()];
    const std::string path = fmt::format("{}d{:03}/", parent, i);
    // A path has one slash more than its depth, so more than five slashes means deeper than four
    // levels. The number i is then skipped, which keeps the folder names unique.
    if (std::count(path.begin(), path.end(), '/') > 5) continue;
    folders.push_back(path);
    m.subfolders[parent].push_back(path);
    // Indexing alone creates the empty entry that later at() calls rely on.
    m.subfolders[path];
    m.files[path];
  }
  const int fileCount = std::uniform_int_distribution<int>(5, 40)(rng);
  m.objects.reserve(fileCount);
  for (int i = 1; i <= fileCount; ++i) {
    const std::string& folder = folders[rng() % folders.size()];
    // Keys have no leading slash: folder "/d001/" gives "d001/f007.txt", and the root gives
    // "f007.txt".
    m.objects.push_back({fmt::format("{}f{:03}.txt", folder.substr(1), i),
                         static_cast<int64_t>(rng() % 5000), "2024-01-01T00:00:00.000Z"});
  }
  // Folders holding no file anywhere below are not in a listing: the model keeps those that are.
  for (const core::FileInfo& f : m.objects) {
    // For "d001/f007.txt" this yields "/d001/". A root file has no slash, so rfind returns npos,
    // adding 1 wraps to 0, and the result is "/".
    const std::string folder = "/" + f.Key.substr(0, f.Key.rfind('/') + 1);
    m.files[folder == "//" ? "/" : folder].push_back(&f);
  }
  // Works from the leaves up: each child is asked first and erased from its parent's list when
  // neither it nor anything below it holds a file. The pruned folders still have map entries
  // afterwards, which the walk from the root below finds and removes.
  std::function<bool(const std::string&)> used = [&](const std::string& path) {
    bool any = !m.files[path].empty();
    auto& children = m.subfolders[path];
    std::erase_if(children, [&](const std::string& c) { return !used(c); });
    return any || !children.empty();
  };
  used("/");
  std::set<std::string> reachable;
  std::function<void(const std::string&)> reach = [&](const std::string& path) {
    reachable.insert(path);
    for (const std::string& child : m.subfolders[path]) reach(child);
  };
  reach("/");
  std::erase_if(m.subfolders, [&](const auto& entry) { return !reachable.count(entry.first); });
  std::erase_if(m.files, [&](const auto& entry) { return !reachable.count(entry.first); });
  // Rules on listed folders, a folder that is not listed, and now and then the root.
  std::vector<std::string> listed;
  // The map is sorted and "/" comes before every longer path, so listed[0] is the root and the
  // picks below start at index 1.
  for (const auto& [path, children] : m.subfolders) {
    if (path == "/" || m.files[path].size() + children.size() > 0) listed.push_back(path);
  }
  const int ruleCount = std::uniform_int_distribution<int>(1, 4)(rng);
  // A set, so the same folder drawn twice gets a single rule; there may be fewer rules than
  // ruleCount.
  std::set<std::string> paths;
  for (int i = 0; i < ruleCount; ++i) paths.insert(listed[1 + rng() % (listed.size() - 1)]);
  paths.insert("/d999/");
  if (rng() % 6 == 0) paths.insert("/");
  for (const std::string& path : paths) {
    config::AccessRule rule{path, {}};
    // Each user is allowed with even odds, so a rule may name nobody and hide its folder from all
    // three.
    for (const std::string& user : kUsers) {
      if (rng() % 2) rule.Users.push_back(user);
    }
    m.rules.push_back(rule);
  }
  return m;
}

// Every name of the folders and files hidden from `user`: none may appear in their answers.
std::vector<std::string> hiddenNames(const Model& m, const std::string& user) {
  // Folder and file numbers are used once per tree, so a hidden name can never equal a visible
  // one, and finding it in an answer is a real leak.
  std::vector<std::string> names;
  for (const auto& [path, children] : m.subfolders) {
    if (path == "/" || !m.hidden(path, user)) continue;
    // Starting at size - 2 passes over the closing slash: in "/d001/d004/" the search begins at 9
    // and finds the slash at 5, and the four characters after it are the name.
    names.push_back(path.substr(path.rfind('/', path.size() - 2) + 1, 4));  // "d004"
  }
  for (const core::FileInfo& f : m.objects) {
    const std::string folder = "/" + f.Key.substr(0, f.Key.rfind('/') + 1);
    if (m.hidden(folder == "//" ? "/" : folder, user))
      names.push_back(f.Key.substr(f.Key.rfind('/') + 1));
  }
  return names;
}

// Fixture around one running site. A test calls start() first, since the other members use world_
// without checking it; get() then builds a request and answer() returns the final reply whether
// the site gives it at once or later.
class AccessTest : public ::testing::Test {
 protected:
  // One site over one tree; each start makes a new one.
  struct World {
    testing::TempDir dir;
    config::Config cfg;
    std::shared_ptr<BlockingLister> lister = std::make_shared<BlockingLister>();
    // Members are destroyed from the last to the first, so the site goes before the engine it was
    // built on, and the directory with the users file goes last.
    std::unique_ptr<core::IndexEngine> engine;
    std::unique_ptr<Site> site;
  };

  void start(const std::vector<core::FileInfo>& objects, std::vector<config::AccessRule> rules,
             std::vector<std::string> trustedProxies = {}) {
    // Dropped first so that the old site and engine are gone before the new ones exist; the
    // assignment alone would build the new world beside the old.
    world_.reset();
    world_ = std::make_unique<World>();
    World& w = *world_;
    w.dir.WriteFile("users.htpasswd", kUsersFile);
    config::AccessConfig access;
    access.UsersFile = w.dir.str() + "/users.htpasswd";
    access.Rules = std::move(rules);
    // Without proxies both settings stay at their defaults.
    if (!trustedProxies.empty()) {
      access.TrustedProxyHeader = "X-Forwarded-User";
      access.TrustedProxies = std::move(trustedProxies);
    }
    w.cfg.Access = access;
    w.engine = std::make_unique<core::IndexEngine>(w.lister, w.cfg);
    // The listing is handed over before the refresh asks for it, because Refresh is waited for on
    // this thread and nothing else would supply it.
    w.lister->Release(objects);
    ASSERT_TRUE(w.engine->Refresh(utils::Context::WithTimeout(std::chrono::seconds(30))).ok());
    w.site = std::make_unique<Site>(*w.engine, w.cfg);
    ASSERT_TRUE(w.site->StartupError().ok()) << w.site->StartupError().error().message();
    // Goes with the loopback Host header that get() puts on each request.
    w.site->SetHostCheck(HostCheck(ListenerScope::kLoopback, "127.0.0.1", std::nullopt));
  }
  // Overwrites the file named in access.UsersFile and tells the site nothing, so the site has to
  // notice the change itself.
  void writeUsers(const std::string& text) { world_->dir.WriteFile("users.htpasswd", text); }

  // The peer is the address the site sees as the sender; tests vary it to step outside the trusted
  // proxy range or to keep failed logins apart.
  static Request get(std::string target, std::optional<std::string> authorization = {},
                     std::string peer = "127.0.0.1") {
    Request r;
    r.method = "GET";
    r.target = std::move(target);
    r.peer = std::move(peer);
    r.headers.Add("Host", "127.0.0.1:8888");
    if (authorization) r.headers.Add("Authorization", *authorization);
    return r;
  }

  // Turns both kinds of answer into a plain reply: an immediate one is returned directly, a
  // deferred one is started and waited for.
  Reply answer(const Request& request) {
    Answer a = world_->site->Handle(request);
    if (a.reply) return std::move(*a.reply);
    // Shared with the callback, so the promise and the flag stay alive for as long as the callback
    // does. The flag lets only the first reply through, as setting a promise twice throws.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto once = std::make_shared<std::once_flag>();
    a.deferred->Start([promise, once](Reply reply) {
      std::call_once(*once, [&] { promise->set_value(std::move(reply)); });
    });
    auto future = promise->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }
  static std::string body(const Reply& r) { return r.body ? *r.body : ""; }

  std::unique_ptr<World> world_;
};

const std::vector<core::FileInfo> kSmallBucket = {
    {"finance/2024/budget.xlsx", 100, "2024-01-01T00:00:00.000Z"},
    {"finance/public/report.pdf", 10, "2024-01-01T00:00:00.000Z"},
    {"team/notes.txt", 1, "2024-01-01T00:00:00.000Z"},
};

TEST_F(AccessTest, IdentitiesAndRefusals) {
  start(kSmallBucket, {{"/finance/", {"alice"}}}, {"127.0.0.1/32"});
  Request proxied = get("/finance/");
  proxied.headers.Add("X-Forwarded-User", "alice");
  Request untrustedProxy = get("/finance/", std::nullopt, "127.0.0.2");
  untrustedProxy.headers.Add("X-Forwarded-User", "alice");
  // The header is ignored from an untrusted peer, so the Basic credentials decide: the request is
  // bob's, and /finance/ is hidden from him.
  Request proxyOverBasic = get("/finance/", basic("bob", "bob-pw"), "127.0.0.2");
  proxyOverBasic.headers.Add("X-Forwarded-User", "alice");
  // The two spellings count as one header because names are compared without case. Repeated, it
  // identifies nobody, even though both values agree.
  Request proxiedTwice = get("/finance/");
  proxiedTwice.headers.Add("x-forwarded-user", "alice");
  proxiedTwice.headers.Add("X-Forwarded-User", "alice");
  const struct {
    const char* name;
    Request request;
    int status;
    std::string body_part;
  } cases[] = {
      {"no credentials", get("/"), 401, "需要登录"},
      {"not even a redirect", get("//finance//"), 401, "需要登录"},
      {"wrong password", get("/", basic("alice", "nope")), 401, "需要登录"},
      {"unknown user", get("/", basic("mallory", "alice-pw")), 401, "需要登录"},
      {"another scheme", get("/", "Bearer abc"), 401, "需要登录"},
      {"not base64", get("/", "Basic !!!"), 401, "需要登录"},
      {"alice", get("/finance/", basic("alice", "alice-pw")), 200, "2024"},
      {"scheme in any case", get("/finance/", "bAsIc " + testing::Base64("alice:alice-pw")), 200,
       "2024"},
      {"bob: hidden", get("/finance/", basic("bob", "bob-pw")), 404, "404 page not found"},
      {"bob: missing", get("/nothing/", basic("bob", "bob-pw")), 404, "404 page not found"},
      {"trusted proxy", proxied, 200, "2024"},
      {"header from elsewhere", untrustedProxy, 401, "需要登录"},
      {"header cannot override", proxyOverBasic, 404, "404 page not found"},
      {"header sent twice names nobody", proxiedTwice, 401, "需要登录"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = answer(c.request);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_NE(body(reply).find(c.body_part), std::string::npos) << body(reply);
    // A refused login must carry the challenge, and its page must not mention a folder that
    // exists.
    if (c.status == 401) {
      EXPECT_EQ(reply.www_authenticate, "Basic realm=\"Tarnwick\", charset=\"UTF-8\"");
      EXPECT_EQ(body(reply).find("finance"), std::string::npos);
    }
  }
}

TEST_F(AccessTest, NewCredentialsAreCheckedOffTheCallingThread) {
  start(kSmallBucket, {});
  // Left unstarted on purpose: Handle only returns the pending check here, so nothing about
  // alice's password has been verified yet.
  Answer first = world_->site->Handle(get("/team/", basic("alice", "alice-pw")));
  ASSERT_NE(first.deferred, nullptr) << "bcrypt runs on the render pool";
  EXPECT_TRUE(first.deferred->Sheddable());
  Answer wrong = world_->site->Handle(get("/team/", basic("alice", "nope")));
  ASSERT_NE(wrong.deferred, nullptr);
  // This request runs the check to its end, and its success is what the next call to Handle finds
  // remembered.
  EXPECT_EQ(answer(get("/team/", basic("alice", "alice-pw"))).status, 200);
  Answer again = world_->site->Handle(get("/team/", basic("alice", "alice-pw")));
  ASSERT_TRUE(again.reply.has_value()) << "remembered: answered at once";
  EXPECT_EQ(again.reply->status, 200);
  // A remembered success holds for that password only; another one for the same user is still
  // refused.
  EXPECT_EQ(answer(get("/team/", basic("alice", "nope"))).status, 401);
  first.deferred->Leave();  // a request that leaves before its check starts or ends
  wrong.deferred->Leave();
}

TEST_F(AccessTest, TooManyFailuresBlockOneAddress) {
  start(kSmallBucket, {});
  // The ten failures are each answered with 401. The block shows from the next request on, and it
  // belongs to the address: the same user gets in from 10.0.0.2.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(answer(get("/", basic("alice", "guess"), "10.0.0.1")).status, 401);
  }
  const Reply blocked = answer(get("/", basic("alice", "alice-pw"), "10.0.0.1"));
  EXPECT_EQ(blocked.status, 429) << "even the right password";
  EXPECT_FALSE(blocked.retry_after.empty());
  EXPECT_LE(std::stoi(blocked.retry_after), 60);
  EXPECT_EQ(answer(get("/", std::nullopt, "10.0.0.1")).status, 429) << "whatever it sends";
  EXPECT_EQ(answer(get("/", basic("alice", "alice-pw"), "10.0.0.2")).status, 200);
  EXPECT_EQ(answer(get("/", std::nullopt, "10.0.0.3")).status, 401)
      << "asking without credentials is no failed attempt";
}

TEST_F(AccessTest, UsersFileReadAgainWhenItChanges) {
  start(kSmallBucket, {});
  EXPECT_EQ(answer(get("/", basic("alice", "alice-pw"))).status, 200);
  // carol's hash under alice's name: alice's old password stops working, carol's works for her.
  std::string text = kUsersFile;
  // Cuts the hash out of carol's line: 6 is the length of "carol:", and the text up to the newline
  // is shortened by the same prefix.
  const size_t carol = text.find("carol:");
  const std::string carolHash = text.substr(carol + 6, text.find('\n', carol) - carol - 6);
  // The new file has one line only, so bob no longer exists and his login must fail below.
  writeUsers("alice:" + carolHash + "\n");
  // Each try from an address of its own: failed tries would block one address.
  int tries = 0;
  // Polls, because the new file need not be in effect at the very next request.
  EXPECT_TRUE(testing::Eventually(
      [&] {
        // Counts up through addresses, 200 to each third number: try 401 comes from 10.9.2.1.
        const std::string peer = fmt::format("10.9.{}.{}", tries / 200, tries % 200);
        ++tries;
        return answer(get("/", basic("alice", "carol-pw"), peer)).status == 200;
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(answer(get("/", basic("alice", "alice-pw"), "10.9.9.8")).status, 401)
      << "a remembered credential goes with the file it was checked against";
  EXPECT_EQ(answer(get("/", basic("bob", "bob-pw"), "10.9.9.8")).status, 401);

  writeUsers("alice:not-a-hash\n");  // broken: the last good reading holds
  std::this_thread::yield();
  EXPECT_EQ(answer(get("/", basic("alice", "carol-pw"), "10.9.9.7")).status, 200);
}

TEST_F(AccessTest, RefreshOfAHiddenFolderLandsOnTheRoot) {
  start(kSmallBucket, {{"/finance/", {"alice"}}});
  // Both users post the same path to the same site. Alice is sent back to the folder; bob, who may
  // not see it, is sent to the root, the same for him as for someone who never knew of it.
  for (const auto& [user, location] : std::vector<std::pair<std::string, std::string>>{
           {"alice", "/finance/2024/"}, {"bob", "/"}}) {
    SCOPED_TRACE(user);
    Request post = get("/refresh", basic(user, user + "-pw"));
    post.method = "POST";
    post.headers.Add("Content-Type", "application/x-www-form-urlencoded");
    post.body = "path=/finance/2024/";
    Answer a = world_->site->Handle(post);
    ASSERT_NE(a.deferred, nullptr);
    auto promise = std::make_shared<std::promise<Reply>>();
    // The refresh is started first and the listing released after it, so the reply arrives while
    // this thread waits on the future.
    a.deferred->Start([promise](Reply reply) { promise->set_value(std::move(reply)); });
    world_->lister->Release(kSmallBucket);
    auto future = promise->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const Reply done = future.get();
    EXPECT_EQ(done.status, 303);
    EXPECT_EQ(done.location, location);
  }
}

// For random trees and rule sets, every folder's page, JSON and search as each user sees them
// equal the model's view, and no hidden name appears in any answer.
TEST_F(AccessTest, EveryAnswerEqualsTheModelsView) {
  // The fixed seed repeats the same trees on each run with the same standard library, so a failing
  // trial number can be reproduced.
  std::mt19937 rng(20270102);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    Model m = randomModel(rng);
    start(m.objects, m.rules);
    // Folder numbers stop at 14, so /d998/ never exists. Its body is the yardstick: a hidden
    // folder must answer with exactly this text.
    const std::string missing = body(answer(get("/d998/", basic("alice", "alice-pw"))));
    for (const std::string& user : kUsers) {
      SCOPED_TRACE(user);
      const std::string auth = basic(user, user + "-pw");
      const std::vector<std::string> secret = hiddenNames(m, user);
      auto checkNoLeak = [&](const std::string& text) {
        for (const std::string& name : secret) {
          EXPECT_EQ(text.find(name), std::string::npos) << name << " shown";
        }
      };
      for (const auto& [path, children] : m.subfolders) {
        SCOPED_TRACE(path);
        const Reply json = answer(get(path + "?format=json", auth));
        const Reply page = answer(get(path, auth));
        checkNoLeak(body(json));
        checkNoLeak(body(page));
        // The root is the exception: even when a rule hides it, it answers 200, with zero totals
        // and no children, and is checked by the code below.
        if (path != "/" && m.hidden(path, user)) {
          EXPECT_EQ(json.status, 404);
          EXPECT_EQ(body(json), missing) << "hidden answers as missing";
          EXPECT_EQ(body(page), missing);
          continue;
        }
        ASSERT_EQ(json.status, 200);
        auto [files, bytes] = m.totals(path, user);
        // Totals count only what this user sees: a folder with 3 files of its own and a hidden
        // child holding 2 must show 3.
        EXPECT_NE(
            body(page).find(fmt::format("共 {} 个文件，总计 {}", files, utils::FormatSize(bytes))),
            std::string::npos);
        const std::string listing = body(json);
        for (const std::string& child : children) {
          const bool shown = listing.find("\"path\": \"" + child + "\"") != std::string::npos;
          EXPECT_EQ(shown, !m.hidden(child, user)) << child;
          if (!shown) continue;
          auto [n, b] = m.totals(child, user);
          // The search starts at the child's own entry, so equal counts standing earlier in the
          // listing cannot satisfy it.
          EXPECT_NE(listing.find(fmt::format("\"files\": {}, \"bytes\": {}}}", n, b),
                                 listing.find("\"path\": \"" + child + "\"")),
                    std::string::npos);
        }
        // False only for a hidden root, since other hidden folders left the loop above.
        const bool filesShown = !m.hidden(path, user);
        for (const core::FileInfo* f : m.files.at(path)) {
          EXPECT_EQ(listing.find("\"key\": \"" + f->Key + "\"") != std::string::npos, filesShown);
        }
      }
      // Searches below the root: every visible name with the digit, and nothing else.
      for (const char* text : {"1", "2", "d00", ".txt"}) {
        SCOPED_TRACE(text);
        // Counts matches by name, not by path: "1" matches folder d001, but not a file f002.txt
        // inside it.
        size_t expected = 0;
        for (const auto& [path, children] : m.subfolders) {
          // The root has no name to match, so it is skipped as a folder and its files are counted
          // separately below.
          if (path == "/" || m.hidden(path, user)) continue;
          const std::string name = path.substr(path.rfind('/', path.size() - 2) + 1, 4);
          if (name.find(text) != std::string::npos) ++expected;
          for (const core::FileInfo* f : m.files.at(path)) {
            if (f->Key.substr(f->Key.rfind('/') + 1).find(text) != std::string::npos) ++expected;
          }
        }
        if (!m.hidden("/", user)) {
          for (const core::FileInfo* f : m.files.at("/")) {
            // A root file's key has no slash, so the key is already the name.
            if (f->Key.find(text) != std::string::npos) ++expected;
          }
        }
        const Reply found = answer(get(std::string("/?format=json&q=") + text, auth));
        ASSERT_EQ(found.status, 200);
        // The comma belongs to the pattern: without it an expected 1 would also match a total of
        // 12.
        EXPECT_NE(body(found).find(fmt::format("\"total\": {},", expected)), std::string::npos)
            << body(found);
        checkNoLeak(body(found));
      }
    }
  }
}

// The scheme is matched in any case, and the decoded text is split at its first colon, so
// "alice:p:w" has the password "p:w". A lone colon parses as an empty user and password, while a
// missing colon, missing padding or a foreign character gives no result.
TEST(BasicCredentialsTest, Parsing) {
  const struct {
    std::string header;
    std::optional<std::pair<std::string, std::string>> expected;
  } cases[] = {
      {"Basic " + testing::Base64("alice:pw"), {{"alice", "pw"}}},
      {"basic " + testing::Base64("alice:p:w"), {{"alice", "p:w"}}},
      {"Basic " + testing::Base64("用户:密码"), {{"用户", "密码"}}},
      {"Basic " + testing::Base64(":"), {{"", ""}}},
      {"Basic " + testing::Base64("no-colon"), std::nullopt},
      {"Basic YWxpY2U6cHc", std::nullopt},  // padding missing
      {"Basic YWxp*2U6cHc=", std::nullopt},
      {"Digest " + testing::Base64("alice:pw"), std::nullopt},
      {"Basic", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    auto parsed = ParseBasicAuthorization(c.header);
    // Must hold before the values are compared, since both sides are then known to be present or
    // absent together.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->user, c.expected->first);
      EXPECT_EQ(parsed->password, c.expected->second);
    }
  }
}

}  // namespace
}  // namespace tarnwick::site
