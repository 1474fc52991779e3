// Shared helpers of the configuration tests.
#pragma once

#include "config/config.h"

namespace tarnwick::config {

// A record that passes every validation rule (the credentials of a freshly filled-in file);
// cases change or extend it.
inline Config ValidConfig() {
  Config c;
  c.SecretId = "AKIDexample1";
  c.SecretKey = "secretkey-01";
  c.Bucket = "photos-1250000000";
  c.Region = "ap-beijing";
  c.WebServer.Address = "127.0.0.1:8888";
  return c;
}

}  // namespace tarnwick::config
