#include "config/toml_nesting.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace tarnwick::config {
namespace {

// Walks the text once, keeping the nesting level of the key or value being read. A level is a
// table or array that the parser would open: the top-level table is 0, `a.b = 1` puts the value at
// level 2, `[x.y]` makes the keys below it start from level 2, `v = [[1]]` puts 1 at level 3.
class NestingScan {
 public:
  explicit NestingScan(std::string_view text) : text_(text) {}

  Status Run() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\n') {
        newLine();
        continue;
      }
      if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') advance();
        continue;
      }
      if (c == '"' || c == '\'') {
        skipString(c);
        continue;
      }
      if (in_key_) {
        keyChar(c);
      } else {
        valueChar(c);
      }
      if (deepest() > kMaxTomlNesting) {
        return Error(
            fmt::format("toml: 第 {} 行第 {} 列: 嵌套超过 {} 层", line_, column_, kMaxTomlNesting));
      }
      advance();
    }
    return Ok();
  }

 private:
  struct Frame {
    char open;  // '[' or '{'
    int base;
    int value_level;
  };

  int deepest() const { return std::max(in_key_ ? base_ + key_dots_ + 1 : value_level_, base_); }

  void advance() {
    ++pos_;
    ++column_;
  }

  void newLine() {
    advance();
    ++line_;
    column_ = 1;
    line_start_ = true;
    if (frames_.empty()) {  // inside an array a value may go on over several lines
      in_key_ = true;
      in_header_ = false;
      key_dots_ = 0;
    }
  }

  void keyChar(char c) {
    const bool first_on_line = line_start_;
    if (c != ' ' && c != '\t' && c != '\r') line_start_ = false;
    if (c == '[' && frames_.empty() && (first_on_line || in_header_) && key_dots_ == 0) {
      in_header_ = true;  // "[table]" or "[[array of tables]]"
      base_ = 0;
    } else if (c == ']' && in_header_) {
      base_ = key_dots_ + 1;
      in_header_ = false;
      in_key_ = false;  // only a comment may follow on this line
      value_level_ = base_;
    } else if (c == '.') {
      ++key_dots_;
    } else if (c == '=') {
      in_key_ = false;
      value_level_ = base_ + key_dots_ + 1;
    } else if (c == '}' && !frames_.empty() && frames_.back().open == '{') {
      close();  // "{}" or a trailing separator
    }
  }

  void valueChar(char c) {
    line_start_ = false;
    if (c == '[' || c == '{') {
      frames_.push_back(Frame{c, base_, value_level_});
      if (c == '[') {
        ++value_level_;
      } else {
        base_ = value_level_;
        in_key_ = true;
        key_dots_ = 0;
      }
    } else if ((c == ']' || c == '}') && !frames_.empty()) {
      close();
    } else if (c == ',' && !frames_.empty() && frames_.back().open == '{') {
      in_key_ = true;
      key_dots_ = 0;
    }
  }

  void close() {
    base_ = frames_.back().base;
    value_level_ = frames_.back().value_level;
    frames_.pop_back();
    in_key_ = false;
  }

  // Skips a basic or literal string, single- or multi-line, leaving pos_ after its end.
  void skipString(char quote) {
    line_start_ = false;
    const std::string_view triple = quote == '"' ? "\"\"\"" : "'''";
    const bool multi = text_.substr(pos_, 3) == triple;
    for (size_t i = 0; i < (multi ? 3u : 1u); ++i) advance();
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\n') {
        if (!multi) return;  // an unterminated string: the parser will say so
        advance();
        ++line_;
        column_ = 1;
        continue;
      }
      if (c == '\\' && quote == '"') {
        advance();
        if (pos_ < text_.size() && text_[pos_] != '\n') advance();
        continue;
      }
      if (c == quote && (!multi || text_.substr(pos_, 3) == triple)) {
        // A closing triple may be preceded by up to two quotes of the content: take the whole run.
        while (pos_ < text_.size() && text_[pos_] == quote && multi) advance();
        if (!multi) advance();
        return;
      }
      advance();
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
  bool line_start_ = true;
  bool in_key_ = true;
  bool in_header_ = false;
  int key_dots_ = 0;
  int base_ = 0;         // level of the table whose keys are being read
  int value_level_ = 0;  // level of the value being read
  std::vector<Frame> frames_;
};

}  // namespace

Status CheckTomlNesting(std::string_view text) { return NestingScan(text).Run(); }

}  // namespace tarnwick::config
