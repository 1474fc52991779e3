/*
 * Add appends each name and value to the single string text_ and records their offsets and sizes
 * in fields_. Lookups scan fields_ in order and return views into text_, so a later Add, which may
 * reallocate it, can invalidate them.
 */
#include "site/header_list.h"

#include "utils/ascii.h"

namespace tarnwick::site {

void HeaderList::Add(std::string_view name, std::string_view value) {
  Field field;
  // Offsets are taken before each append. Adding "Host" and "a" to an empty list gives "Hosta",
  // with name_at 0 and value_at 4.
  field.name_at = text_.size();
  field.name_size = name.size();
  text_ += name;
  field.value_at = text_.size();
  field.value_size = value.size();
  text_ += value;
  fields_.push_back(field);
}

std::optional<std::string_view> HeaderList::Find(std::string_view name) const {
  for (const Field& field : fields_) {
    if (utils::EqualsIgnoringAsciiCase(nameOf(field), name)) return valueOf(field);
  }
  return std::nullopt;
}

std::vector<std::string_view> HeaderList::FindAll(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const Field& field : fields_) {
    if (utils::EqualsIgnoringAsciiCase(nameOf(field), name)) values.push_back(valueOf(field));
  }
  return values;
}

size_t HeaderList::Count(std::string_view name) const {
  size_t count = 0;
  for (const Field& field : fields_) {
    if (utils::EqualsIgnoringAsciiCase(nameOf(field), name)) ++count;
  }
  return count;
}

std::string_view HeaderList::nameOf(const Field& field) const {
  // The view is made first because substr on the string itself would return a temporary copy and
  // leave the result dangling.
  return std::string_view(text_).substr(field.name_at, field.name_size);
}

std::string_view HeaderList::valueOf(const Field& field) const {
  return std::string_view(text_).substr(field.value_at, field.value_size);
}

}  // namespace tarnwick::site
