// The users file of [access]: htpasswd text of "name:hash" lines, bcrypt hashes only.
//
// Checking a password against a hash is left to libxcrypt where passwords arrive; here the file is
// read and each line's form checked, so that a broken file is refused at load rather than found
// out at a visitor's login. Messages name the line by its number, never its content: a line may
// hold a hash.
//
// Thread safety: pure functions (ReadUsersFile reads the file system).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace tarnwick::config {

struct UserHash {
  std::string Name;
  std::string Hash;

  bool operator==(const UserHash&) const = default;
};

// The users of htpasswd `text`, in file order. Lines end at "\n", a trailing "\r" is ignored; blank
// lines (white space only) and lines beginning with "#" are skipped. Every other line is a name
// (not empty, no control characters, valid UTF-8), ":" and a bcrypt hash: "$2y$", "$2b$" or "$2a$",
// a cost of two digits 04-31, "$" and 53 characters of "./A-Za-z0-9". Errors, as "第 N 行: ...":
// "应为 \"用户名:哈希\"" (no ":"), "用户名为空", "用户名含有控制字符或无效的 UTF-8 文本",
// "不是 bcrypt 哈希（$2y$、$2b$ 或 $2a$，费用 04-31）", "用户名与第 M 行重复".
Result<std::vector<UserHash>> ParseUsersFile(std::string_view text);

// The users of the file at `path` (relative to the working directory unless absolute). Errors:
// "用户文件不存在: <path>" (of kind kNotFound), "无法读取用户文件: <the system's error>", and the
// parse errors as "用户文件 <path> 第 N 行: ...".
Result<std::vector<UserHash>> ReadUsersFile(const std::string& path);

}  // namespace tarnwick::config
