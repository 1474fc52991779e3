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

// Credentials that pass validation (they load as ValidConfig()); cases append keys to them.
inline constexpr const char* kCredentials =
    "SecretId = \"AKIDexample1\"\n"
    "SecretKey = \"secretkey-01\"\n"
    "Bucket = \"photos-1250000000\"\n"
    "Region = \"ap-beijing\"\n";

// Users file hashes: made by `htpasswd -nbB` (costs 5, 4 and 12) and by libxcrypt's crypt()
// ("$2b$").
inline constexpr const char* kAliceHash =
    "$2y$05$CYltozT6./h6mNxPF0iQoey1oH1wd34EPq6YiR4VB2RDX.qgG4WSe";
inline constexpr const char* kBobHash =
    "$2y$04$c.3J65SypQtOGRMCPgY/JOHB56PEAlosKD3ryOvwKJACBjhmfPNl6";
inline constexpr const char* kCarolHash =
    "$2y$12$gMCoJ5DPClqYIh.fpaDVqetWpxIN1wrsjLvIey98wI5XITyE2G/Gy";
inline constexpr const char* kDaveHash =
    "$2b$04$OrQHFoHu1IbAER4QDQCTZ.bNKw.58EwuSEl.t10z9RmiXDy1paDGG";

}  // namespace tarnwick::config
