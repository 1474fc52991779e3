#include "config/users_file.h"

#include <fmt/format.h>

#include <unordered_map>

#include "utils/control_escape.h"
#include "utils/file_util.h"
#include "utils/trim.h"

namespace tarnwick::config {
namespace {

bool isBcryptChar(char c) {
  return c == '.' || c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9');
}

// "$2y$" / "$2b$" / "$2a$", a two-digit cost of 04-31, "$", 22 characters of salt and 31 of hash.
bool isBcryptHash(std::string_view hash) {
  constexpr size_t kLength = 60;
  if (hash.size() != kLength) return false;
  if (!hash.starts_with("$2") || (hash[2] != 'y' && hash[2] != 'b' && hash[2] != 'a') ||
      hash[3] != '$' || hash[6] != '$') {
    return false;
  }
  const char tens = hash[4];
  const char ones = hash[5];
  if (tens < '0' || tens > '3' || ones < '0' || ones > '9') return false;
  const int cost = (tens - '0') * 10 + (ones - '0');
  if (cost < 4 || cost > 31) return false;
  for (char c : hash.substr(7)) {
    if (!isBcryptChar(c)) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<UserHash>> ParseUsersFile(std::string_view text) {
  std::vector<UserHash> users;
  std::unordered_map<std::string_view, size_t> line_of;  // name -> line number
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (utils::IsBlank(line) || line.starts_with('#')) continue;

    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      return Error(fmt::format("第 {} 行: 应为 \"用户名:哈希\"", number));
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view hash = line.substr(colon + 1);
    if (name.empty()) return Error(fmt::format("第 {} 行: 用户名为空", number));
    if (utils::HasControls(name)) {
      return Error(fmt::format("第 {} 行: 用户名含有控制字符或无效的 UTF-8 文本", number));
    }
    if (!isBcryptHash(hash)) {
      return Error(
          fmt::format("第 {} 行: 不是 bcrypt 哈希（$2y$、$2b$ 或 $2a$，费用 04-31）", number));
    }
    if (auto [it, added] = line_of.emplace(name, number); !added) {
      return Error(fmt::format("第 {} 行: 用户名与第 {} 行重复", number, it->second));
    }
    users.push_back({std::string(name), std::string(hash)});
  }
  return users;
}

Result<std::vector<UserHash>> ReadUsersFile(const std::string& path) {
  Result<std::string> text = utils::ReadFile(path);
  if (!text.ok()) {
    if (text.error().IsNotFound()) {
      return Error(fmt::format("用户文件不存在: {}", utils::EscapeControls(path)),
                   ErrorKind::kNotFound);
    }
    return Wrap("无法读取用户文件", text.error());
  }
  Result<std::vector<UserHash>> users = ParseUsersFile(*text);
  if (!users.ok()) {
    return Error(
        fmt::format("用户文件 {} {}", utils::EscapeControls(path), users.error().message()));
  }
  return users;
}

}  // namespace tarnwick::config
