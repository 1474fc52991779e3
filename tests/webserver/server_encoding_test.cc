// Directory answers over real HTTP: content codings, validators and 304, the JSON listing.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <string>
#include <vector>

#include "server_harness.h"
#include "support/cos_emulator.h"
#include "support/http_client.h"
#include "webserver/server.h"

namespace tarnwick::webserver {
namespace {

using tarnwick::testing::CosEmulator;
using tarnwick::testing::Get;
using tarnwick::testing::HttpResponse;
using tarnwick::testing::ObjectLines;
using testing_support::refreshedEngine;
using testing_support::RunningServer;

// Tab-separated key, size and time. The blank in one folder name makes raw path and escaped URL
// differ in the JSON, and the unreadable time on top.txt must not keep /docs/ from being served.
const ObjectLines kObjects(
    "docs/readme.md\t120\t2024-03-05T01:07:02Z\n"
    "docs/a b/x.txt\t1\t2024-03-05T01:07:02Z\n"
    "top.txt\t5\tnot a time\n");

// Undoes the response's content coding so that bodies can be compared with the plain page. Without
// the header the body comes back as it is; a coding other than gzip is expected to be br. The
// output buffer holds 1 MiB, so a larger decoded body would fail the test here.
std::string decode(const HttpResponse& r) {
  // The conditional yields a temporary string, whose life the const reference extends to the end
  // of the function.
  const std::string& coding =
      r.headers.count("content-encoding") ? r.headers.at("content-encoding") : std::string();
  if (coding.empty()) return r.body;
  std::string out(1 << 20, '\0');
  // Brotli reads n as the room available and writes the decoded size back. libdeflate just writes
  // it, and without the pointer would demand output that fills the buffer exactly.
  size_t n = out.size();
  if (coding == "gzip") {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    auto rc =
        libdeflate_gzip_decompress(d, r.body.data(), r.body.size(), out.data(), out.size(), &n);
    libdeflate_free_decompressor(d);
    EXPECT_EQ(rc, LIBDEFLATE_SUCCESS);
  } else {
    EXPECT_EQ(coding, "br");
    EXPECT_EQ(
        BrotliDecoderDecompress(r.body.size(), reinterpret_cast<const uint8_t*>(r.body.data()), &n,
                                reinterpret_cast<uint8_t*>(out.data())),
        BROTLI_DECODER_RESULT_SUCCESS);
  }
  out.resize(n);
  return out;
}

TEST(ServerEncodingTest, CodingsValidatorsAndNotModified) {
  CosEmulator emulator(kObjects);
  config::Config cfg = emulator.Config();
  auto engine = refreshedEngine(cfg);
  ASSERT_NE(engine, nullptr);
  RunningServer server(*engine, cfg);

  const HttpResponse plain = Get(server.URL("/docs/"));
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(plain.headers.count("content-encoding"), 0u);
  const std::string etag = plain.headers.at("etag");
  const std::string lastModified = plain.headers.at("last-modified");
  // A weak tag claims equal meaning, not equal bytes, which is what lets the plain, gzip and br
  // bodies share it further down.
  EXPECT_EQ(etag.substr(0, 3), "W/\"");
  EXPECT_EQ(plain.headers.at("cache-control"), "no-cache");
  // The same URL can answer as HTML or JSON and in several codings, so caches must tell requests
  // apart by both headers.
  EXPECT_EQ(plain.headers.at("vary"), "Accept-Encoding, Accept");
  EXPECT_TRUE(lastModified.ends_with(" GMT")) << lastModified;

  // With br and gzip both acceptable, br wins. q=0 rules a coding out, so refusing both leaves the
  // plain body, and a lone * leaves the choice to the server, which takes br.
  const struct {
    const char* acceptEncoding;
    const char* coding;  // "" for none
  } cases[] = {
      {"gzip, deflate, br", "br"}, {"gzip", "gzip"}, {"br;q=0, gzip", "gzip"}, {"identity", ""},
      {"br;q=0, gzip;q=0", ""},    {"*", "br"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.acceptEncoding);
    HttpResponse r =
        Get(server.URL("/docs/"), {std::string("Accept-Encoding: ") + c.acceptEncoding});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.count("content-encoding") ? r.headers.at("content-encoding") : "",
              c.coding);
    EXPECT_EQ(r.headers.at("content-length"), std::to_string(r.body.size()));
    EXPECT_EQ(r.headers.at("etag"), etag) << "one tag for every coding";
    EXPECT_EQ(decode(r), plain.body);
  }

