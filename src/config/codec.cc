/*
 * Converts between TOML text and a Config in both directions. Decoding checks the nesting depth,
 * lets toml++ build a tree, then pulls settings out by name through small typed helpers; the first
 * mismatch ends it with a message naming the key, so a half-filled Config is not returned.
 * Encoding checks the texts for valid UTF-8 first and then writes the tables in order, quoting
 * strings through quoteTomlString. A setting added to one direction has to be added to the other,
 * or a load and save loses it.
 */
#include "config/codec.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/toml_nesting.h"
#include "utils/ascii.h"
#include "utils/utf8.h"

namespace tarnwick::config {
namespace {

// The node for `name` in `table`: the exactly spelled key wins over one differing only in case.
// `*key` receives the key as written in the file.
const toml::node* findField(const toml::table& table, std::string_view name, std::string* key) {
  if (const toml::node* node = table.get(name)) {
    *key = std::string(name);
    return node;
  }
  // toml++ keeps a table's keys sorted, so among several case variants the first in byte order
  // wins: for the name "Bucket", a file holding both "BUCKET" and "bucket" yields "BUCKET",
  // because capitals sort first.
  for (const auto& [k, node] : table) {
    if (utils::EqualsIgnoringAsciiCase(k.str(), name)) {
      *key = std::string(k.str());
      return &node;
    }
  }
  // `*key` is left as it was here, so callers may read it only after a node was found.
  return nullptr;
}

// Supplies the word after "实际为" in the type errors below.
std::string_view typeName(toml::node_type type) {
  switch (type) {
    case toml::node_type::table:
      return "表";
    case toml::node_type::array:
      return "数组";
    case toml::node_type::string:
      return "字符串";
    case toml::node_type::integer:
      return "整数";
    case toml::node_type::floating_point:
      return "浮点数";
    case toml::node_type::boolean:
      return "布尔值";
    case toml::node_type::date:
      return "日期";
    case toml::node_type::time:
      return "时间";
    case toml::node_type::date_time:
      return "日期时间";
    default:
      return "未知类型";
  }
}

// Sets `*out` from the field `name` of `table` when present. `path` prefixes the key in messages.
Status decodeString(const toml::table& table, std::string_view path, std::string_view name,
                    std::string* out) {
  std::string key;
  const toml::node* node = findField(table, name, &key);
  // An absent field is a success that leaves `*out` alone, so whatever the Config held before, an
  // empty string or nullopt, stays.
  if (node == nullptr) return Ok();
  if (const auto* s = node->as_string()) {
    *out = s->get();
    return Ok();
  }
  // With `path` "webserver." and a file saying `Address = 5`, the message reads
  // "webserver.Address: 应为字符串，实际为整数".
  return Error(fmt::format("{}{}: 应为字符串，实际为{}", path, key, typeName(node->type())));
}

// Sets `*out` from the integer field `name` of `table` when present.
Status decodeInteger(const toml::table& table, std::string_view path, std::string_view name,
                     std::optional<int64_t>* out) {
  std::string key;
  const toml::node* node = findField(table, name, &key);
  if (node == nullptr) return Ok();
  // Nothing is converted: 8.0 and "8" are both refused. The range of the number is not checked
  // here.
  if (const auto* i = node->as_integer()) {
    *out = i->get();
    return Ok();
  }
  return Error(fmt::format("{}{}: 应为整数，实际为{}", path, key, typeName(node->type())));
}

// Sets `*out` from the field `name` of `table`, an array of strings, when present.
Status decodeStringArray(const toml::table& table, std::string_view path, std::string_view name,
                         std::optional<std::vector<std::string>>* out) {
  std::string key;
  const toml::node* node = findField(table, name, &key);
  if (node == nullptr) return Ok();
  const toml::array* array = node->as_array();
  if (array == nullptr) {
    return Error(fmt::format("{}{}: 应为数组，实际为{}", path, key, typeName(node->type())));
  }
  // Collected aside and moved out at the end, so a wrong item leaves `*out` untouched. An empty
  // array still sets `*out` to an empty list, which differs from the nullopt of an absent field.
  std::vector<std::string> values;
  for (size_t i = 0; i < array->size(); ++i) {
    const toml::node& item = *array->get(i);
    const auto* s = item.as_string();
    if (s == nullptr) {
      // The index counts from 0: for `allowed_hosts = ["a", 1]` the message names
      // allowed_hosts[1].
      return Error(
          fmt::format("{}{}[{}]: 应为字符串，实际为{}", path, key, i, typeName(item.type())));
    }
    values.push_back(s->get());
  }
  *out = std::move(values);
  return Ok();
}

// Sets `*out` to the top-level table `name` of `root` when present (nullptr when absent), `*key`
// to its key as written.
Status findTable(const toml::table& root, std::string_view name, const toml::table** out,
                 std::string* key) {
  *out = nullptr;
  // The pointer handed out refers into `root`, which therefore has to outlive its use.
  const toml::node* node = findField(root, name, key);
  if (node == nullptr) return Ok();
  *out = node->as_table();
  if (*out == nullptr) {
    return Error(fmt::format("{}: 应为表，实际为{}", *key, typeName(node->type())));
  }
  return Ok();
}

// The [[access.rule]] array of `access` (whose key, with its dot, is `path`) into `*rules`.
Status decodeRules(const toml::table& access, std::string_view path,
                   std::vector<AccessRule>* rules) {
  std::string key;
  const toml::node* node = findField(access, "rule", &key);
  if (node == nullptr) return Ok();
  const toml::array* array = node->as_array();
  // Each [[access.rule]] header adds one element to an array, while a single-bracket [access.rule]
  // makes a plain table and is refused here.
  if (array == nullptr) {
    return Error(fmt::format("{}{}: 应为数组，实际为{}", path, key, typeName(node->type())));
  }
  for (size_t i = 0; i < array->size(); ++i) {
    const toml::node& item = *array->get(i);
    const toml::table* table = item.as_table();
    if (table == nullptr) {
      return Error(fmt::format("{}{}[{}]: 应为表，实际为{}", path, key, i, typeName(item.type())));
    }
    // Gives messages such as "access.rule[0].path: ...", so the faulty rule can be found by its
    // position.
    const std::string prefix = fmt::format("{}{}[{}].", path, key, i);
    AccessRule rule;
    TW_RETURN_IF_ERROR(decodeString(*table, prefix, "path", &rule.Path));
    std::optional<std::vector<std::string>> users;
    TW_RETURN_IF_ERROR(decodeStringArray(*table, prefix, "users", &users));
    // A rule without `users` is kept with an empty list rather than dropped or refused; encoding
    // writes it back as `users = []`.
    if (users) rule.Users = std::move(*users);
    rules->push_back(std::move(rule));
  }
  return Ok();
}

// The optional tables [access] (with its [[access.rule]] entries) and [events] of `root`.
Status decodeAccessAndEvents(const toml::table& root, Config* config) {
  std::string key;
  // One pointer serves both lookups: findTable resets it to nullptr first, so an absent [events]
  // cannot pick up the [access] table.
  const toml::table* table = nullptr;
  TW_RETURN_IF_ERROR(findTable(root, "access", &table, &key));
  if (table != nullptr) {
    const std::string path = key + ".";
    // Filled locally and stored only after every field decoded. Since the table's presence alone
    // sets config->Access, an empty [access] gives a present AccessConfig with empty fields, not
    // nullopt.
    AccessConfig access;
    TW_RETURN_IF_ERROR(decodeString(*table, path, "users_file", &access.UsersFile));
    TW_RETURN_IF_ERROR(
        decodeString(*table, path, "trusted_proxy_header", &access.TrustedProxyHeader));
    std::optional<std::vector<std::string>> proxies;
    TW_RETURN_IF_ERROR(decodeStringArray(*table, path, "trusted_proxies", &proxies));
    // Config has no separate state for an absent list here, so absent and `[]` both end as an
    // empty vector.
    if (proxies) access.TrustedProxies = std::move(*proxies);
    TW_RETURN_IF_ERROR(decodeRules(*table, path, &access.Rules));
    config->Access = std::move(access);
  }
  TW_RETURN_IF_ERROR(findTable(root, "events", &table, &key));
  if (table != nullptr) {
    EventsConfig events;
    TW_RETURN_IF_ERROR(decodeString(*table, key + ".", "secret", &events.Secret));
    config->Events = std::move(events);
  }
  return Ok();
}

}  // namespace

Result<Config> decodeConfig(std::string_view text) {
  TW_RETURN_IF_ERROR(CheckTomlNesting(text));  // before the recursive parser sees the text
  toml::table root;
  // toml::parse reports bad syntax by throwing; the exception is turned into an Error here so that
  // callers deal with a Result alone.
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const toml::source_position& at = e.source().begin;
    return Error(fmt::format("toml: 第 {} 行第 {} 列: {}", at.line, at.column, e.description()));
  }

