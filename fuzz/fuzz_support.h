// Shared pieces of the fuzz targets: the entry point's declaration, a check that stops the run
// with a message, and the splitting of one input into several fields.
//
// Each target defines LLVMFuzzerTestOneInput. Built with clang and -fsanitize=fuzzer it is driven
// by libFuzzer; built as a plain program it is linked with replay_main.cc, which feeds it every
// file of the corpus directories named on its command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Aborts with the failed condition and its place, so that libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace tarnwick::fuzz {

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The input cut at each NUL byte into at most `max_fields` fields (the last takes the rest, NULs
// included). Missing fields are empty, so the result always has `max_fields` entries.
inline std::vector<std::string_view> SplitFields(std::string_view input, size_t max_fields) {
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < max_fields) {
    size_t nul = input.find('\0');
    if (nul == std::string_view::npos) break;
    fields.push_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }
  fields.push_back(input);
  while (fields.size() < max_fields) fields.emplace_back();
  return fields;
}

// Sends the program's own console lines (warnings of the code under test) to /dev/null so that
// they do not drown the fuzzer's reports, which go to standard error.
void SilenceStandardOutput();

}  // namespace tarnwick::fuzz
