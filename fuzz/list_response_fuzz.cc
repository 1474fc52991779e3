// The COS answer decoders on arbitrary bodies: the listing page, the <Error> answer and the
// user-facing error text. Neither may crash; a refused page says why, and the error text is one
// line without control characters that keeps well-formed UTF-8 well-formed.
#include <string>

#include "core/cos/list_response.h"
#include "fuzz_support.h"
#include "utils/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = tarnwick::fuzz::AsText(data, size);

  auto page = tarnwick::core::ParseListBucketResult(body);
  if (!page.ok()) FUZZ_CHECK(!page.error().message().empty());

  tarnwick::core::ServiceError error;
  (void)tarnwick::core::ParseServiceError(body, &error);

  const tarnwick::Error answer = tarnwick::core::ErrorAnswer(403, body, "req-id");
  FUZZ_CHECK(answer.http_status() == 403);
  const std::string& text = answer.message();
  FUZZ_CHECK(!text.empty());
  for (char c : text) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
  if (tarnwick::utils::IsValidUtf8(body)) FUZZ_CHECK(tarnwick::utils::IsValidUtf8(text));
  return 0;
}
