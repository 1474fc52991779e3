// Display helpers: human-readable sizes, browse addresses, and splitting keys into names.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::utils {

inline constexpr int64_t SizeUnit = 1024;

// "%d B" below 1024, otherwise one decimal and a unit letter K, M, G, T, P, E ("1.2 KB").
std::string FormatSize(int64_t bytes);

// The listen address as a URL to open: trimmed, blank -> 127.0.0.1:8888, ":port" and "0.0.0.0"
// -> 127.0.0.1, "http://" added unless a scheme is there.
std::string FormatWebAddress(std::string_view address);

// The non-empty strings of `parts`, in order.
std::vector<std::string> FilterEmptyStrings(const std::vector<std::string>& parts);

}  // namespace tarnwick::utils
