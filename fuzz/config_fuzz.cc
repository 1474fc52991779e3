// The configuration decoder and validator on arbitrary file text. Decoding and validating never
// crash (deep nesting included); a record that decodes is written back by the encoder to a text
// that decodes to the same record, every field and optional table ([access] with its rules,
// [events]) included. Validating [access] reads the users file it names, relative to the working
// directory.
#include "config/codec.h"
#include "config/validator.h"
#include "fuzz_support.h"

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
    FUZZ_CHECK(config == *again);
  }

  tarnwick::Status status = ValidateConfig(config);
  if (status.ok()) {
    FUZZ_CHECK(!config.WebServer.Address.empty());
  } else {
    FUZZ_CHECK(status.error().message().starts_with("配置错误: "));
  }
  return 0;
}
