// Form parsing on arbitrary bodies. Input: content type, NUL, field name, NUL, query, NUL, body.
//
// Checked besides "no crash": a URL-encoded body is read exactly as a query string is; and a
// well-formed multipart body built from the input's name and value gives that value back.
#include <string>

#include "fuzz_support.h"
#include "site/form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnwick::site;
  auto fields = tarnwick::fuzz::SplitFields(tarnwick::fuzz::AsText(data, size), 4);
  const std::string_view content_type = fields[0], name = fields[1], query = fields[2],
                         body = fields[3];

  (void)FormValue(name, query, content_type, body);
  (void)MultipartValue(body, content_type, name);

  auto from_body = FormValue(name, query, "application/x-www-form-urlencoded", body);
  auto from_query = QueryValue(body, name);
  if (from_query) FUZZ_CHECK(from_body == from_query);

  // A browser's multipart form: the value may hold anything but the delimiter line.
  const std::string boundary = "----fuzzBoundary7MA4YWxkTrZu0gW";
  const std::string_view value = query;
  const bool plain_name = name.find_first_of("\"\\\r\n") == std::string_view::npos;
  if (plain_name && value.find(boundary) == std::string_view::npos) {
    std::string multipart = "--" + boundary + "\r\n";
    multipart +=
        "Content-Disposition: form-data; name=\"other\"\r\n\r\nx\r\n--" + boundary + "\r\n";
    multipart += "Content-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n";
    multipart += std::string(value) + "\r\n--" + boundary + "--\r\n";
    auto got = FormValue(name, "", "multipart/form-data; boundary=" + boundary, multipart);
    if (name != "other") {
      FUZZ_CHECK(got.has_value());
      FUZZ_CHECK(*got == value);
    }
  }
  return 0;
}
