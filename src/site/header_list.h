// A request's header fields as the client sent them, in order, looked up by name in any ASCII case.
//
// The transport copies every field of a request into one unchanged; which of them matter is the
// business of the part of the site that reads them (the Host check, the access gate, negotiation,
// revalidation, the events endpoint, the refresh's cross-site check). The fields are kept in one
// buffer, as large as the header block the transport read (it bounds that block).
//
// Thread safety: a value type; a list that no one changes may be read from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::site {

class HeaderList {
 public:
  // Appends one field; `name` and `value` as sent (the value without its surrounding blanks).
  void Add(std::string_view name, std::string_view value);

  // The value of the first field called `name`; nullopt when none was sent. The view lasts as
  // long as the list, until it is changed.
  std::optional<std::string_view> Find(std::string_view name) const;
  // The values of every field called `name`, in the order sent.
  std::vector<std::string_view> FindAll(std::string_view name) const;
  // How many fields are called `name`.
  size_t Count(std::string_view name) const;
  // How many fields there are.
  size_t size() const { return fields_.size(); }

 private:
  // Where one field's name and value lie in text_ (offsets, so that a copy of the list stays
  // whole).
  struct Field {
    size_t name_at = 0;
    size_t name_size = 0;
    size_t value_at = 0;
    size_t value_size = 0;
  };
  std::string_view nameOf(const Field& field) const;
  std::string_view valueOf(const Field& field) const;

  std::string text_;
  std::vector<Field> fields_;
};

}  // namespace tarnwick::site
