/*
 * Runs FormValue over a table of requests to settle where a form field is read from: the body
 * first, if its content type marks it as a form, and otherwise the query string. The rows cover
 * url-encoded and multipart bodies, repeated and undecodable pairs, and bodies that cannot be used
 * as forms. Results and expectations both pass through one formatting helper, so a missing field
 * and an empty one stay apart.
 */
#include "site/form.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnwick::site {
namespace {

constexpr const char* kUrlEncoded = "application/x-www-form-urlencoded";

// Quotes a present value and leaves the word none bare: an empty value shows as two quotes, a
// missing one as none. That difference matters, because an empty body value must win over the
// query while a missing one must not.
std::string show(const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : "none"; }

TEST(FormValueTest, BodyThenQuery) {
  // Three parts, of which two are called path. The one with a filename comes first and must be
  // passed over, so /file-part/ is a wrong answer and /照片/2023/ the right one. The last part also
  // spells its header in lower case, so header names have to match in any case.
  const std::string multipart_body =
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"other\"\r\n"
      "\r\n"
      "1\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"path\"; filename=\"a.txt\"\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "/file-part/\r\n"
      "--XyZ\r\n"
      "content-disposition: form-data; name=\"path\"\r\n"
      "\r\n"
      "/照片/2023/\r\n"
      "--XyZ--\r\n";
  const struct {
    const char* name;
    std::string content_type;
    std::string body;
    std::string query;
    // nullopt means that neither body nor query has the field; an empty string means it was found
    // without a value.
    std::optional<std::string> want;
  } cases[] = {
      {"url-encoded body", kUrlEncoded, "path=%2Fx%2F", "", "/x/"},
      {"body wins over query", kUrlEncoded, "path=/b/", "path=/q/", "/b/"},
      {"an empty body value wins", kUrlEncoded, "path=", "path=/q/", ""},
      {"a key without '=' is an empty value", kUrlEncoded, "path", "path=/q/", ""},
      {"query when the body lacks it", kUrlEncoded, "other=1", "path=/q/", "/q/"},
      {"first of several", kUrlEncoded, "path=/1/&path=/2/", "", "/1/"},
      {"plus is a blank", kUrlEncoded, "a=1&path=/my+docs%21/", "", "/my docs!/"},
      {"undecodable pairs are skipped", kUrlEncoded, "path=%zz&path=/ok/", "", "/ok/"},
      {"semicolon pairs are skipped", kUrlEncoded, "path=/a/;x&path=/ok/", "", "/ok/"},
      {"media type is case-insensitive, parameters ignored",
       "Application/X-WWW-Form-Urlencoded; charset=UTF-8", "path=/b/", "path=/q/", "/b/"},
      {"no content type: the body is not a form", "", "path=/b/", "path=/q/", "/q/"},
      {"text body is not a form", "text/plain", "path=/b/", "path=/q/", "/q/"},
      {"neither", kUrlEncoded, "", "", std::nullopt},
      {"multipart: the value part, not the file", "multipart/form-data; boundary=XyZ",
       multipart_body, "path=/q/", "/照片/2023/"},
      {"multipart: quoted boundary", "multipart/form-data; boundary=\"XyZ\"", multipart_body, "",
       "/照片/2023/"},
      {"multipart: no boundary falls back to the query", "multipart/form-data", multipart_body,
       "path=/q/", "/q/"},
      {"multipart: other boundary falls back to the query", "multipart/form-data; boundary=abc",
       multipart_body, "path=/q/", "/q/"},
      {"multipart: bare line feeds", "multipart/form-data; boundary=b",
       "--b\nContent-Disposition: form-data; name=path\n\n/lf/\n--b--\n", "", "/lf/"},
      {"multipart: preamble and empty value", "multipart/form-data; boundary=b",
       "ignored\r\n--b\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\n\r\n--b--\r\n",
       "path=/q/", ""},
      {"multipart: value holding the boundary text mid-line", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\n/x--b/\r\n--b--\r\n", "",
       "/x--b/"},
      {"multipart: truncated body falls back", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\n/cut", "path=/q/", "/q/"},
  };
  // The arguments go in as name, query, content type, body, which is not the order of the table's
  // columns. All are strings, so a swap would still compile. As an example, path=%zz&path=/ok/
  // gives /ok/: the first pair does not decode and is dropped whole, and the search goes on to the
  // next pair instead of the query.
  for (const auto& c : cases) {
    EXPECT_EQ(show(FormValue("path", c.query, c.content_type, c.body)), show(c.want)) << c.name;
  }
}

}  // namespace
}  // namespace tarnwick::site
