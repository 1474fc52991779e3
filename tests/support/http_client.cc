/*
 * Performs one blocking request per call on a fresh libcurl handle, so no connection or cookie
 * carries over to the next. The convenience functions all end in the Send that takes an
 * HttpRequest. While the transfer runs, the two callbacks write the body and headers straight into
 * the response; the status is filled in only after the transfer succeeds.
 */
#include "support/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace tarnwick::testing {
namespace {

// curl may deliver a body in several pieces, hence the append. Returning any other count than it
// passed would make it abort the transfer.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  std::string line(data, size * n);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(user))[name] = value;
  }
  return size * n;
}

}  // namespace

HttpResponse Send(const HttpRequest& request) {
  HttpResponse response;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_slist* headers = nullptr;
  for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // CUSTOMREQUEST changes just the method word; without NOBODY curl would wait for the body that a
  // HEAD response announces but never sends.
  if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  // A POST takes this path even with an empty body, so that it goes out with a length of 0. The
  // explicit size lets a body contain NUL bytes.
  if (!request.body.empty() || request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // Ignores proxies set in the environment, which could otherwise divert loopback requests.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // Keeps "/../" and "/./" in the path, which curl would otherwise resolve before sending.
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  const std::string source = "host!" + request.source_address;  // an address, never a device
  if (!request.source_address.empty()) curl_easy_setopt(c, CURLOPT_INTERFACE, source.c_str());
  CURLcode rc = curl_easy_perform(c);
  // curl uses the list without copying it, so it must outlive the transfer; freeing it here covers
  // both returns below.
  curl_slist_free_all(headers);
  if (rc != CURLE_OK) {
    response.error = curl_easy_strerror(rc);
    // The status stays 0, but the body and headers may already hold what arrived before the
    // failure, such as a timeout.
    return response;
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

HttpResponse Send(const std::string& method, const std::string& url,
                  std::vector<std::string> headers, const std::string& body) {
  HttpRequest request;
  request.method = method;
  request.url = url;
  request.headers = std::move(headers);
  request.body = body;
  return Send(request);
}

HttpResponse Get(const std::string& url, std::vector<std::string> headers) {
  return Send("GET", url, std::move(headers));
}

HttpResponse SendForm(const std::string& method, const std::string& url, const std::string& form,
                      std::vector<std::string> headers) {
  if (!form.empty()) headers.push_back(kFormContentType);
  return Send(method, url, std::move(headers), form);
}

}  // namespace tarnwick::testing