  Config config;
  // Pairs each root key with the address of its member in `config`, so one loop decodes them all.
  // The pointers are valid only while this local `config` stays in place.
  const struct {
    std::string_view key;
    std::string* field;
  } fields[] = {
      {"SecretId", &config.SecretId}, {"SecretKey", &config.SecretKey},
      {"Bucket", &config.Bucket},     {"Region", &config.Region},
      {"Prefix", &config.Prefix},     {"CustomDomain", &config.CustomDomain},
      {"Endpoint", &config.Endpoint},
  };
  // The path is empty because root keys have no table in front of them; an error names the bare
  // key.
  for (const auto& f : fields) TW_RETURN_IF_ERROR(decodeString(root, "", f.key, f.field));

  std::string key;
  const toml::table* table = nullptr;
  TW_RETURN_IF_ERROR(findTable(root, "webserver", &table, &key));
  // Without a [webserver] table the address stays empty; no default is filled in at this point.
  if (table != nullptr) {
    // `key` holds the table name as the file spells it, so under [WebServer] an error names
    // "WebServer.address".
    TW_RETURN_IF_ERROR(decodeString(*table, key + ".", "address", &config.WebServer.Address));
    TW_RETURN_IF_ERROR(
        decodeString(*table, key + ".", "admin_address", &config.WebServer.AdminAddress));
    TW_RETURN_IF_ERROR(
        decodeStringArray(*table, key + ".", "allowed_hosts", &config.WebServer.AllowedHosts));
  }
  // Tables that each hold one string setting; the integer in [index] does not fit this shape and
  // is decoded separately inside the loop.
  const struct {
    std::string_view table;
    std::string_view key;
    std::string* field;
  } optional_tables[] = {
      {"index", "refresh_interval", &config.Index.RefreshInterval},
      {"links", "presign_expiry", &config.Links.PresignExpiry},
  };
  for (const auto& t : optional_tables) {
    TW_RETURN_IF_ERROR(findTable(root, t.table, &table, &key));
    if (table == nullptr) continue;
    TW_RETURN_IF_ERROR(decodeString(*table, key + ".", t.key, t.field));
    if (t.table == "index") {
      TW_RETURN_IF_ERROR(
          decodeInteger(*table, key + ".", "list_concurrency", &config.Index.ListConcurrency));
    }
  }
  TW_RETURN_IF_ERROR(decodeAccessAndEvents(root, &config));
  return config;
}

