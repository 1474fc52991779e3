// The emulator's generated shapes that stand for real buckets, listed over HTTP by the COS client
// as tarnwick lists them; and the emulator's command line: --help and usage errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/cos/client.h"
#include "support/cos_emulator.h"
#include "support/process.h"
#include "utils/context.h"
#include "utils/utf8.h"

namespace tarnwick::testing {
namespace {

// The emulator caps a page at 1000 keys, so listing this many takes at least three pages. The
// shares checked below follow from it: a tenth of the keys is 300.
constexpr size_t kObjects = 3000;

// Every object of a generated bucket of `shape`, in listing order.
std::vector<core::FileInfo> listShape(const std::string& shape) {
  // Each call starts an emulator of its own and hands it no objects, so the keys come from
  // --generate alone. Listing a shape twice therefore compares two separate runs of the generator.
  CosEmulator emulator(std::vector<EmulatorObject>{},
                       {"--generate", std::to_string(kObjects), "--shape", shape});
  auto client = core::NewCosClient(emulator.Config());
  if (!client.ok()) {
    // ASSERT macros need a void function, so the failure is recorded here and the empty result
    // makes the caller's check of the count stop the test.
    ADD_FAILURE() << client.error().message();
    return {};
  }
  auto files = (*client)->ListAllFiles(utils::Context::WithTimeout(std::chrono::seconds(60)), "");
  if (!files.ok()) {
    ADD_FAILURE() << shape << ": " << files.error().message();
    return {};
  }
  return *files;
}

// The UTF-8 lengths in bytes of the characters in `key`: "a照" gives {1, 3}, an empty key gives the
// empty set. The test asserts valid UTF-8 before any shape's check calls this.
std::set<size_t> characterSizes(std::string_view key) {
  std::set<size_t> sizes;
  while (!key.empty()) {
    size_t size = utils::DecodeRune(key).size;
    sizes.insert(size);
    key.remove_prefix(size);
  }
  return sizes;
}

// Upper case is refused. Empty text passes, so callers check the length themselves.
bool isLowerHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

size_t countIf(const std::vector<std::string>& keys,
               const std::function<bool(const std::string&)>& take) {
  return static_cast<size_t>(std::count_if(keys.begin(), keys.end(), take));
}

// A random UUID as RFC 9562 writes version 4: 8-4-4-4-12 hex digits, "4" and the variant fixed.
bool isUuidV4(std::string_view text) {
  // Comes first because the fixed indexes below, up to 23, need the full length.
  if (text.size() != 36) return false;
  for (size_t dash : {8, 13, 18, 23}) {
    if (text[dash] != '-') return false;
  }
  std::string digits;
  for (char c : text) {
    if (c != '-') digits += c;
  }
  // Index 14 opens the third group and index 19 the fourth. The variant bits are binary 10, which
  // leaves 8, 9, a or b as that digit.
  return isLowerHex(digits) && text[14] == '4' &&
         std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

// True when `text` holds `word` after a blank and before a blank or a comma.
bool namesWord(const std::string& text, const std::string& word) {
  // A hit that is only the start of a longer word, as "--port" in "--ports", does not end the
  // search; it resumes one character further on.
  for (size_t at = text.find(" " + word); at != std::string::npos;
       at = text.find(" " + word, at + 1)) {
    // The extra 1 steps over the blank that was searched for with the word. The index is at most
    // text.size(), where a const string yields '\0'.
    char next = text[at + 1 + word.size()];  // a help text ends in a newline
    if (next == ' ' || next == ',') return true;
  }
  return false;
}

// An ASSERT inside `check` leaves only the lambda: the test still goes on to its second listing of
// the shape. The checks may index and use front() and back(), as the test has asserted the object
// count before.
struct ShapeCase {
  const char* shape;
  // Checks the keys (in listing order) and objects for what sets the shape apart.
  std::function<void(const std::vector<std::string>& keys,
                     const std::vector<core::FileInfo>& objects)>
      check;
};

// The shapes flat, deep and mixed are listed page by page in cos_emulator_test.cc.
const ShapeCase kShapeCases[] = {
    {"hashed",
     [](const auto& keys, const auto&) {
       for (const std::string& key : keys) {
         ASSERT_EQ(key.find('/'), std::string::npos) << key;
         // Requires something after the dot at index 32 and keeps both the substr and key[32]
         // below in range.
         ASSERT_GT(key.size(), 33u) << key;
         EXPECT_TRUE(isLowerHex(key.substr(0, 32)) && key[32] == '.') << key;
       }
     }},
    {"uuid",
     [](const auto& keys, const auto&) {
       const std::string folder = "uploads/";
       size_t uploads = countIf(keys, [&](const std::string& key) {
         // The prefix test must come first, since substr throws when it starts beyond the end of
         // the key. A piece shorter than 36 bytes is refused by isUuidV4.
         return key.starts_with(folder) && key.ends_with(".bin") &&
                isUuidV4(std::string_view(key).substr(folder.size(), 36));
       });
       // Of 3000 keys at least 2970 must be uploads and at least one must not be.
       EXPECT_GE(uploads, keys.size() * 99 / 100);
       EXPECT_LT(uploads, keys.size()) << "a few objects lie outside the one huge folder";
     }},
    {"logs",
     [](const auto& keys, const auto& objects) {
       // logs/app/2023-01-01T00:00:01Z-web-15-00000000.log.gz: one folder, named by the time
       // the log starts, so that the listing order is the order they were written (the sequence
       // number at the end counts up) and each was uploaded after its start.
       const std::string folder = "logs/app/";
       for (size_t i = 0; i < keys.size(); ++i) {
         const std::string& key = keys[i];
         ASSERT_TRUE(key.starts_with(folder)) << key;
         ASSERT_EQ(key.find('/', folder.size()), std::string::npos) << key;
         // 20 bytes of time, as in 2023-01-01T00:00:01Z, and 15 for the sequence number with
         // ".log.gz". Shorter keys would put the substr calls below out of range.
         ASSERT_GE(key.size(), folder.size() + 20 + 15) << key;
         std::string name_time = key.substr(folder.size(), 20);
         EXPECT_EQ(name_time[10], 'T') << key;
         EXPECT_EQ(name_time[19], 'Z') << key;
         // Both times have fixed-width fields from year to second, so comparing text compares
         // time. Cutting at 19 drops fractions and the zone, so the upload must fall in a later
         // second than the start.
         EXPECT_GT(objects[i].LastModified.substr(0, 19), name_time.substr(0, 19)) << key;
         // The last 15 bytes are 8 digits and the 7 of ".log.gz". The key at index 12 must carry
         // 00000012.
         std::string sequence = key.substr(key.size() - 15, 8);
         EXPECT_EQ(sequence, fmt::format("{:08}", i)) << key;
       }
     }},
    {"prefixed",
     [](const auto& keys, const auto&) {
       // In byte order the first and the last key share the prefix every key shares.
       const std::string &first = keys.front(), &last = keys.back();
       // Given both ends, mismatch stops at the shorter key: "ab/1" and "ab/72" share 3 bytes.
       size_t shared = std::mismatch(first.begin(), first.end(), last.begin(), last.end()).first -
                       first.begin();
       EXPECT_GE(shared, 40u) << first << " / " << last;
       std::set<std::string> folders;
       // The folder is everything before the last '/', so x/y/1.gz and x/y/2.gz count once.
       for (const std::string& key : keys) folders.insert(key.substr(0, key.rfind('/')));
       EXPECT_GE(folders.size(), 100u) << "partitions below the shared prefix";
     }},
    {"multibyte",
     [](const auto& keys, const auto&) {
       std::set<size_t> sizes;
       size_t top_level_text = 0, foldered_text = 0, ascii = 0;
       for (const std::string& key : keys) {
         std::set<size_t> in_key = characterSizes(key);
         sizes.insert(in_key.begin(), in_key.end());
         bool plain = in_key == std::set<size_t>{1};
         ascii += plain;
         // The conditional yields one of the two counters itself, and += 1 then raises it.
         if (!plain) (key.find('/') == std::string::npos ? top_level_text : foldered_text) += 1;
       }
       // Taken over the whole bucket: each UTF-8 length has to occur in some key, not all in one.
       EXPECT_EQ(sizes, (std::set<size_t>{1, 2, 3, 4}));
       EXPECT_GT(top_level_text, keys.size() / 10);
       EXPECT_GT(foldered_text, keys.size() / 10);
       EXPECT_GT(ascii, 0u);
     }},
};

TEST(CosEmulatorShapesTest, ShapesListEveryKeyOnceWithTheirCharacter) {
  for (const ShapeCase& c : kShapeCases) {
    SCOPED_TRACE(c.shape);
    const std::vector<core::FileInfo> objects = listShape(c.shape);
    // Also ends the test when listShape failed and returned nothing, before a check calls front()
    // on an empty list.
    ASSERT_EQ(objects.size(), kObjects) << "a key lost, repeated or ending in \"/\"";
    std::vector<std::string> keys;
    for (const core::FileInfo& object : objects) {
      keys.push_back(object.Key);
      ASSERT_TRUE(utils::IsValidUtf8(object.Key)) << object.Key;
      ASSERT_EQ(object.Key.find('\0'), std::string::npos) << object.Key;
    }
    // With greater_equal a repeated key counts as a fault just like a descending one. std::string
    // compares char as unsigned, so multibyte keys are held to byte order as well.
    EXPECT_TRUE(std::adjacent_find(keys.begin(), keys.end(), std::greater_equal<>()) == keys.end())
        << "keys not strictly ascending in byte order";
    c.check(keys, objects);

    // Generated keys, sizes and times must be the same on every run, so none of them may depend on
    // the clock or an unseeded random source.
    const std::vector<core::FileInfo> again = listShape(c.shape);
    ASSERT_EQ(again.size(), objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
      ASSERT_EQ(again[i].Key, objects[i].Key);
      ASSERT_EQ(again[i].Size, objects[i].Size) << objects[i].Key;
      ASSERT_EQ(again[i].LastModified, objects[i].LastModified) << objects[i].Key;
    }
  }
}

TEST(CosEmulatorShapesTest, HelpNamesEveryFlagAndShape) {
  const std::string kNames =
      "--port --address --bucket --region --secret-id --secret-key --no-auth --private-objects "
      "--objects --generate --shape --threads --fail-page --fail-status --transient-failures "
      "--page-delay-ms --omit-next-marker --close-mid-answer --help -h "
      "flat deep mixed hashed uuid logs prefixed multibyte";
  RunResult help = RunProgram({COS_EMULATOR_BIN, "--help"});
  EXPECT_EQ(help.exit_code, 0) << help.err;
  EXPECT_EQ(help.err, "");
  std::istringstream names(kNames);
  for (std::string name; names >> name;) {
    EXPECT_TRUE(namesWord(help.out, name)) << name << " missing from:\n" << help.out;
  }
  // Help asked for after another flag must still print the same text and exit, not start serving.
  RunResult short_form = RunProgram({COS_EMULATOR_BIN, "--port", "0", "-h"});
  EXPECT_EQ(short_form.exit_code, 0);
  EXPECT_EQ(short_form.out, help.out);
}

TEST(CosEmulatorShapesTest, UsageErrorsExitTwoPointingAtHelp) {
  // Each problem is the exact message expected, including the quotes around a bad value.
  const struct {
    std::vector<std::string> flags;
    const char* problem;
  } cases[] = {
      {{"--bogus"}, "unknown flag --bogus"},
      {{"--port"}, "--port needs a value"},
      {{"--port", "http"}, "--port: invalid number \"http\""},
      {{"--no-auth=yes"}, "--no-auth takes no value"},
      {{"--shape", "spiral"},
       "unknown shape \"spiral\" (flat, deep, mixed, hashed, uuid, logs, prefixed, multibyte)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {COS_EMULATOR_BIN};
    argv.insert(argv.end(), c.flags.begin(), c.flags.end());
    RunResult run = RunProgram(argv);
    EXPECT_EQ(run.exit_code, 2) << c.problem;
    EXPECT_EQ(run.out, "") << c.problem;
    // Compared as a whole, so any further line on stderr fails the case.
    EXPECT_EQ(run.err,
              fmt::format("cos_emulator: {}\nrun cos_emulator --help for the flags\n", c.problem));
  }
}

}  // namespace
}  // namespace tarnwick::testing
