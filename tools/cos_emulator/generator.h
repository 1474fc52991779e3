// Deterministic synthetic buckets for tests, the demo and benchmarks.
//
// Thread safety: pure functions of their arguments.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "cos_emulator/bucket.h"
#include "utils/error.h"

namespace tarnwick::cos_emulator {

// A shape of generated bucket: its name and what its keys look like, in one line.
struct ShapeInfo {
  std::string_view name;
  std::string_view keys;
};

// Every shape, in the order --help names them.
std::vector<ShapeInfo> Shapes();

// Adds `count` objects of the named shape (one of Shapes()); the same arguments always give the
// same objects, with unique keys that are valid UTF-8 and never end in "/". Sizes and
// last-modified times are derived from the object's index (a log's time from its name).
// An unknown shape fails, naming every shape.
Status Generate(uint64_t count, std::string_view shape, Bucket& bucket);

}  // namespace tarnwick::cos_emulator
