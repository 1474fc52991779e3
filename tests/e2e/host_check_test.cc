// The Host check of `tarnwick --run` over real sockets: a page of another site whose name was made
// to resolve to 127.0.0.1 (DNS rebinding) gets 421 and nothing of the bucket, and a refresh it
// posts never runs; the server's own names and the allowed_hosts are served.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cos_emulator.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/tarnwick_server.h"

namespace tarnwick {
namespace {

using testing::CosEmulator;
using testing::EmulatorObject;
using testing::HttpResponse;
using testing::TarnwickServer;

// One object at the root and one below docs/, so a served "/" page is known by readme.txt and a
// served "/docs/" page by guide.pdf.
const std::vector<EmulatorObject> kObjects = {{"docs/guide.pdf", 2048}, {"readme.txt", 1023}};
// Compared with the whole body, so a refused answer cannot carry a listing beside the message.
const std::string kMisdirected = "421 主机名未被允许\n";
// Two tests expect this text to be absent, which would also hold if the wording changed; the check
// on the server that listens everywhere is the one that proves the wording.
const std::string kWarning =
    "⚠️ 未设置 [webserver] allowed_hosts，任何主机名的请求都会得到答复，"
    "其他网站可借 DNS 重绑定读取本服务的页面";

// `method` `path` on `server` with the Host header `host` (a form body when `body` is set).
HttpResponse SendAs(const TarnwickServer& server, const std::string& host,
                    const std::string& method, const std::string& path,
                    const std::string& body = "") {
  // The URL still leads to the server under test; only the header carries the other name, as in a
  // rebound browser request.
  return testing::SendForm(method, server.URL(path), body, {"Host: " + host});
}

TEST(HostCheckEndToEnd, LoopbackServerAnswersOnlyItsOwnNames) {
  CosEmulator emulator(kObjects);
  // Chosen before the server starts because the number goes into its configuration and later into
  // the metrics URL.
  const int admin_port = testing::FreePort();
  TarnwickServer tarnwick(emulator, "127.0.0.1:{}", testing::FreePort(),
                          fmt::format("  admin_address = \"127.0.0.1:{}\"\n", admin_port));
  ASSERT_TRUE(tarnwick.WaitReady()) << tarnwick.Output();
  ASSERT_TRUE(testing::WaitForPort(admin_port));
  const int port = tarnwick.Port();
  // Read once the server is ready, so listings made while it started are not blamed on the
  // requests below.
  const int listings = emulator.ListingRequests();

  // The host comes with the port and without it, and once begins with "localhost.", which a mere
  // prefix comparison would let through. The last case posts a refresh of /docs/.
  const struct {
    std::string host, method, path, body;
  } foreign[] = {
      {fmt::format("rebind.example:{}", port), "GET", "/", ""},
      {fmt::format("rebind.example:{}", port), "GET", "/docs/", ""},
      {"rebind.example", "GET", "/?format=json", ""},
      {fmt::format("localhost.rebind.example:{}", port), "GET", "/docs/?q=guide", ""},
      {fmt::format("rebind.example:{}", port), "POST", "/refresh", "path=%2Fdocs%2F"},
  };
  for (const auto& c : foreign) {
    HttpResponse r = SendAs(tarnwick, c.host, c.method, c.path, c.body);
    EXPECT_EQ(r.status, 421) << c.host << " " << c.method << " " << c.path;
    EXPECT_EQ(r.body, kMisdirected) << c.host << " " << c.path;
    EXPECT_EQ(r.headers["location"], "") << c.path;
  }
  // Has to stand before the accepted refresh below, which raises the same count.
  EXPECT_EQ(emulator.ListingRequests(), listings) << "a refresh ran for another site's page";

  // Letter case and a trailing dot do not change a name, and [::1] is accepted although the server
  // listens on 127.0.0.1.
  for (const std::string& host :
       {fmt::format("127.0.0.1:{}", port), fmt::format("localhost:{}", port),
        fmt::format("LocalHost.:{}", port), fmt::format("[::1]:{}", port)}) {
    HttpResponse page = SendAs(tarnwick, host, "GET", "/");
    EXPECT_EQ(page.status, 200) << host;
    EXPECT_NE(page.body.find("readme.txt"), std::string::npos) << host;
  }
  // The same form as the refused one, so the Host header alone decides between 421 and 303.
  HttpResponse refresh =
      SendAs(tarnwick, fmt::format("localhost:{}", port), "POST", "/refresh", "path=%2Fdocs%2F");
  EXPECT_EQ(refresh.status, 303) << refresh.body;
  EXPECT_GT(emulator.ListingRequests(), listings);

  // The admin listener names no bucket path and is not checked; it counts the 421 answers.
  HttpResponse m = testing::Get(fmt::format("http://127.0.0.1:{}/metrics", admin_port),
                                {"Host: rebind.example"});
  EXPECT_EQ(m.status, 200);
  // Five foreign requests give a line ending in "} 5"; the line feed in the pattern keeps 51 from
  // matching. The doubled braces are fmt's escape for single ones.
  EXPECT_NE(m.body.find(fmt::format("tarnwick_http_requests_total{{code=\"421\"}} {}\n",
                                    std::size(foreign))),
            std::string::npos)
      << m.body;
  EXPECT_EQ(tarnwick.File("logs/index.log").find(kWarning), std::string::npos);
}

TEST(HostCheckEndToEnd, AllowedHostsAreServed) {
  CosEmulator emulator(kObjects);
  TarnwickServer tarnwick(emulator, "127.0.0.1:{}", testing::FreePort(),
                          "  allowed_hosts = [\"files.example.com\", \"nas.lan:8080\"]\n");
  ASSERT_TRUE(tarnwick.WaitReady()) << tarnwick.Output();
  const int port = tarnwick.Port();
  // An entry without a port matches with or without one in the header. "nas.lan:8080" matches that
  // port only, so plain nas.lan gets 421. Listing files.example.com does not admit its parent
  // example.com, and localhost needs no entry.
  const struct {
    std::string host;
    long status;
  } cases[] = {
      {"files.example.com", 200}, {fmt::format("Files.Example.COM.:{}", port), 200},
      {"nas.lan:8080", 200},      {fmt::format("nas.lan:{}", port), 421},
      {"nas.lan", 421},           {fmt::format("localhost:{}", port), 200},
      {"example.com", 421},
  };
  for (const auto& c : cases) {
    HttpResponse r = SendAs(tarnwick, c.host, "GET", "/docs/");
    EXPECT_EQ(r.status, c.status) << c.host;
    // Checked both ways: the listing appears with 200 and must be missing with 421.
    EXPECT_EQ(r.body.find("guide.pdf") != std::string::npos, c.status == 200) << c.host;
  }
  EXPECT_EQ(SendAs(tarnwick, "files.example.com", "POST", "/refresh", "path=%2F").status, 303);
}

TEST(HostCheckEndToEnd, EveryInterfaceWarnsUnlessAllowedHostsIsSet) {
  CosEmulator emulator(kObjects);
  {
    // No host before the colon means every interface. The inner block ends this server before the
    // next one is constructed.
    TarnwickServer open(emulator, ":{}");
    ASSERT_TRUE(open.WaitReady()) << open.Output();
    EXPECT_NE(open.File("logs/index.log").find(kWarning), std::string::npos)
        << open.File("logs/index.log");
    // What the warning is about: without a list, a foreign name gets the page.
    EXPECT_EQ(SendAs(open, "rebind.example", "GET", "/").status, 200);
  }
  TarnwickServer listed(emulator, ":{}", testing::FreePort(),
                        "  allowed_hosts = [\"files.example.com\"]\n");
  ASSERT_TRUE(listed.WaitReady()) << listed.Output();
  EXPECT_EQ(listed.File("logs/index.log").find(kWarning), std::string::npos);
  EXPECT_EQ(SendAs(listed, "rebind.example", "GET", "/").status, 421);
  EXPECT_EQ(SendAs(listed, "files.example.com", "GET", "/").status, 200);
  // The loopback address is still served though the list does not name it.
  EXPECT_EQ(SendAs(listed, fmt::format("127.0.0.1:{}", listed.Port()), "GET", "/").status, 200);
}

}  // namespace
}  // namespace tarnwick
