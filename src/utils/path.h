// Lexical path handling: joining elements with "/" and cleaning the result (repeated slashes
// collapsed, empty and "." elements dropped, ".." resolved against the element before it, never
// above the root of a rooted path). Nothing here touches the file system.
//
// Thread safety: pure functions.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tarnwick::utils {

// The shortest lexically equivalent path: "a//b/./c/.." -> "a/b", "/../x" -> "/x", "" -> ".".
std::string CleanPath(std::string_view path);

// The non-empty elements joined by "/" and cleaned; "" when every element is empty.
std::string JoinPath(std::initializer_list<std::string_view> elements);

// Everything but the last element, cleaned: "/a/b/c.log" -> "/a/b", "c.log" -> ".".
std::string DirName(std::string_view path);

}  // namespace tarnwick::utils