std::string quoteTomlString(std::string_view value) {
  std::string out;
  // Room for the text and its two quotes; escapes make the string grow beyond that.
  out.reserve(value.size() + 2);
  out += '"';
  for (char ch : value) {
    // The range test needs the unsigned value: where char is signed, bytes from 0x80 up are
    // negative and would pass as below 0x20, breaking multi-byte UTF-8 characters into escapes.
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

namespace {

// `values` as a TOML array of basic strings on one line: ["a", "b"].
std::string tomlStringList(const std::vector<std::string>& values) {
  std::string list = "[";
  for (const std::string& value : values) {
    // The length exceeds 1 once an item was written, even an empty one, which adds its two quotes;
    // so {"", "a"} gives ["", "a"] with its comma.
    if (list.size() > 1) list += ", ";
    list += quoteTomlString(value);
  }
  list += ']';
  return list;
}

// Fails, naming the setting, for a text of [access] or [events] that is not valid UTF-8.
Status checkAccessAndEventsUtf8(const Config& config) {
  const Error bad_utf8("不是有效的 UTF-8 文本");
  if (const std::optional<AccessConfig>& access = config.Access) {
    if (!utils::IsValidUtf8(access->UsersFile)) return Wrap("access.users_file", bad_utf8);
    if (!utils::IsValidUtf8(access->TrustedProxyHeader)) {
      return Wrap("access.trusted_proxy_header", bad_utf8);
    }
    for (const std::string& range : access->TrustedProxies) {
      if (!utils::IsValidUtf8(range)) return Wrap("access.trusted_proxies", bad_utf8);
    }
    // Rules are numbered from 0, as in the decoding errors.
    for (size_t i = 0; i < access->Rules.size(); ++i) {
      const AccessRule& rule = access->Rules[i];
      if (!utils::IsValidUtf8(rule.Path)) {
        return Wrap(fmt::format("access.rule[{}].path", i), bad_utf8);
      }
      for (const std::string& user : rule.Users) {
        if (!utils::IsValidUtf8(user)) {
          return Wrap(fmt::format("access.rule[{}].users", i), bad_utf8);
        }
      }
    }
  }
  if (config.Events && !utils::IsValidUtf8(config.Events->Secret)) {
    return Wrap("events.secret", bad_utf8);
  }
  return Ok();
}

// The tables [access] (users_file always, the proxy settings when set, then one [[access.rule]]
// per rule) and [events], each only when present.
void appendAccessAndEvents(const Config& config, std::string* out) {
  if (const std::optional<AccessConfig>& access = config.Access) {
    *out += fmt::format("\n[access]\n  users_file = {}\n", quoteTomlString(access->UsersFile));
    // Leaving out an empty header or proxy list loses nothing, because decoding an absent key
    // gives the same empty value.
    if (!access->TrustedProxyHeader.empty()) {
      *out +=
          fmt::format("  trusted_proxy_header = {}\n", quoteTomlString(access->TrustedProxyHeader));
    }
    if (!access->TrustedProxies.empty()) {
      *out += fmt::format("  trusted_proxies = {}\n", tomlStringList(access->TrustedProxies));
    }
    // The rules have to follow the plain [access] keys: in TOML, a key written after an
    // [[access.rule]] header belongs to that rule.
    for (const AccessRule& rule : access->Rules) {
      *out += fmt::format("\n[[access.rule]]\n  path = {}\n  users = {}\n",
                          quoteTomlString(rule.Path), tomlStringList(rule.Users));
    }
  }
  // Tests for presence, not for a non-empty secret, so an empty [events] table survives a save.
  if (config.Events) {
    *out += fmt::format("\n[events]\n  secret = {}\n", quoteTomlString(config.Events->Secret));
  }
}

}  // namespace

Result<std::string> encodeConfig(const Config& config) {
  // This list serves two loops: all rows are checked for UTF-8, but only those before
  // "webserver.address" are written from it. A new root key therefore goes above that row, and a
  // setting inside a table goes below it. The values are references, so `config` is not copied.
  const struct {
    std::string_view key;
    const std::string& value;
  } fields[] = {
      {"SecretId", config.SecretId},
      {"SecretKey", config.SecretKey},
      {"Bucket", config.Bucket},
      {"Region", config.Region},
      {"Prefix", config.Prefix},
      {"CustomDomain", config.CustomDomain},
      {"Endpoint", config.Endpoint},
      {"webserver.address", config.WebServer.Address},
      {"webserver.admin_address", config.WebServer.AdminAddress},
      {"index.refresh_interval", config.Index.RefreshInterval},
      {"links.presign_expiry", config.Links.PresignExpiry},
  };
  // All checks come before any output is built, so a failure yields an error naming the setting
  // and no partial text.
  for (const auto& f : fields) {
    if (!utils::IsValidUtf8(f.value)) return Error(fmt::format("{}: 不是有效的 UTF-8 文本", f.key));
  }
  const auto& allowed_hosts = config.WebServer.AllowedHosts;
  if (allowed_hosts) {
    for (const std::string& host : *allowed_hosts) {
      if (!utils::IsValidUtf8(host)) {
        return Error("webserver.allowed_hosts: 不是有效的 UTF-8 文本");
      }
    }
  }
  TW_RETURN_IF_ERROR(checkAccessAndEventsUtf8(config));

  std::string out;
  for (const auto& f : fields) {
    // From this row on the keys are dotted names meant for error messages; they are written under
    // their table headers further down.
    if (f.key == "webserver.address") break;
    if (f.key == "Endpoint" && f.value.empty()) continue;  // optional; keeps the usual layout
    out += fmt::format("{} = {}\n", f.key, quoteTomlString(f.value));
  }
  // Root keys have to be complete by now, because every key after a header belongs to that table.
  // This header and its address are written even when the address is empty.
  out += "\n[webserver]\n";
  out += fmt::format("  address = {}\n", quoteTomlString(config.WebServer.Address));
  // The optional settings appear only when set, so every other file keeps the usual layout.
  if (!config.WebServer.AdminAddress.empty()) {
    out += fmt::format("  admin_address = {}\n", quoteTomlString(config.WebServer.AdminAddress));
  }
  // An empty list is written too: unlike an absent one, it limits a listener on every interface
  // to its own names.
  if (allowed_hosts) out += fmt::format("  allowed_hosts = {}\n", tomlStringList(*allowed_hosts));
  // Either setting alone calls for the header, which must appear once, since TOML forbids defining
  // a table twice.
  if (!config.Index.RefreshInterval.empty() || config.Index.ListConcurrency) {
    out += "\n[index]\n";
    if (!config.Index.RefreshInterval.empty()) {
      out +=
          fmt::format("  refresh_interval = {}\n", quoteTomlString(config.Index.RefreshInterval));
    }
    if (config.Index.ListConcurrency) {
      // Written without quotes, because decodeInteger refuses a string.
      out += fmt::format("  list_concurrency = {}\n", *config.Index.ListConcurrency);
    }
  }
  if (!config.Links.PresignExpiry.empty()) {
    out += fmt::format("\n[links]\n  presign_expiry = {}\n",
                       quoteTomlString(config.Links.PresignExpiry));
  }
  appendAccessAndEvents(config, &out);
  return out;
}

}  // namespace tarnwick::config
