/*
 * Turns the XML bodies of COS answers into values: a listing body into a ListPage, an error body
 * into a ServiceError, and a failed request's status, body and header id into one Error with a
 * single line of text. Both parsers load the body into a local document through parseRoot and copy
 * the text out with textOf, so their results outlive the document. Text quoted from an answer is
 * mostly flattened by oneLine first and then shortened by excerpt.
 */
#include "core/cos/list_response.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <pugixml.hpp>

#include "utils/integer_text.h"

namespace tarnwick::core {
namespace {

// Escapes and CDATA are decoded; whitespace-only text is kept (a key may be all blanks); line ends
// are not rewritten, so "\r" in a key survives. Comments, PIs and the doctype are dropped.
constexpr unsigned kParseOptions =
    (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single;

constexpr size_t kExcerptBytes = 200;

// The returned node is a handle into `*doc`, so `doc` must outlive it; load_buffer copies `body`,
// which need not.
Result<pugi::xml_node> parseRoot(std::string_view body, const char* root_name,
                                 pugi::xml_document* doc) {
  pugi::xml_parse_result parsed =
      doc->load_buffer(body.data(), body.size(), kParseOptions, pugi::encoding_utf8);
  if (!parsed) {
    return Error(fmt::format("XML 语法错误 (偏移 {}): {}", parsed.offset, parsed.description()),
                 ErrorKind::kMalformedAnswer);
  }
  pugi::xml_node root = doc->document_element();
  if (std::strcmp(root.name(), root_name) != 0) {
    return Error(fmt::format("根元素为 <{}>，应为 <{}>", root.name(), root_name),
                 ErrorKind::kMalformedAnswer);
  }
  return root;
}

// The element's whole text: every text and CDATA child joined (a comment may split the text).
std::string textOf(pugi::xml_node element) {
  // A null element has no children, so a missing element reads as "", just like an empty one;
  // callers that must tell them apart test the node itself.
  std::string text;
  for (pugi::xml_node child : element.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      text += child.value();
    }
  }
  return text;
}

// `text` on one line: control characters become blanks, runs of blanks one blank, ends trimmed.
std::string oneLine(std::string_view text) {
  std::string line;
  for (char c : text) {
    // Without the cast, bytes of multi-byte characters would be negative where char is signed, and
    // would pass for control characters.
    bool blank = static_cast<unsigned char>(c) < 0x20 || c == ' ' || c == 0x7f;
    if (blank) {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  if (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// The first `limit` bytes of `text`, cut back to a UTF-8 character boundary, with "..." if cut.
std::string excerpt(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // text[cut] is in range because the text is longer than `limit`. With limit 4, "ab列" (5 bytes)
  // steps back from 4 over two continuation bytes to 2 and gives "ab...". The dots come on top of
  // `limit`.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

constexpr std::string_view kMalformedPage = "无法解析 COS 列表响应";

// "无法解析 COS 列表响应: <what>", of the kind kMalformedAnswer.
Error malformedPage(std::string_view what) {
  return Error(fmt::format("{}: {}", kMalformedPage, what), ErrorKind::kMalformedAnswer);
}

}  // namespace

Result<ListPage> ParseListBucketResult(std::string_view body) {
  pugi::xml_document doc;
  auto root = parseRoot(body, "ListBucketResult", &doc);
  if (!root.ok()) return Wrap(kMalformedPage, root.error());

  ListPage page;
  pugi::xml_node truncated = root->child("IsTruncated");
  std::string truncated_text = textOf(truncated);
  // Compared exactly, with no default: a missing or padded value fails the page, since guessing
  // "false" could end a listing early and lose keys.
  if (truncated_text == "true") {
    page.truncated = true;
  } else if (truncated_text != "false") {
    return malformedPage(
        fmt::format("IsTruncated 的值 \"{}\" 无效", excerpt(oneLine(truncated_text), 40)));
  }
  page.next_marker = textOf(root->child("NextMarker"));

  for (pugi::xml_node contents : root->children("Contents")) {
    pugi::xml_node key = contents.child("Key");
    // Tests the element, not its text: an empty Key element is accepted, a missing one fails the
    // whole page.
    if (!key) return malformedPage("Contents 缺少 Key");
    FileInfo info;
    info.Key = textOf(key);
    std::string size_text = textOf(contents.child("Size"));
    const auto size = utils::ParseInteger<int64_t>(size_text, {.min = 0});
    if (!size) {
      return malformedPage(fmt::format("对象 \"{}\" 的 Size \"{}\" 无效", info.Key,
                                       excerpt(oneLine(size_text), 40)));
    }
    info.Size = *size;
    info.LastModified = textOf(contents.child("LastModified"));
    page.objects.push_back(std::move(info));
  }
  for (pugi::xml_node common : root->children("CommonPrefixes")) {
    pugi::xml_node prefix = common.child("Prefix");
    if (!prefix) return malformedPage("CommonPrefixes 缺少 Prefix");
    page.common_prefixes.push_back(textOf(prefix));
  }
  return page;
}

// False also when the root is right but Code is empty; `out` has been overwritten by then, while a
// failed parse leaves it untouched.
bool ParseServiceError(std::string_view body, ServiceError* out) {
  pugi::xml_document doc;
  auto root = parseRoot(body, "Error", &doc);
  if (!root.ok()) return false;
  out->code = textOf(root->child("Code"));
  out->message = textOf(root->child("Message"));
  out->request_id = textOf(root->child("RequestId"));
  return !out->code.empty();
}

Error ErrorAnswer(long status, std::string_view body, std::string_view header_request_id) {
  std::string text = fmt::format("COS 请求失败: HTTP {}", status);
  std::string request_id(header_request_id);
  std::string code;
  ServiceError error;
  if (ParseServiceError(body, &error)) {
    code = excerpt(oneLine(error.code), 100);
    text += ", " + code;
    std::string message = excerpt(oneLine(error.message), kExcerptBytes);
    if (!message.empty()) text += ": " + message;
    // The id in the body wins over the header's, which stays as the fallback.
    if (!error.request_id.empty()) request_id = error.request_id;
  } else {
    // Cutting the raw body to 800 bytes first bounds the work on a large body, yet leaves spare
    // text for when runs of blanks collapse.
    std::string line = excerpt(oneLine(body.substr(0, 4 * kExcerptBytes)), kExcerptBytes);
    if (!line.empty()) text += ": " + line;
  }
  request_id = oneLine(request_id);
  if (!request_id.empty()) text += fmt::format(" (RequestId: {})", excerpt(request_id, 100));
  return Error::ServiceAnswer(std::move(text), static_cast<int>(status), std::move(code));
}

}  // namespace tarnwick::core
