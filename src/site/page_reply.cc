/*
 * Does the costly work on a rendered answer once, then serves many requests from the result.
 * CachedAnswer compresses and tags the page; PageReply checks the request's validators, chooses a
 * coding and points the body into the page without copying it. `owner` must therefore be what
 * keeps `page` alive.
 */
#include "site/page_reply.h"

#include <algorithm>

#include "site/compression.h"
#include "site/json_listing.h"
#include "site/negotiation.h"
#include "site/render_stop.h"
#include "utils/time_text.h"

namespace tarnwick::site {

DirectoryRequest DirectoryRequestOf(const Request& request) {
  DirectoryRequest directory;
  directory.accept_encoding = std::string(request.Header("Accept-Encoding").value_or(""));
  directory.accept = std::string(request.Header("Accept").value_or(""));
  directory.preconditions = PreconditionsOf(request.headers);
  return directory;
}

PageCache::PagePtr CachedAnswer(std::string plain, std::chrono::system_clock::time_point freshUntil,
                                size_t maxWholePage, const utils::Context* stop) {
  CachedPage page;
  page.fresh_until = freshUntil;
  CheckStop(stop);
  page.gzip = GzipCompress(plain);
  CheckStop(stop);
  page.brotli = BrotliCompress(plain);
  // Made from the plain bytes, and weak, so that one tag can stand for all the forms, whose bytes
  // differ.
  page.etag = WeakETag(plain);
  if (plain.size() > maxWholePage) {
    page.plain_size = plain.size();
  } else {
    // Moved only here, since both compressions and the tag read `plain` first.
    page.plain = std::move(plain);
  }
  return std::make_shared<const CachedPage>(std::move(page));
}

Reply PageReply(const CachedPage& page, const std::shared_ptr<const void>& owner,
                std::chrono::sys_seconds lastModified, std::optional<std::chrono::seconds> presign,
                bool json, const DirectoryRequest& request) {
  Reply reply;
  reply.etag = page.etag;
  // A page of signed links changes when it is re-rendered: its own time is the signing time, so a
  // client revalidating by date never keeps links past half their life.
  auto pageModified = lastModified;
  if (presign) {
    // With links valid for 60 minutes and `fresh_until` at 12:30, the page's time is 12:00, unless
    // the folder itself changed later.
    pageModified = std::max(
        lastModified, std::chrono::floor<std::chrono::seconds>(page.fresh_until - *presign / 2));
  }
  reply.last_modified = utils::HttpDate(pageModified);
  reply.cache_control = "no-cache";
  reply.vary = "Accept-Encoding, Accept";
  // Tested after the headers above are set, so a 304 carries the same tag, date and caching rules
  // as the full answer.
  if (NotModified(request.preconditions, page.etag, pageModified)) {
    reply.status = 304;
    return reply;
  }
  reply.status = 200;
  reply.content_type = json ? kJsonContentType : kHtmlContentType;
  const ContentCoding coding = ChooseCoding(request.accept_encoding);
  reply.content_encoding = std::string(CodingToken(coding));
  // Aliasing pointers: each form keeps the whole cached answer alive while it is written.
  switch (coding) {
    case ContentCoding::kBrotli:
      reply.body = std::shared_ptr<const std::string>(owner, &page.brotli);
      break;
    case ContentCoding::kGzip:
      reply.body = std::shared_ptr<const std::string>(owner, &page.gzip);
      break;
    case ContentCoding::kIdentity:
      // No plain bytes were kept: the brotli form is sent decoded, and `decoded_length` gives the
      // size it will have then.
      if (page.CompressedOnly()) {
        reply.body = std::shared_ptr<const std::string>(owner, &page.brotli);
        reply.decode_brotli = true;
        reply.decoded_length = page.plain_size;
      } else {
        reply.body = std::shared_ptr<const std::string>(owner, &page.plain);
      }
      break;
  }
  return reply;
}

}  // namespace tarnwick::site
