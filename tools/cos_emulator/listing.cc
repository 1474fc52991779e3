/*
 * Selects one page of a bucket listing and writes listings and errors as XML. The page is chosen
 * first by walking a cursor over the keys after the marker, folding those that share a
 * delimiter-ended prefix into one entry; the XML writer then only formats that result. Both XML
 * documents send their variable text through the same escaping routine.
 */
#include "cos_emulator/listing.h"

#include <fmt/format.h>

#include <charconv>

namespace tarnwick::cos_emulator {
namespace {

// An empty value becomes a self-closing element such as "<Prefix/>". Only the value is escaped, so
// the name and indent must already be valid markup.
void appendElement(std::string& out, std::string_view indent, std::string_view name,
                   std::string_view value) {
  out += indent;
  if (value.empty()) {
    out += '<';
    out += name;
    out += "/>\n";
    return;
  }
  out += '<';
  out += name;
  out += '>';
  AppendXmlEscaped(out, value);
  out += "</";
  out += name;
  out += ">\n";
}

// The longest 64-bit value, -9223372036854775808, takes 20 characters, so the buffer suffices and
// the conversion cannot fail. No terminator is written; the end comes from the returned pointer.
void appendInteger(std::string& out, int64_t value) {
  char text[24];
  auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

}  // namespace

// Copies stretches of ordinary text in one go and stops only at a character to replace. "a&b"
// followed by a line feed becomes "a&amp;b&#xA;".
void AppendXmlEscaped(std::string& out, std::string_view text) {
  size_t run = 0;  // start of the pending run of characters that need no escaping
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of multi-byte UTF-8 characters are negative where char is signed; without the cast
    // they would fail the 0x20 test below and be escaped as control characters.
    unsigned char c = static_cast<unsigned char>(text[i]);
    const char* entity = nullptr;
    switch (c) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        entity = "&apos;";
        break;
      default:
        // Continues the loop, not the switch, leaving the pending run open.
        if (c >= 0x20) continue;
    }
    out.append(text.data() + run, i - run);
    run = i + 1;
    if (entity != nullptr) {
      out += entity;
    } else {
      out += fmt::format("&#x{:X};", static_cast<unsigned>(c));
    }
  }
  out.append(text.data() + run, text.size() - run);
}

// A missing parameter means the limit, and so does a number above it, even one too large for long
// long. Empty text, signs, blanks and other non-digits give nullopt, which the handler answers
// with 400; "0" is valid.
std::optional<int> ParseMaxKeys(const std::string* value) {
  if (value == nullptr) return kMaxKeysLimit;
  if (value->empty()) return std::nullopt;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  long long parsed = 0;
  auto [ptr, ec] = std::from_chars(value->data(), value->data() + value->size(), parsed);
  if (ec == std::errc::result_out_of_range) return kMaxKeysLimit;
  if (ec != std::errc() || ptr != value->data() + value->size()) return std::nullopt;
  return parsed > kMaxKeysLimit ? kMaxKeysLimit : static_cast<int>(parsed);
}

// Take keys a/1, a/b/2, a/b/3 and a/c with prefix "a/", delimiter "/" and max_keys 2. The page
// holds a/1 and the common prefix a/b/, then stops at a/c, truncated with last = "a/b/". Asking
// again with that marker skips the a/b/ group and lists a/c.
Page SelectPage(const LiveBucket::Reader& bucket, const ListingRequest& request) {
  Page page;
  LiveBucket::Cursor at = bucket.FirstAfter(request.prefix, request.marker);
  auto matches = [&] { return !at.done() && at.key().starts_with(request.prefix); };
  const size_t limit = static_cast<size_t>(request.max_keys);
  while (matches()) {
    std::string_view key = at.key();
    size_t cut = std::string_view::npos;
    if (!request.delimiter.empty()) {
      // Searching starts behind the prefix, so delimiters within the prefix itself do not fold
      // anything.
      cut = key.find(request.delimiter, request.prefix.size());
    }
    if (cut == std::string_view::npos) {
      // Keys and common prefixes share one limit. Testing before adding leaves the cursor on the
      // first entry that did not fit, which the truncation test below depends on.
      if (page.contents.size() + page.common_prefixes.size() == limit) break;
      page.contents.push_back(at.object());
      page.last = std::string(key);
      at.Next();
      continue;
    }
    std::string_view common = key.substr(0, cut + request.delimiter.size());
    // A marker inside or equal to this group means an earlier page already reported it, so it is
    // passed over without using up the limit.
    if (!request.marker.starts_with(common)) {
      if (page.contents.size() + page.common_prefixes.size() == limit) break;
      page.common_prefixes.emplace_back(common);
      page.last = std::string(common);
    }
    // Jumps over the whole group, so its remaining keys cannot produce the same common prefix
    // again.
    at.SkipPrefix(common);
  }
  // An exactly full page with nothing left is not truncated. With max_keys 0 the result is never
  // truncated, since there would be no last entry to continue from.
  page.truncated =
      limit > 0 && matches() && page.contents.size() + page.common_prefixes.size() == limit;
  return page;
}

