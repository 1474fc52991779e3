// The configuration decoder and validator on arbitrary file text. Decoding and validating never
// crash (deep nesting included); a record that decodes is written back by the encoder to a text
// that decodes to the same record.
#include "config/codec.h"
#include "config/validator.h"
#include "fuzz_support.h"

namespace {

bool sameRecord(const tarnwick::config::Config& a, const tarnwick::config::Config& b) {
  return a.SecretId == b.SecretId && a.SecretKey == b.SecretKey && a.Bucket == b.Bucket &&
         a.Region == b.Region && a.Prefix == b.Prefix && a.CustomDomain == b.CustomDomain &&
         a.Endpoint == b.Endpoint && a.WebServer.Address == b.WebServer.Address &&
         a.WebServer.AdminAddress == b.WebServer.AdminAddress &&
         a.WebServer.AllowedHosts == b.WebServer.AllowedHosts &&
         a.Index.RefreshInterval == b.Index.RefreshInterval &&
         a.Links.PresignExpiry == b.Links.PresignExpiry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnwick::config;
  auto decoded = decodeConfig(tarnwick::fuzz::AsText(data, size));
  if (!decoded.ok()) {
    FUZZ_CHECK(!decoded.error().message().empty());
    return 0;
  }
  Config config = *decoded;

  auto text = encodeConfig(config);
  if (text.ok()) {
    auto again = decodeConfig(*text);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(sameRecord(config, *again));
  }

  tarnwick::Status status = ValidateConfig(config);
  if (status.ok()) {
    FUZZ_CHECK(!config.WebServer.Address.empty());
  } else {
    FUZZ_CHECK(status.error().message().starts_with("配置错误: "));
  }
  return 0;
}
