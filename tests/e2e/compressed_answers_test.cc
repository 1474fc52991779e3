// Compressed answers and the JSON listing of `tarnwick --run`, read back by independent decoders:
// curl --compressed, and Python's gzip, brotli and json modules.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "support/cos_emulator.h"
#include "support/process.h"
#include "support/tarnwick_server.h"
#include "utils/format.h"
#include "site/page_data.h"
#include "site/page_test_util.h"

namespace tarnwick {
namespace {

using testing::CosEmulator;
using testing::EmulatorObject;
using testing::RunProgram;
using testing::TarnwickServer;

// The system's Python, where Debian's python3-brotli lives.
constexpr const char* kPython = "/usr/bin/python3";

// Fetches argv[1] with Accept-Encoding argv[2], checks Content-Encoding, writes the decoded bytes.
constexpr const char* kDecode = R"(
import sys, urllib.request, gzip, brotli
url, coding = sys.argv[1], sys.argv[2]
r = urllib.request.urlopen(urllib.request.Request(url, headers={'Accept-Encoding': coding}))
if r.headers.get('Content-Encoding') != coding:
    sys.exit('Content-Encoding: %r' % r.headers.get('Content-Encoding'))
body = r.read()
sys.stdout.buffer.write(gzip.decompress(body) if coding == 'gzip' else brotli.decompress(body))
)";

// Parses the JSON listing at argv[1]; one line per row, fields separated by U+001E.
constexpr const char* kListing = R"(
import sys, json, urllib.request
doc = json.loads(urllib.request.urlopen(sys.argv[1]).read().decode('utf-8'))
out = [doc['path']]
for d in doc['directories']:
    out.append('\x1e'.join(['D', d['name'], d['path'], d['url']]))
for f in doc['files']:
    out.append('\x1e'.join(['F', f['name'], f['url'], str(f['size']), f['last_modified'], f['key']]))
sys.stdout.write('\n'.join(out) + '\n')
)";

// The keys under small/ hold characters that HTML, JSON and URLs each escape in their own way,
// plus a time that does not parse and objects with no time at all. A slash splits a key even
// inside markup, so small/<script>alert(1)</script> lists as a folder named <script>alert(1)<.
std::vector<EmulatorObject> objects() {
  std::vector<EmulatorObject> list = {
      {"small/readme.txt", 1331, "2024-03-05T01:07:02.000Z"},
      {"small/\"q\" & 'a' <b>.txt", 2048, "not a time"},
      {"small/<script>alert(1)</script>", 7},
      {"small/报告 2023.pdf", 1048576},
      {"small/back\\slash %41.txt", 1},
      {"small/子目录 <i>/x", 1},
      {"small/a b/y", 1},
  };
  // Five digits hold every number up to 20000, so byte order of the keys is also numeric order.
  for (int i = 1; i <= 20000; ++i) {
    list.push_back({fmt::format("big/file-{:05}.dat", i), i * 77LL});
  }
  return list;
}

class CompressedAnswers : public ::testing::Test {
 protected:
  // Runs once for the suite. The emulator comes first because the server is built from it.
  static void SetUpTestSuite() {
    emulator_ = new CosEmulator(objects());
    server_ = new TarnwickServer(*emulator_);
    ASSERT_TRUE(server_->WaitReady()) << server_->Output();
  }
  // Reverse order of creation, so the server is gone before the emulator it was given.
  static void TearDownTestSuite() {
    delete server_;
    delete emulator_;
  }
  // Static because GoogleTest makes a new fixture object for each test, while both tests share
  // these two.
  static CosEmulator* emulator_;
  static TarnwickServer* server_;
};
CosEmulator* CompressedAnswers::emulator_ = nullptr;
TarnwickServer* CompressedAnswers::server_ = nullptr;

TEST_F(CompressedAnswers, DecodersGiveBackThePlainBytes) {
  // An empty bucket shows the empty page at its root.
  CosEmulator emptyBucket(std::vector<EmulatorObject>{});
  // Declared after emptyBucket and therefore destroyed before it.
  TarnwickServer empty(emptyBucket);
  ASSERT_TRUE(empty.WaitReady()) << empty.Output();
  const std::pair<TarnwickServer*, const char*> cases[] = {
      {server_, "/small/"}, {&empty, "/"}, {server_, "/big/"}, {server_, "/small/?format=json"}};
  for (const auto& [server, dir] : cases) {
    SCOPED_TRACE(dir);
    const std::string url = server->URL(dir);
    const auto answer = server->Get(dir);
    ASSERT_EQ(answer.status, 200);
    const std::string& plain = answer.body;
    // The headers go to stderr, which leaves stdout holding the decoded body alone for the
    // comparison below.
    auto curl = RunProgram({"curl", "-sS", "--compressed", "-D", "/dev/stderr", url});
    ASSERT_EQ(curl.exit_code, 0) << curl.err;
    // curl offers only the codings it was built with, so this check needs a curl with brotli
    // support.
    EXPECT_NE(curl.err.find("Content-Encoding: br"), std::string::npos) << curl.err;
    // A plain == keeps a mismatch from printing both whole bodies, as EXPECT_EQ would.
    EXPECT_TRUE(curl.out == plain) << "curl --compressed differs";
    // Without Python, the curl check above still runs for each case.
    if (::access(kPython, X_OK) != 0) continue;
    // Each coding is offered alone, so the server has no choice between them. The script exits
    // with a message on stderr when Content-Encoding is a different one, and the assertion prints
    // it.
    for (const char* coding : {"gzip", "br"}) {
      auto py = RunProgram({kPython, "-c", kDecode, url, coding});
      ASSERT_EQ(py.exit_code, 0) << coding << ": " << py.err;
      EXPECT_TRUE(py.out == plain) << coding << " differs";
    }
  }
}

