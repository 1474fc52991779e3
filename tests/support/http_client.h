// A small HTTP client over libcurl for end-to-end tests (127.0.0.1 only).
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tarnwick::testing {

struct HttpResponse {
  long status = 0;                             // 0 when the request failed
  std::string error;                           // curl's message when status is 0
  std::map<std::string, std::string> headers;  // names lower-cased; the last value wins
  std::string body;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // The local address the connection is made from ("127.0.0.2", so that a server sees a second
  // client); empty: the system's choice.
  std::string source_address;
};

// Sends one request; redirects are not followed.
HttpResponse Send(const HttpRequest& request);
// The same for `method` `url` with `headers` and `body`, the rest as HttpRequest has it.
HttpResponse Send(const std::string& method, const std::string& url,
                  std::vector<std::string> headers = {}, const std::string& body = "");
HttpResponse Get(const std::string& url, std::vector<std::string> headers = {});

// The header line of a URL-encoded form body.
inline constexpr char kFormContentType[] = "Content-Type: application/x-www-form-urlencoded";
// `method` `url` with `headers`; a non-empty `form` goes as the body, a URL-encoded form
// (kFormContentType after `headers`).
HttpResponse SendForm(const std::string& method, const std::string& url, const std::string& form,
                      std::vector<std::string> headers = {});

}  // namespace tarnwick::testing
