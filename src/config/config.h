// The settings record read from app_config/config.toml.
//
// One Config exists per process; LoadConfig creates it and callers share it by reference. Readers
// take field values at the moment of use, so a change made by the panel reaches the next operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::config {

inline constexpr const char* kDefaultAddress = "127.0.0.1:8888";

struct WebServerConfig {
  std::string Address;       // listen address "host:port"
  std::string AdminAddress;  // listen address of /healthz and /metrics; empty: none
  // Host names ("name" or "name:port") the public listener answers to besides its own address and,
  // on loopback, the loopback names. Absent: a listener on every interface or on a public address
  // answers whatever Host a request names.
  std::optional<std::vector<std::string>> AllowedHosts;

  bool operator==(const WebServerConfig&) const = default;
};

// Optional table [index].
struct IndexConfig {
  std::string RefreshInterval;  // duration ("90s", "15m", "6h") of the periodic refresh; empty: off
  // Connections a listing uses side by side (1 to 64); absent or 1: one marker chain.
  std::optional<int64_t> ListConcurrency;

  bool operator==(const IndexConfig&) const = default;
};

// Optional table [links].
struct LinksConfig {
  std::string PresignExpiry;  // lifetime (1 s to 7 days) of pre-signed file links; empty: plain

  bool operator==(const LinksConfig&) const = default;
};

// One folder rule of [access]: who sees the folder at Path and everything below it.
struct AccessRule {
  std::string Path;  // decoded folder path from the root, beginning and ending with "/"
  std::vector<std::string> Users;  // names of the users file

  bool operator==(const AccessRule&) const = default;
};

// Optional table [access].
struct AccessConfig {
  std::string UsersFile;           // htpasswd file of "name:bcrypt-hash" lines
  std::string TrustedProxyHeader;  // empty: none
  std::vector<std::string>
      TrustedProxies;  // address ranges ("127.0.0.1/32", "::1/128", "10.0.0.0/8")
  std::vector<AccessRule> Rules;

  bool operator==(const AccessConfig&) const = default;
};

// Optional table [events].
struct EventsConfig {
  std::string Secret;  // key of the HMAC-SHA256 signatures of POST /events, at least 32 characters

  bool operator==(const EventsConfig&) const = default;
};

struct Config {
  std::string SecretId;
  std::string SecretKey;
  std::string Bucket;
  std::string Region;
  std::string Prefix;        // object-key prefix to index; empty indexes the whole bucket
  std::string CustomDomain;  // base of file links; empty uses the bucket endpoint
  std::string Endpoint;      // base URL of the COS XML API; empty uses the bucket's default
  WebServerConfig WebServer;
  IndexConfig Index;
  LinksConfig Links;
  std::optional<AccessConfig> Access;  // absent: no [access] table
  std::optional<EventsConfig> Events;  // absent: no [events] table

  bool operator==(const Config&) const = default;
};

}  // namespace tarnwick::config
