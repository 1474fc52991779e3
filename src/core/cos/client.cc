#include "core/cos/client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/cos/list_response.h"
#include "core/cos/request_error.h"
#include "core/cos/signer.h"
#include "utils/control_escape.h"
#include "utils/endpoint_url.h"

namespace tarnwick::core {
namespace {

using std::chrono::milliseconds;

// Retries after the first try of a page, and the pause before each (doubling).
constexpr int kMaxRetries = 3;
constexpr milliseconds kFirstBackoff{100};
// Longest wait for socket activity before the context is looked at again: bounds how long a
// cancelled or expired listing keeps running.
constexpr milliseconds kContextPollInterval{50};
// The signature is valid from a minute before signing (clock skew) to 15 minutes after.
constexpr int64_t kSignBeforeSeconds = 60;
constexpr int64_t kSignAfterSeconds = 900;
// An answer larger than this is refused rather than held in memory (a page is a few MB at most).
constexpr size_t kMaxBodyBytes = size_t{64} << 20;
// What stands in an error text in place of a secret.
constexpr std::string_view kRedacted = "***";

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiCleanup {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;
using HeaderList = std::unique_ptr<curl_slist, SlistCleanup>;

void ensureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The bucket URL reduced to scheme://host[:port], by the same parser that checks the Endpoint
// setting at load; anything more (a path, a query, a user) means the bucket, region or endpoint
// text is malformed.
Result<CosClientOptions> parseBucketURL(const std::string& text) {
  TW_ASSIGN_OR_RETURN(utils::EndpointURL url, utils::ParseEndpointURL(text));
  CosClientOptions options;
  options.host = url.Authority();
  options.bucket_url = url.Base();
  return options;
}

// `text` with every occurrence of the configured SecretId and SecretKey replaced by "***" (the
// longer first, should one contain the other).
std::string redactSecrets(const CosClientOptions& options, std::string_view text) {
  std::string out(text);
  const std::string* secrets[] = {&options.secret_id, &options.secret_key};
  if (secrets[1]->size() > secrets[0]->size()) std::swap(secrets[0], secrets[1]);
  for (const std::string* secret : secrets) {
    if (secret->empty()) continue;
    for (size_t at = out.find(*secret); at != std::string::npos;
         at = out.find(*secret, at + kRedacted.size())) {
      out.replace(at, secret->size(), kRedacted);
    }
  }
  return out;
}

// `text` made fit for visitors' error pages, the console and the logs, where the text of a failure
// that holds what the endpoint sent goes: the secrets are redacted (a misbehaving endpoint may echo
// the request's Authorization header, which names the SecretId) and control characters escaped.
std::string endpointText(const CosClientOptions& options, std::string_view text) {
  return utils::EscapeControls(redactSecrets(options, text));
}

// `error`, of the same kind and facts, with its texts made fit as above. The service's error code
// is one of them: it is decoded from the answer, so it is redacted again like the message.
Error endpointError(const CosClientOptions& options, const Error& error) {
  Error fit = error.WithMessage(endpointText(options, error.message()));
  if (error.kind() != ErrorKind::kServiceError) return fit;
  return Error::ServiceAnswer(fit.message(), error.http_status(),
                              endpointText(options, error.service_code()));
}

// What a finished (or abandoned) transfer left behind.
struct Transfer {
  bool context_done = false;  // abandoned because the context ended
  CURLcode code = CURLE_OK;
  std::string detail;  // curl's description when code != CURLE_OK
  long status = 0;
  std::string request_id;  // x-cos-request-id, if sent
};

// The connection of one listing: an easy handle driven through a multi handle of its own, so that
// waiting for the server can be cut short by the context and the connection stays open from one
// page to the next.
class Connection {
 public:
  Status Open() {
    ensureCurlGlobalInit();
    easy_.reset(curl_easy_init());
    multi_.reset(curl_multi_init());
    if (!easy_ || !multi_) return Error("无法初始化 HTTP 客户端");
    CURL* h = easy_.get();
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_USERAGENT, "tarnwick/1.0.0");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Connection::onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    return Ok();
  }

  // GETs `url` with `headers`; the answer's body is in body() afterwards.
  Transfer Get(const utils::Context& ctx, const std::string& url, curl_slist* headers) {
    CURL* h = easy_.get();
    body_.clear();
    error_buffer_[0] = '\0';
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

    Transfer t;
    CURLMcode mc = curl_multi_add_handle(multi_.get(), h);
    if (mc != CURLM_OK) {
      t.code = CURLE_FAILED_INIT;
      t.detail = curl_multi_strerror(mc);
      return t;
    }
    int running = 1;
    while (true) {
      mc = curl_multi_perform(multi_.get(), &running);
      if (mc != CURLM_OK || running == 0) break;
      if (ctx.Done()) {
        t.context_done = true;
        break;
      }
      mc = curl_multi_poll(multi_.get(), nullptr, 0, pollMillis(ctx), nullptr);
      if (mc != CURLM_OK) break;
    }
    if (mc != CURLM_OK) {
      t.code = CURLE_FAILED_INIT;
      t.detail = curl_multi_strerror(mc);
    } else if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
        if (msg->msg == CURLMSG_DONE) t.code = msg->data.result;
      }
      if (t.code == CURLE_WRITE_ERROR) {
        t.detail = fmt::format("响应超过 {} MiB", kMaxBodyBytes >> 20);
      } else if (t.code != CURLE_OK) {
        t.detail = error_buffer_[0] != '\0' ? error_buffer_ : curl_easy_strerror(t.code);
      }
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.status);
      curl_header* header = nullptr;
      if (curl_easy_header(h, "x-cos-request-id", 0, CURLH_HEADER, -1, &header) == CURLHE_OK) {
        t.request_id = header->value;
      }
    }
    // Removing an unfinished transfer closes its connection; a finished one stays pooled.
    curl_multi_remove_handle(multi_.get(), h);
    return t;
  }

  const std::string& body() const { return body_; }

 private:
  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    auto* conn = static_cast<Connection*>(self);
    size_t bytes = size * count;
    if (conn->body_.size() + bytes > kMaxBodyBytes) return 0;  // fails the transfer
    conn->body_.append(data, bytes);
    return bytes;
  }

  static int pollMillis(const utils::Context& ctx) {
    milliseconds wait = kContextPollInterval;
    if (auto deadline = ctx.deadline()) {
      auto left = std::chrono::ceil<milliseconds>(*deadline - utils::Context::Clock::now());
      wait = std::clamp(left, milliseconds{1}, wait);
    }
    return static_cast<int>(wait.count());
  }

  MultiHandle multi_;  // declared first so that it is cleaned up after the easy handle
  EasyHandle easy_;
  std::string body_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
};

