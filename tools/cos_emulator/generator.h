// Deterministic synthetic buckets for tests, the demo and benchmarks.
//
// Thread safety: pure function of its arguments.
#pragma once

#include <cstdint>
#include <string_view>

#include "cos_emulator/bucket.h"
#include "utils/error.h"

namespace tarnwick::cos_emulator {

// Adds `count` objects of the named shape; the same arguments always give the same objects:
//   flat   every key at the top level ("object-0000042-sunset.dat")
//   deep   eight levels of four directories each, sixteen files per leaf directory
//   mixed  a realistic bucket: wide photo and backup folders, deep project and dataset trees,
//          keys about 60 bytes long, some with blanks and Chinese text
// Sizes and last-modified times are derived from the object's index.
Status Generate(uint64_t count, std::string_view shape, Bucket& bucket);

}  // namespace tarnwick::cos_emulator