std::string ListingXml(std::string_view bucket_name, std::string_view owner_id,
                       const ListingRequest& request, const Page& page, bool omit_next_marker) {
  std::string out;
  out.reserve(512 + page.contents.size() * (400 + request.prefix.size()));
  // Formatted once, because every entry repeats the same owner.
  const std::string owner = fmt::format(
      "<Owner>\n\t\t\t<ID>{0}</ID>\n\t\t\t<DisplayName>{0}</DisplayName>\n\t\t</Owner>\n",
      owner_id);
  out += "<?xml version='1.0' encoding='utf-8' ?>\n<ListBucketResult>\n";
  appendElement(out, "\t", "Name", bucket_name);
  appendElement(out, "\t", "Prefix", request.prefix);
  appendElement(out, "\t", "Marker", request.marker);
  fmt::format_to(std::back_inserter(out), "\t<MaxKeys>{}</MaxKeys>\n", request.max_keys);
  if (!request.delimiter.empty()) appendElement(out, "\t", "Delimiter", request.delimiter);
  out += page.truncated ? "\t<IsTruncated>true</IsTruncated>\n"
                        : "\t<IsTruncated>false</IsTruncated>\n";
  // The value may be a key or a common prefix. When it is omitted, IsTruncated still says true, so
  // the client has to work out the next marker from the entries.
  if (page.truncated && !omit_next_marker) appendElement(out, "\t", "NextMarker", page.last);
  for (const std::string& common : page.common_prefixes) {
    out += "\t<CommonPrefixes>\n";
    appendElement(out, "\t\t", "Prefix", common);
    out += "\t</CommonPrefixes>\n";
  }
  for (const ObjectView& object : page.contents) {
    out += "\t<Contents>\n\t\t<Key>";
    AppendXmlEscaped(out, object.key);
    out += "</Key>\n\t\t<LastModified>";
    // A time stored as text is served as it stands, escaped; otherwise it is formatted from the
    // object.
    if (object.last_modified_text.empty()) {
      AppendLastModified(out, object);
    } else {
      AppendXmlEscaped(out, object.last_modified_text);
    }
    out += "</LastModified>\n\t\t<ETag>&quot;";
    AppendEtag(out, object);
    out += "&quot;</ETag>\n\t\t<Size>";
    appendInteger(out, object.size);
    out += "</Size>\n\t\t";
    out += owner;
    out += "\t\t<StorageClass>STANDARD</StorageClass>\n\t</Contents>\n";
  }
  out += "</ListBucketResult>\n";
  return out;
}

// Arguments may hold raw request text, as the resource does, because each is escaped on the way
// in.
std::string ErrorXml(std::string_view code, std::string_view message, std::string_view resource,
                     std::string_view request_id, std::string_view trace_id) {
  std::string out = "<?xml version='1.0' encoding='utf-8' ?>\n<Error>\n";
  appendElement(out, "\t", "Code", code);
  appendElement(out, "\t", "Message", message);
  appendElement(out, "\t", "Resource", resource);
  appendElement(out, "\t", "RequestId", request_id);
  appendElement(out, "\t", "TraceId", trace_id);
  out += "</Error>\n";
  return out;
}

}  // namespace tarnwick::cos_emulator