// Failures worth another try: the network or the server's side, never the request itself.
bool transientCurlError(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

Error contextError(const std::string& url, const utils::Context& ctx) {
  return RequestError(url, utils::ContextError(ctx));
}

// Sleeps for `pause` unless the context ends first; false if it did.
bool sleepWithin(const utils::Context& ctx, milliseconds pause) {
  constexpr milliseconds kStep{10};
  auto until = utils::Context::Clock::now() + pause;
  while (utils::Context::Clock::now() < until) {
    if (ctx.Done()) return false;
    std::this_thread::sleep_for(kStep);
  }
  return !ctx.Done();
}

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One page of the listing after `marker`, tried again on transient failures, signed anew for
// every try.
Result<ListPage> fetchPage(Connection& conn, const utils::Context& ctx, const CosClient& client,
                           std::string_view prefix, const std::string& marker,
                           std::string_view delimiter = {}, int maxKeys = MaxKeysPerRequest) {
  SignRequest request{"GET", "/", {}, {{"host", client.options().host}}};
  if (!prefix.empty()) request.params.emplace_back("prefix", std::string(prefix));
  if (!marker.empty()) request.params.emplace_back("marker", marker);
  if (!delimiter.empty()) request.params.emplace_back("delimiter", std::string(delimiter));
  request.params.emplace_back("max-keys", std::to_string(maxKeys));

  std::string url = client.BucketURL() + "/?";
  for (size_t i = 0; i < request.params.size(); ++i) {
    if (i > 0) url += '&';
    url += request.params[i].first + "=" + CosUrlEncode(request.params[i].second);
  }

  milliseconds backoff = kFirstBackoff;
  for (int attempt = 0;; ++attempt) {
    if (ctx.Done()) return contextError(url, ctx);
    int64_t now = unixNow();
    std::string authorization =
        BuildAuthorization(client.options().secret_id, client.options().secret_key,
                           KeyTime(now - kSignBeforeSeconds, now + kSignAfterSeconds), request);
    // The Host header is set explicitly so that what is sent is exactly what was signed.
    HeaderList headers(curl_slist_append(nullptr, ("Host: " + client.options().host).c_str()));
    headers.reset(
        curl_slist_append(headers.release(), ("Authorization: " + authorization).c_str()));

    Transfer t = conn.Get(ctx, url, headers.get());
    if (t.context_done) return contextError(url, ctx);

    bool transient = false;
    std::optional<Error> failure;
    if (t.code != CURLE_OK) {
      if (ctx.Done()) return contextError(url, ctx);
      transient = transientCurlError(t.code);
      failure = RequestError(url, Error(t.detail, ErrorKind::kNetwork));
    } else if (t.status == 200) {
      auto page = ParseListBucketResult(conn.body());
      if (!page.ok()) return endpointError(client.options(), page.error());
      return page;
    } else {
      ServiceError service_error;
      bool slow_down =
          ParseServiceError(conn.body(), &service_error) && service_error.code == "SlowDown";
      transient = t.status >= 500 || slow_down;
      // Redacted before the answer is cut to an excerpt (which could leave part of a secret), and
      // again, once its XML is decoded, by endpointError below.
      const CosClientOptions& options = client.options();
      failure = ErrorAnswer(t.status, redactSecrets(options, conn.body()),
                            redactSecrets(options, t.request_id));
    }
    if (!transient || attempt == kMaxRetries) return endpointError(client.options(), *failure);
    if (!sleepWithin(ctx, backoff)) return contextError(url, ctx);
    backoff *= 2;
  }
}

}  // namespace