  // If-None-Match outranks If-Modified-Since: with a foreign tag and the matching date the answer
  // is 200, though the date alone gives 304. A list matches if one tag in it does, and a date that
  // cannot be parsed is ignored.
  const struct {
    std::vector<std::string> headers;
    long status;
  } conditional[] = {
      {{"If-None-Match: " + etag}, 304},
      {{"If-None-Match: \"other\", " + etag}, 304},
      {{"If-None-Match: *"}, 304},
      {{"If-None-Match: W/\"other\""}, 200},
      {{"If-Modified-Since: " + lastModified}, 304},
      {{"If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT"}, 200},
      {{"If-None-Match: W/\"other\"", "If-Modified-Since: " + lastModified}, 200},
      {{"If-Modified-Since: garbage"}, 200},
  };
  for (const auto& c : conditional) {
    SCOPED_TRACE(c.headers[0]);
    HttpResponse r = Get(server.URL("/docs/"), c.headers);
    ASSERT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers.at("etag"), etag);
    EXPECT_EQ(r.headers.at("last-modified"), lastModified);
    EXPECT_EQ(r.headers.at("cache-control"), "no-cache");
    EXPECT_EQ(r.headers.at("vary"), "Accept-Encoding, Accept");
    if (c.status == 304) {
      EXPECT_EQ(r.body, "");
      EXPECT_EQ(r.headers.count("content-length"), 0u);
    }
  }

  // Other answers stay as they were.
  HttpResponse missing = Get(server.URL("/missing/"), {"Accept-Encoding: br", "If-None-Match: *"});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_EQ(missing.headers.count("etag") + missing.headers.count("vary"), 0u);
}

TEST(ServerEncodingTest, JsonListingByQueryOrAccept) {
  CosEmulator emulator(kObjects);
  config::Config cfg = emulator.Config();
  cfg.Prefix = "";
  auto engine = refreshedEngine(cfg);
  ASSERT_NE(engine, nullptr);
  RunningServer server(*engine, cfg);

  const HttpResponse byQuery = Get(server.URL("/docs/?format=json"));
  ASSERT_EQ(byQuery.status, 200);
  EXPECT_EQ(byQuery.headers.at("content-type"), "application/json; charset=utf-8");
  const std::string& json = byQuery.body;
  EXPECT_TRUE(json.starts_with("{\"path\": \"/docs/\", \"bucket\": \"" + cfg.Bucket + "\""))
      << json;
  // The folder's path keeps its blank while url has it as %20; files and bytes count what lies
  // below, here the single 1-byte x.txt.
  EXPECT_NE(json.find("{\"name\": \"a b\", \"path\": \"/docs/a b/\", \"url\": \"/docs/a%20b/\", "
                      "\"files\": 1, \"bytes\": 1}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"name\": \"readme.md\", \"key\": \"docs/readme.md\", \"size\": 120, "
                      "\"last_modified\": \"2024-03-05T01:07:02Z\", \"url\": \""),
            std::string::npos)
      << json;

  const HttpResponse byAccept =
      Get(server.URL("/docs/"), {"Accept: application/json", "Accept-Encoding: gzip"});
  ASSERT_EQ(byAccept.status, 200);
  EXPECT_EQ(byAccept.headers.at("content-encoding"), "gzip");
  EXPECT_EQ(decode(byAccept), json);
  // Page and JSON share this URL, so a common tag could let a 304 confirm the wrong format.
  EXPECT_NE(byAccept.headers.at("etag"), Get(server.URL("/docs/")).headers.at("etag"));
  EXPECT_EQ(Get(server.URL("/docs/?format=json"), {"If-None-Match: " + byQuery.headers.at("etag")})
                .status,
            304);
  // A browser's Accept gets the page; the same redirects and 404 as the page.
  EXPECT_EQ(Get(server.URL("/docs/"), {"Accept: text/html,*/*;q=0.8"}).headers.at("content-type"),
            "text/html; charset=utf-8");
  // Get reports the redirect itself instead of following it, so the missing slash shows as 308.
  EXPECT_EQ(Get(server.URL("/docs?format=json")).status, 308);
  EXPECT_EQ(Get(server.URL("/nope/?format=json")).status, 404);
}

}  // namespace
}  // namespace tarnwick::webserver
