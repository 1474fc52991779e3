// A complete answer of the emulator, as the handler makes it and the server delivers it.
#pragma once

#include <string>

namespace tarnwick::cos_emulator {

struct Reply {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string request_id;
  bool head_only = false;         // answer headers only (HEAD)
  bool listing = false;           // a bucket listing answer (adds the region header)
  int delay_ms = 0;               // wait this long before answering
  bool close_mid_answer = false;  // send the headers and half the body, then close
};

}  // namespace tarnwick::cos_emulator
