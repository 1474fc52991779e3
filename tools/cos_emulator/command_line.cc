/*
 * Turns the arguments into an Options value, or ends the process with the help text or a usage
 * error. Two tables of flags, one for the server and one for faults, drive both jobs:
 * ParseCommandLine joins them and calls the setter of each flag it meets, while printHelp prints
 * their names and meanings. The setters write straight into the Options object the tables were
 * built for. Limits that a single upper bound cannot express are applied after the last argument.
 */
#include "cos_emulator/command_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cos_emulator/generator.h"
#include "utils/integer_text.h"

namespace tarnwick::cos_emulator {
namespace {

// One flag: how --help shows it and what it sets. The help text is made from the same table the
// parser reads, so that it names every flag there is.
struct Flag {
  // Compared exactly with the argument, dashes included, after any "=value" has been cut off.
  std::string_view name;
  // The parser relies on this too: an empty placeholder makes it refuse a value, any other text
  // makes it demand one.
  std::string_view value;  // the value's placeholder in the help; empty for a switch
  std::string meaning;     // lines after the first are indented below it
  // Holds a reference to the Options given to serverFlags or faultFlags, so a table must not be
  // used after that object is gone.
  std::function<void(std::string_view flag, const std::string& value)> set;
};

uint64_t number(std::string_view flag, const std::string& text, uint64_t max) {
  const std::optional<uint64_t> value =
      utils::ParseInteger<uint64_t>(text, {.signs = utils::Signs::kNone, .max = max});
  // UsageError does not return, so the value is present on the next line. The limit passed as max
  // is also what makes the callers' narrowing casts fit, such as 65535 for the uint16_t port.
  if (!value) UsageError(fmt::format("{}: invalid number \"{}\"", flag, text));
  return *value;
}

// A new entry here reaches both the parser and the help with no further change. Setters run in
// command-line order, so for a flag that is repeated the last value stays.
std::vector<Flag> serverFlags(Options& o) {
  return {
      {"--port", "N", "listen port, 0 picks a free one (default 9000)",
       [&](auto f, auto& v) { o.port = static_cast<uint16_t>(number(f, v, 65535)); }},
      {"--address", "A", "listen address (default 127.0.0.1)",
       [&](auto, auto& v) { o.address = v; }},
      {"--bucket", "NAME", "bucket name with its APPID (default examplebucket-1250000000)",
       [&](auto, auto& v) { o.bucket = v; }},
      {"--region", "R", "x-cos-bucket-region of listings (default ap-guangzhou)",
       [&](auto, auto& v) { o.region = v; }},
      {"--secret-id", "ID", "accepted SecretId (default AKIDTarnwickTestSecretId0000000000000)",
       [&](auto, auto& v) { o.credentials.secret_id = v; }},
      {"--secret-key", "KEY", "accepted SecretKey (default TarnwickTestSecretKey0000000000000)",
       [&](auto, auto& v) { o.credentials.secret_key = v; }},
      {"--no-auth", "", "do not check listing signatures",
       [&](auto, auto&) { o.check_signatures = false; }},
      {"--private-objects", "",
       "object GETs need a pre-signed query (q-signature ...); otherwise a\n"
       "signed object link is checked and an unsigned one is served",
       [&](auto, auto&) { o.private_objects = true; }},
      {"--objects", "FILE", "objects, one per line: key<TAB>size[<TAB>last-modified]",
       [&](auto, auto& v) { o.objects_file = v; }},
      {"--generate", "N", "add N generated objects (at most 100000000) ...",
       [&](auto f, auto& v) { o.generate = number(f, v, 100'000'000); }},
      {"--shape", "S", "... of shape S, one of those below (default mixed)",
       [&](auto, auto& v) { o.shape = v; }},
      {"--threads", "N", "I/O threads (default 2)",
       [&](auto f, auto& v) { o.threads = static_cast<int>(number(f, v, 64)); }},
  };
}

// Kept apart from the server flags so that the help can print them under a heading of their own;
// the parser treats both alike.
std::vector<Flag> faultFlags(Options& o) {
  return {
      {"--fail-page", "K", "listing request K answers --fail-status with <Error>",
       [&](auto f, auto& v) { o.fail_request = number(f, v, UINT64_MAX); }},
      {"--fail-status", "S", "the status of --fail-page (default 500)",
       [&](auto f, auto& v) { o.fail_status = static_cast<int>(number(f, v, 599)); }},
      {"--transient-failures", "N",
       "listing requests 1..N answer 503 SlowDown (odd) / 500 InternalError (even)",
       [&](auto f, auto& v) { o.transient_failures = number(f, v, UINT64_MAX); }},
      {"--page-delay-ms", "MS",
       "wait MS before every listing answer (a timer: nothing blocks), in\n"
       "place of the real service's round trip",
       [&](auto f, auto& v) { o.page_delay_ms = static_cast<int>(number(f, v, 3'600'000)); }},
      {"--omit-next-marker", "", "truncated pages carry no NextMarker",
       [&](auto, auto&) { o.omit_next_marker = true; }},
      {"--close-mid-answer", "K",
       "listing request K: headers and half the body, then the socket closes",
       [&](auto f, auto& v) { o.close_mid_answer = number(f, v, UINT64_MAX); }},
  };
}

// The control requests (control.h): how the help shows them.
struct ControlRequest {
  std::string_view head;
  std::string_view meaning;
};

// Text for the help and nothing more. The requests are parsed in control.cc, so a change to their
// parameters or answers there has to be repeated here by hand.
constexpr ControlRequest kControlRequests[] = {
    {"PUT /_emulator/objects?key=K&size=N[&last_modified=T]",
     "add or replace K (percent-encoded): 204. T is RFC 3339; without it the\n"
     "emulator's clock in whole seconds, later than the replaced object's"},
    {"DELETE /_emulator/objects?key=K", "remove K: 204, or 404 when it is not listed"},
    {"POST /_emulator/objects",
     "a body of lines \"PUT<TAB>key<TAB>size[<TAB>T]\" and \"DELETE<TAB>key\"\n"
     "(raw keys, as in --objects), made together: a listing sees all or none.\n"
     "204, or 400 naming a bad line with nothing changed"},
};

// A flag's line of the help: its name and value, then its meaning from this column on.
constexpr size_t kMeaningColumn = 27;

void appendEntry(std::string& out, std::string_view head, std::string_view meaning) {
  const std::string indent = "\n" + std::string(kMeaningColumn, ' ');
  // Two blanks, the head padded to 24 and one blank add up to column 27. "--port N" has 8
  // characters and gets 16 blanks of padding, while "DELETE /_emulator/objects?key=K" has 31 and
  // overruns the column.
  fmt::format_to(std::back_inserter(out), "  {:<{}} ", head, kMeaningColumn - 3);
  // A head too long for its column has the meaning on the lines below it.
  if (head.size() > kMeaningColumn - 3) out.replace(out.size() - 1, 1, indent);
  // Puts the indent after each line break inside the meaning, so the table entries carry plain
  // "\n" without blanks of their own.
  for (size_t end; (end = meaning.find('\n')) != std::string_view::npos;) {
    out += meaning.substr(0, end);
    out += indent;
    meaning.remove_prefix(end + 1);
  }
  out += meaning;
  out += '\n';
}

void appendFlags(std::string& out, const std::vector<Flag>& flags) {
  for (const Flag& flag : flags) {
    // For a switch the value is empty, so its head ends in a blank, which counts toward the column
    // width.
    appendEntry(out, fmt::format("{} {}", flag.name, flag.value), flag.meaning);
  }
}

[[noreturn]] void printHelp() {
  // The tables need an Options to bind to. No setter is called here, so this one just has to live
  // until the text is built.
  Options scratch;
  std::string text =
      "Usage: cos_emulator [FLAG...]\n"
      "A local COS-compatible server for tests, the demo and benchmarks: GET Bucket listings with\n"
      "prefix, marker, max-keys and delimiter, object downloads, and control requests that change\n"
      "the bucket while it serves (below). A flag's value may also follow an equals sign\n"
      "(--port=0).\n\n";
  appendFlags(text, serverFlags(scratch));
  appendEntry(text, "-h, --help", "print this text and exit");
  text += "\nShapes of generated objects (--shape):\n";
  for (const ShapeInfo& shape : Shapes()) {
    fmt::format_to(std::back_inserter(text), "  {:<10} {}\n", shape.name, shape.keys);
  }
  text += "\n";
  text +=
      "Fault switches; listing requests are numbered from 1 across all connections, counting\n"
      "those that pass the signature check:\n";
  appendFlags(text, faultFlags(scratch));
  text +=
      "\nControl requests change the bucket while it is served, for tests and benchmarks of\n"
      "changes. They need no signature and are logged as other requests are, but they are not\n"
      "listing requests (the fault switches do not count them); a GET of the path is a\n"
      "download:\n";
  for (const ControlRequest& request : kControlRequests) {
    appendEntry(text, request.head, request.meaning);
  }
  text +=
      "\nWhen ready it prints exactly one line to stdout: \"cos_emulator listening on "
      "<address>:<port>\".\n"
      "Every request logs one line to stderr, e.g.\n"
      "  GET / prefix=photos/ marker=a max-keys=1000 -> 200 keys=1000 truncated\n"
      "  GET / delimiter=/ max-keys=1000 -> 200 keys=12 prefixes=3\n"
      "  GET / max-keys=1000 -> 403 SignatureDoesNotMatch\n"
      "  GET /photos/a.jpg -> 200 bytes=1234\n"
      "  PUT /_emulator/objects key=photos/c.jpg size=5 -> 204\n"
      "  POST /_emulator/objects -> 204 put=2 removed=1 absent=0\n";
  fmt::print("{}", text);
  std::fflush(stdout);
  std::exit(0);
}

}  // namespace

// Callers count on this never returning: ParseCommandLine, for one, uses the flag it looked up
// right after reporting an unknown one, with no else branch.
void UsageError(std::string_view problem) {
  fmt::print(stderr, "cos_emulator: {}\nrun cos_emulator --help for the flags\n", problem);
  std::exit(2);
}

Options ParseCommandLine(int argc, char** argv) {
  Options o;
  std::vector<Flag> flags = serverFlags(o);
  std::vector<Flag> faults = faultFlags(o);
  // The setters keep their reference to o when moved, so the joined table still fills the same
  // object.
  flags.insert(flags.end(), std::make_move_iterator(faults.begin()),
               std::make_move_iterator(faults.end()));
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes effect where it stands: a usage error in an earlier argument wins, and later arguments
    // are not looked at. The test comes before the split, and the tables have no such entry, so
    // "--help=x" ends as an unknown flag.
    if (arg == "--help" || arg == "-h") printHelp();
    std::optional<std::string> value;
    // Splits at the first equals sign, so a value may contain more of them: "--secret-key=a=b"
    // sets "a=b". The value is copied out before arg is cut down to the name.
    if (size_t eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    }
    auto flag =
        std::find_if(flags.begin(), flags.end(), [&](const Flag& f) { return f.name == arg; });
    if (flag == flags.end()) UsageError(fmt::format("unknown flag {}", argv[i]));
    if (flag->value.empty()) {
      // Even an empty value counts, so "--no-auth=" is refused.
      if (value) UsageError(fmt::format("{} takes no value", arg));
    } else if (!value) {
      if (i + 1 >= argc) UsageError(fmt::format("{} needs a value", arg));
      // Takes the next argument whatever it looks like, and moving i keeps it from being read as a
      // flag. "--bucket=" already has a value, the empty one, and takes nothing.
      value = argv[++i];
    }
    flag->set(arg, value.value_or(""));
  }
  // number() checks no lower limit. Zero threads is raised to 1 quietly, which leaves the range
  // 1..64.
  if (o.threads < 1) o.threads = 1;
  // With the upper limit of 599 from the table this leaves 100..599. It stands after the loop, so
  // it looks at the last --fail-status given.
  if (o.fail_status < 100) UsageError("--fail-status must be an HTTP status");
  return o;
}

}  // namespace tarnwick::cos_emulator
