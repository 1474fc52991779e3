/*
 * Turns the values of a page key into one text, the required parts first and then those that are
 * set.
 */
#include "site/page_key.h"

namespace tarnwick::site {
namespace {

void appendTagged(std::string& key, std::string_view tag, std::string_view value) {
  AppendKeyPart(key, tag);
  AppendKeyPart(key, value);
}

}  // namespace

// "ab" becomes "2", a NUL, "ab". The NUL ends the digits, so a part starting with a digit cannot
// be read as a longer length.
void AppendKeyPart(std::string& key, std::string_view part) {
  key.append(std::to_string(part.size()));
  key.push_back('\0');
  key.append(part);
}

std::string PageKey::Text() const {
  std::string key;
  AppendKeyPart(key, path);
  AppendKeyPart(key, links);
  if (change_version) appendTagged(key, "change", std::to_string(change_version));
  if (json_prefix) appendTagged(key, "json", *json_prefix);
  if (!view.empty()) appendTagged(key, "view", view);
  if (!rights.empty()) appendTagged(key, "rights", rights);
  return key;
}

}  // namespace tarnwick::site
