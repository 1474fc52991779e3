// One request of the public listener as the site reads it: what the transport hands over, with no
// sockets. The parts of HTTP itself are fields; every header field the client sent is in
// `headers`, for the part of the site that reads it (see header_list.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "site/header_list.h"

namespace tarnwick::site {

struct Request {
  std::string method;
  std::string target;  // as sent: origin form, or an absolute URL
  std::string peer;    // the client's address
  HeaderList headers;
  std::string body;

  // The value of the first header field called `name` (in any case); nullopt when none was sent.
  std::optional<std::string_view> Header(std::string_view name) const { return headers.Find(name); }
};

}  // namespace tarnwick::site
