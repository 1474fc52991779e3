/*
 * Builds and takes apart the sha1 signature text that authorises a COS request. Parameters and
 * headers are first brought into one canonical form, so the order and letter case in which a
 * caller lists their names do not change the result. The request text is hashed into a string to
 * sign, which is then keyed with a key derived from the secret key and the key time. Parsing only
 * splits the fields; it does not check the signature.
 */
#include "core/cos/signer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "utils/ascii.h"
#include "utils/digest.h"
#include "utils/percent_encoding.h"

namespace tarnwick::core {
namespace {

// The "k1=v1&k2=v2" text and the "k1;k2" list of a parameter or header set: names encoded and
// lower-cased, values encoded, sorted by encoded name.
struct EncodedSet {
  std::string joined;
  std::string names;
};

// Items ("b", "2") and ("A", "x y") give joined "a=x%20y&b=2" and names "a;b"; an empty set gives
// two empty strings.
EncodedSet encodeSet(const std::vector<std::pair<std::string, std::string>>& items) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(items.size());
  for (const auto& [name, value] : items) {
    // Lower-casing follows encoding, so the hex digits of escapes in names are lowered too, while
    // values keep theirs.
    encoded.emplace_back(utils::ToLowerAscii(CosUrlEncode(name)), CosUrlEncode(value));
  }
  // Pairs compare by name, then value, so repeated names also get a fixed order.
  std::sort(encoded.begin(), encoded.end());
  EncodedSet out;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (i > 0) {
      out.joined += '&';
      out.names += ';';
    }
    out.joined += encoded[i].first;
    out.joined += '=';
    out.joined += encoded[i].second;
    out.names += encoded[i].first;
  }
  return out;
}

}  // namespace

std::string CosUrlEncode(std::string_view text) {
  // Only the unreserved marks of RFC 3986 stay as they are.
  static constexpr utils::KeptBytes kUnreserved("-_.~");
  return utils::PercentEncode(text, kUnreserved);
}

std::string KeyTime(int64_t start, int64_t end) { return fmt::format("{};{}", start, end); }

// The hex text itself, not the raw digest bytes, keys the next HMAC.
std::string SignKey(std::string_view secretKey, std::string_view keyTime) {
  return utils::HmacSha1Hex(secretKey, keyTime);
}

SignatureParts ComputeSignature(std::string_view secretKey, std::string_view keyTime,
                                const SignRequest& request) {
  SignatureParts parts;
  EncodedSet params = encodeSet(request.params);
  EncodedSet headers = encodeSet(request.headers);
  parts.url_param_list = std::move(params.names);
  parts.header_list = std::move(headers.names);
  // The path goes in as given, and an empty set still leaves its newline: GET of "/a" with only
  // host "h" gives "get\n/a\n\nhost=h\n".
  parts.http_string = fmt::format("{}\n{}\n{}\n{}\n", utils::ToLowerAscii(request.method),
                                  request.path, params.joined, headers.joined);
  parts.string_to_sign = fmt::format("sha1\n{}\n{}\n", keyTime, utils::Sha1Hex(parts.http_string));
  parts.signature = utils::HmacSha1Hex(SignKey(secretKey, keyTime), parts.string_to_sign);
  return parts;
}

std::string BuildAuthorization(std::string_view secretId, std::string_view secretKey,
                               std::string_view keyTime, const SignRequest& request) {
  SignatureParts parts = ComputeSignature(secretKey, keyTime, request);
  return fmt::format(
      "q-sign-algorithm=sha1&q-ak={}&q-sign-time={}&q-key-time={"
      "}&q-header-list={}"
      "&q-url-param-list={}&q-signature={}",
      secretId, keyTime, keyTime, parts.header_list, parts.url_param_list, parts.signature);
}

Result<ParsedAuthorization> ParseAuthorization(std::string_view header) {
  ParsedAuthorization parsed;
  struct Field {
    std::string_view name;
    std::string* target;
    // Tracked apart from the value, because a field may be present but empty, as in
    // "q-url-param-list=".
    bool seen = false;
  };
  Field fields[] = {
      {"q-sign-algorithm", &parsed.algorithm}, {"q-ak", &parsed.secret_id},
      {"q-sign-time", &parsed.sign_time},      {"q-key-time", &parsed.key_time},
      {"q-header-list", &parsed.header_list},  {"q-url-param-list", &parsed.url_param_list},
      {"q-signature", &parsed.signature},
  };
  size_t pos = 0;
  // With <=, an empty header or a trailing '&' yields one last empty item, which is rejected as
  // malformed.
  while (pos <= header.size()) {
    size_t end = header.find('&', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view item = header.substr(pos, end - pos);
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      return Error(fmt::format("malformed Authorization field \"{}\"", item));
    }
    std::string_view name = item.substr(0, eq);
    // Fields may come in any order, and unknown names are skipped.
    for (auto& field : fields) {
      if (field.name != name) continue;
      if (field.seen) return Error(fmt::format("duplicate Authorization field {}", name));
      field.seen = true;
      field.target->assign(item.substr(eq + 1));
    }
    pos = end + 1;
  }
  for (const auto& field : fields) {
    if (!field.seen) return Error(fmt::format("Authorization lacks {}", field.name));
  }
  return parsed;
}

}  // namespace tarnwick::core