// HTML text and attribute values as the page escapes them, back to text.
std::string unescape(std::string s) {
  // &amp; must come last. The text &lt; is escaped as &amp;lt; and becomes &lt; again in the last
  // pass; with &amp; first, a later pass would turn it into <.
  static const std::pair<const char*, const char*> kRefs[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&#34;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [ref, text] : kRefs) {
    // Each replacement is one character long, so at + 1 resumes just behind it and never reads it
    // again: &amp;amp; gives &amp; and not &.
    for (size_t at = s.find(ref); at != std::string::npos; at = s.find(ref, at + 1)) {
      s.replace(at, std::strlen(ref), text);
    }
  }
  return s;
}

TEST_F(CompressedAnswers, JsonListingMatchesThePageRowForRow) {
  if (::access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is not installed";
  auto py = RunProgram({kPython, "-c", kListing, server_->URL("/small/?format=json")});
  ASSERT_EQ(py.exit_code, 0) << py.err;
  std::vector<std::string> lines;
  // Takes only text that ends in a newline; the script writes one after its last row, so no row is
  // lost.
  for (size_t start = 0, end; (end = py.out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(py.out.substr(start, end - start));
  }

  // The page's rows in document order, written the same way.
  const std::string page = server_->Get("/small/").body;
  std::vector<std::string> want = {"/small/"};
  // Captures the link, then the name. The lazy (.*?) ends at the first closing tag.
  static const std::regex kDir(
      R"re(<tr class="dir"[^>]*><td><a href="([^"]*)"><bdi>(.*?)</bdi>/</a>)re");
  static const std::regex kFile(
      R"re(<tr class="file"><td><a href="([^"]*)" target="_blank" rel="noopener"><bdi>(.*?)</bdi></a></td><td>文件</td><td>(.*?)</td><td>(.*?)</td>)re");
  for (std::sregex_iterator m(page.begin(), page.end(), kDir), end; m != end; ++m) {
    const std::string name = unescape((*m)[2]);
    // The path is built from the unescaped name, while the URL is the page's own href.
    want.push_back("D\x1e" + name + "\x1e/small/" + name + "/\x1e" + unescape((*m)[1]));
  }
  std::vector<std::vector<std::string>> files;
  for (std::sregex_iterator m(page.begin(), page.end(), kFile), end; m != end; ++m) {
    // Reorders the captures to name, link, size, time.
    files.push_back({unescape((*m)[2]), unescape((*m)[1]), unescape((*m)[3]), unescape((*m)[4])});
  }
  // The path line and three folders: <script>alert(1)<, a b and 子目录 <i>. The other four keys under
  // small/ are the files.
  ASSERT_EQ(want.size(), 4u) << site::testing_support::Between(page, "<tbody>", "</tbody>");
  ASSERT_EQ(files.size(), 4u) << page;
  // Keeps the indexes into lines in range in both loops below.
  ASSERT_EQ(lines.size(), want.size() + files.size()) << py.out;
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i]);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i][0]);
    const std::string& line = lines[want.size() + i];
    std::vector<std::string> f;
    // Keeps empty fields, such as a missing time. At the last field sep is npos, and substr cuts
    // the oversized length to the end of the line.
    for (size_t start = 0;;) {
      size_t sep = line.find('\x1e', start);
      f.push_back(line.substr(start, sep - start));
      if (sep == std::string::npos) break;
      start = sep + 1;
    }
    ASSERT_EQ(f.size(), 6u) << line;
    EXPECT_EQ(f[0], "F");
    EXPECT_EQ(f[1], files[i][0]);                                 // name
    EXPECT_EQ(f[2], files[i][1]);                                 // the page's link
    // The JSON carries a plain byte count, so it goes through the formatter before it is compared
    // with the page's text.
    EXPECT_EQ(utils::FormatSize(std::stoll(f[3])), files[i][2]);  // size
    EXPECT_EQ(site::formatTime(f[4]), files[i][3]);          // last modified, as listed
    EXPECT_EQ(f[5], "small/" + f[1]);                             // the full key
  }
}

}  // namespace
}  // namespace tarnwick
