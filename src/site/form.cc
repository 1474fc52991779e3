/*
 * Finds one form value per call by scanning the raw text, keeping nothing between calls. FormValue
 * reads the content type with parseMediaType, hands the body to QueryValue or MultipartValue, and
 * turns to the query string when that gives no value. MultipartValue uses the same parser on each
 * part's Content-Disposition value. The scans work on views of the input, and results are returned
 * as strings of their own.
 */
#include "site/form.h"

#include <cctype>
#include <map>

#include "utils/ascii.h"
#include "utils/trim.h"
#include "site/url_path.h"

namespace tarnwick::site {
namespace {

using utils::ToLowerAscii;
using utils::TrimHeaderSpace;

// A header value of the form `type; key=value; key="quoted value"`: the type lower-cased and the
// parameters with lower-cased names. Malformed parameters are skipped.
struct MediaType {
  std::string type;
  std::map<std::string, std::string> params;
};

MediaType parseMediaType(std::string_view value) {
  MediaType mt;
  size_t semi = value.find(';');
  mt.type = ToLowerAscii(TrimHeaderSpace(value.substr(0, semi)));
  // Without a ';' the whole value is the type, and pos starts at the end so that the parameter
  // loop is skipped.
  size_t pos = semi == std::string_view::npos ? value.size() : semi + 1;
  while (pos < value.size()) {
    while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
    size_t eq = value.find('=', pos);
    size_t next_semi = value.find(';', pos);
    // No '=' before the next ';' means a piece without a value: in "a; b; c=d" the b is passed
    // over and the scan resumes at c.
    if (eq == std::string_view::npos || (next_semi != std::string_view::npos && next_semi < eq)) {
      if (next_semi == std::string_view::npos) break;
      pos = next_semi + 1;
      continue;
    }
    std::string key = ToLowerAscii(TrimHeaderSpace(value.substr(pos, eq - pos)));
    pos = eq + 1;
    std::string val;
    if (pos < value.size() && value[pos] == '"') {
      ++pos;
      while (pos < value.size() && value[pos] != '"') {
        // A backslash makes the next byte literal, so an escaped quote does not end the value. A
        // backslash that is the last byte of the input is kept itself.
        if (value[pos] == '\\' && pos + 1 < value.size()) ++pos;
        val.push_back(value[pos++]);
      }
      ++pos;  // closing quote
      // Bytes between the closing quote and the next ';' are dropped. If the quote is missing, pos
      // is one past the size here, which find answers with npos.
      size_t after = value.find(';', pos);
      pos = after == std::string_view::npos ? value.size() : after + 1;
    } else {
      size_t end = value.find(';', pos);
      if (end == std::string_view::npos) end = value.size();
      val = std::string(TrimHeaderSpace(value.substr(pos, end - pos)));
      pos = end + 1;
    }
    // emplace leaves an existing entry alone, so the first of two parameters with the same name
    // wins.
    if (!key.empty()) mt.params.emplace(std::move(key), std::move(val));
  }
  return mt;
}

bool startsWith(std::string_view s, size_t pos, std::string_view prefix) {
  // The size test must come first, because substr throws when pos lies beyond the end.
  return s.size() >= pos && s.substr(pos).substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<std::string> QueryValue(std::string_view query, std::string_view name) {
  size_t pos = 0;
  // The last pair sets pos to size + 1, which ends the loop. An empty query makes one pass with an
  // empty pair.
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view pair = query.substr(pos, amp - pos);
    pos = amp + 1;
    // A pair containing ';' is skipped whole, not split there: "a=1;b=2" yields neither a nor b.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto key = PercentDecode(pair.substr(0, eq), true);
    if (!key || *key != name) continue;
    // A pair without '=' counts as an empty value. One whose value does not decode is passed over,
    // and a later pair of the same name can still answer.
    auto value = PercentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (value) return value;
  }
  return std::nullopt;
}

std::optional<std::string> MultipartValue(std::string_view body, std::string_view boundary,
                                          std::string_view name) {
  if (boundary.empty()) return std::nullopt;
  const std::string delim = "--" + std::string(boundary);
  const std::string next_delim = "\n" + delim;
  // The first delimiter must start a line; anything before it is preamble.
  size_t pos = 0;
  for (;;) {
    size_t at = body.find(delim, pos);
    if (at == std::string_view::npos) return std::nullopt;
    if (at == 0 || body[at - 1] == '\n') {
      pos = at + delim.size();
      break;
    }
    pos = at + 1;
  }
  for (;;) {
    // Each round starts with pos just past a delimiter. What follows must be "--" or optional
    // blanks and a line break; anything else ends the whole search.
    if (startsWith(body, pos, "--")) return std::nullopt;  // closing delimiter
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (startsWith(body, pos, "\r\n")) {
      pos += 2;
    } else if (startsWith(body, pos, "\n")) {
      pos += 1;
    } else {
      return std::nullopt;
    }
    std::string disposition;
    for (;;) {
      size_t eol = body.find('\n', pos);
      if (eol == std::string_view::npos) return std::nullopt;
      std::string_view line = body.substr(pos, eol - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos = eol + 1;
      if (line.empty()) break;
      size_t colon = line.find(':');
      if (colon != std::string_view::npos &&
          ToLowerAscii(TrimHeaderSpace(line.substr(0, colon))) == "content-disposition") {
        disposition = std::string(TrimHeaderSpace(line.substr(colon + 1)));
      }
    }
    // The line break before the next delimiter belongs to the delimiter, not to the content.
    size_t end = pos == 0 ? std::string_view::npos : body.find(next_delim, pos - 1);
    if (end == std::string_view::npos) return std::nullopt;
    size_t content_end = end < pos ? pos : end;
    if (content_end > pos && body[content_end - 1] == '\r') --content_end;
    MediaType cd = parseMediaType(disposition);
    auto part_name = cd.params.find("name");
    auto file_name = cd.params.find("filename");
    // Browsers send an empty filename for a file field left blank, so that alone does not make a
    // file part; filename* does, whatever its value.
    bool is_file = (file_name != cd.params.end() && !file_name->second.empty()) ||
                   cd.params.count("filename*") > 0;
    if (cd.type == "form-data" && part_name != cd.params.end() && part_name->second == name &&
        !is_file) {
      return std::string(body.substr(pos, content_end - pos));
    }
    pos = end + next_delim.size();
  }
}

std::optional<std::string> FormValue(std::string_view name, std::string_view query,
                                     std::string_view contentType, std::string_view body) {
  MediaType mt = parseMediaType(contentType);
  std::optional<std::string> value;
  if (mt.type == "application/x-www-form-urlencoded") {
    value = QueryValue(body, name);
  } else if (mt.type == "multipart/form-data") {
    auto boundary = mt.params.find("boundary");
    if (boundary != mt.params.end()) value = MultipartValue(body, boundary->second, name);
  }
  if (value) return value;
  return QueryValue(query, name);
}

}  // namespace tarnwick::site