Result<std::shared_ptr<const CosClient>> NewCosClient(const config::Config& cfg) {
  std::string url = cfg.Endpoint;
  if (url.empty()) {
    url = fmt::format("https://{}.cos.{}.myqcloud.com", cfg.Bucket, cfg.Region);
  }
  auto options = parseBucketURL(url);
  if (!options) return Wrap("解析存储桶URL失败", options.error());
  options->secret_id = cfg.SecretId;
  options->secret_key = cfg.SecretKey;
  return std::make_shared<const CosClient>(std::move(options).value());
}

Status CosClient::ListPages(const utils::Context& ctx, std::string_view prefix,
                            const PageSink& sink) const {
  return ListRange(ctx, prefix, "", "", sink);
}

Status CosClient::ListRange(const utils::Context& ctx, std::string_view prefix,
                            std::string_view after, std::string_view upto,
                            const PageSink& sink) const {
  Connection conn;
  TW_RETURN_IF_ERROR(conn.Open());

  std::string marker(after);
  while (true) {
    auto page = fetchPage(conn, ctx, *this, prefix, marker);
    if (!page) return page.error();
    std::vector<FileInfo>& objects = page->objects;
    std::string last_key = objects.empty() ? "" : objects.back().Key;
    // Keys after `upto` belong to the next range: the page is cut before the first of them.
    auto end = objects.end();
    if (!upto.empty()) {
      end = std::find_if(objects.begin(), end, [&](const FileInfo& f) { return f.Key > upto; });
    }
    const bool past_range = end != objects.end();
    objects.erase(end, objects.end());
    std::erase_if(objects, [](const FileInfo& f) { return !f.Key.empty() && f.Key.back() == '/'; });
    if (!objects.empty()) TW_RETURN_IF_ERROR(sink(objects));
    if (past_range || !page->truncated) return Ok();

    // The service names the page's last key as the next marker; without one the last key serves.
    // The marker must move forward, or the listing would repeat itself forever.
    std::string next = !page->next_marker.empty() ? std::move(page->next_marker) : last_key;
    if (next.empty()) {
      return Error("COS 列表分页异常: 截断的页面既无 NextMarker 也无对象，无法继续",
                   ErrorKind::kMalformedAnswer);
    }
    if (next <= marker) {
      return endpointError(
          options_, Error(fmt::format("COS 列表分页异常: 分页标记未前进 (\"{}\" 之后为 \"{}\")",
                                      marker, next),
                          ErrorKind::kMalformedAnswer));
    }
    if (!upto.empty() && next >= upto) return Ok();  // the page ended at the range's end
    marker = std::move(next);
  }
}

Result<ListPage> CosClient::ListDelimitedPage(const utils::Context& ctx, std::string_view prefix,
                                              std::string_view delimiter,
                                              std::string_view marker) const {
  Connection conn;
  TW_RETURN_IF_ERROR(conn.Open());
  return fetchPage(conn, ctx, *this, prefix, std::string(marker), delimiter);
}

Result<ListPage> CosClient::FirstKeys(const utils::Context& ctx, std::string_view prefix,
                                      int count) const {
  // Look-ups come many at a time from a few threads: each thread keeps its connection open.
  thread_local Connection conn;
  thread_local bool open = false;
  if (!open) {
    TW_RETURN_IF_ERROR(conn.Open());
    open = true;
  }
  return fetchPage(conn, ctx, *this, prefix, "", {}, count);
}

}  // namespace tarnwick::core
