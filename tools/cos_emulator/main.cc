// cos_emulator: a local COS-compatible server (GET Bucket listing with prefix, marker, max-keys and
// delimiter; object downloads) for tests, the demo and benchmarks.
//
// Flags (each also accepted as --flag=value):
//   --port N                 listen port, 0 picks a free one (default 9000)
//   --address A              listen address (default 127.0.0.1)
//   --bucket NAME            bucket name with its APPID (default examplebucket-1250000000)
//   --region R               x-cos-bucket-region of listings (default ap-guangzhou)
//   --secret-id ID           accepted SecretId (default AKIDTarnwickTestSecretId0000000000000)
//   --secret-key KEY         accepted SecretKey (default TarnwickTestSecretKey0000000000000)
//   --no-auth                do not check listing signatures
//   --private-objects        object GETs need a pre-signed query (q-signature ...); otherwise a
//                            signed object link is checked and an unsigned one is served
//   --objects FILE           objects, one per line: key<TAB>size[<TAB>last-modified]
//   --generate N             add N generated objects ...
//   --shape S                ... of shape flat, deep or mixed (default mixed)
//   --threads N              I/O threads (default 2)
// Fault switches; listing requests are numbered from 1 across all connections, counting those
// that pass the signature check:
//   --fail-page K            listing request K answers --fail-status (default 500) with <Error>
//   --fail-status S
//   --transient-failures N   listing requests 1..N answer 503 SlowDown (odd) / 500 InternalError
//   --page-delay-ms MS       wait MS before every listing answer (a timer: nothing blocks), in
//                            place of the real service's round trip
//   --omit-next-marker       truncated pages carry no NextMarker
//   --close-mid-answer K     listing request K: headers and half the body, then the socket closes
//
// When ready it prints exactly one line to stdout: "cos_emulator listening on <address>:<port>".
// Every request logs one line to stderr, e.g.
//   GET / prefix=photos/ marker=a max-keys=1000 -> 200 keys=1000 truncated
//   GET / delimiter=/ max-keys=1000 -> 200 keys=12 prefixes=3
//   GET / max-keys=1000 -> 403 SignatureDoesNotMatch
//   GET /photos/a.jpg -> 200 bytes=1234
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cos_emulator/bucket.h"
#include "cos_emulator/generator.h"
#include "cos_emulator/handler.h"
#include "cos_emulator/options.h"
#include "cos_emulator/server.h"

namespace tarnwick::cos_emulator {
namespace {

[[noreturn]] void usage(std::string_view problem) {
  fmt::print(stderr, "cos_emulator: {}\nsee the comment at the top of main.cc for the flags\n",
             problem);
  std::exit(2);
}

uint64_t number(std::string_view flag, const std::string& text, uint64_t max) {
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-' || value > max) {
    usage(fmt::format("{}: invalid number \"{}\"", flag, text));
  }
  return value;
}

Options parseFlags(int argc, char** argv) {
  Options o;
  const std::map<std::string_view, std::function<void()>> switches = {
      {"--no-auth", [&] { o.check_signatures = false; }},
      {"--omit-next-marker", [&] { o.omit_next_marker = true; }},
      {"--private-objects", [&] { o.private_objects = true; }},
  };
  using Setter = std::function<void(std::string_view flag, const std::string& value)>;
  const std::map<std::string_view, Setter> valued = {
      {"--port", [&](auto f, auto& v) { o.port = static_cast<uint16_t>(number(f, v, 65535)); }},
      {"--address", [&](auto, auto& v) { o.address = v; }},
      {"--bucket", [&](auto, auto& v) { o.bucket = v; }},
      {"--region", [&](auto, auto& v) { o.region = v; }},
      {"--secret-id", [&](auto, auto& v) { o.credentials.secret_id = v; }},
      {"--secret-key", [&](auto, auto& v) { o.credentials.secret_key = v; }},
      {"--objects", [&](auto, auto& v) { o.objects_file = v; }},
      {"--generate", [&](auto f, auto& v) { o.generate = number(f, v, 100'000'000); }},
      {"--shape", [&](auto, auto& v) { o.shape = v; }},
      {"--threads", [&](auto f, auto& v) { o.threads = static_cast<int>(number(f, v, 64)); }},
      {"--fail-page", [&](auto f, auto& v) { o.fail_request = number(f, v, UINT64_MAX); }},
      {"--fail-status",
       [&](auto f, auto& v) { o.fail_status = static_cast<int>(number(f, v, 599)); }},
      {"--transient-failures",
       [&](auto f, auto& v) { o.transient_failures = number(f, v, UINT64_MAX); }},
      {"--page-delay-ms",
       [&](auto f, auto& v) { o.page_delay_ms = static_cast<int>(number(f, v, 3'600'000)); }},
      {"--close-mid-answer",
       [&](auto f, auto& v) { o.close_mid_answer = number(f, v, UINT64_MAX); }},
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::optional<std::string> value;
    if (size_t eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    }
    if (auto it = switches.find(arg); it != switches.end() && !value) {
      it->second();
      continue;
    }
    auto it = valued.find(arg);
    if (it == valued.end()) usage(fmt::format("unknown flag {}", argv[i]));
    if (!value) {
      if (i + 1 >= argc) usage(fmt::format("{} needs a value", arg));
      value = argv[++i];
    }
    it->second(arg, *value);
  }
  if (o.threads < 1) o.threads = 1;
  if (o.fail_status < 100) usage("--fail-status must be an HTTP status");
  return o;
}

int run(int argc, char** argv) {
  Options options = parseFlags(argc, argv);
  Bucket bucket;
  if (!options.objects_file.empty()) {
    if (auto status = LoadObjectsFile(options.objects_file, bucket); !status.ok()) {
      fmt::print(stderr, "cos_emulator: {}\n", status.error().message());
      return 1;
    }
  }
  if (auto status = Generate(options.generate, options.shape, bucket); !status.ok()) {
    usage(status.error().message());
  }
  bucket.Seal();
  fmt::print(stderr, "cos_emulator: bucket {} with {} objects\n", options.bucket, bucket.size());

  Handler handler(options, bucket);
  auto status = Serve(options.address, options.port, options.threads, handler, options.region,
                      [&](uint16_t port) {
                        fmt::print("cos_emulator listening on {}:{}\n", options.address, port);
                        std::fflush(stdout);
                      });
  if (!status.ok()) {
    fmt::print(stderr, "cos_emulator: {}\n", status.error().message());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace tarnwick::cos_emulator

int main(int argc, char** argv) { return tarnwick::cos_emulator::run(argc, argv); }
