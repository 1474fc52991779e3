// Shared helpers of the site's tests: a site over a small tree, requests, and the reply of a
// deferred answer once its work is done.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/engine.h"
#include "site/site.h"
#include "support/blocking_lister.h"

namespace tarnwick::site::testing_support {

// The reply of `deferred`, once its work is done (a test failure after 30 s).
inline Reply AwaitReply(Deferred& deferred) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto answered = std::make_shared<std::once_flag>();
  deferred.Start([promise, answered](Reply reply) {
    std::call_once(*answered, [&] { promise->set_value(std::move(reply)); });
  });
  auto future = promise->get_future();
  EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  return future.get();
}

// A request for `target` naming `host` (nullopt: no Host header).
inline Request GetRequest(std::string target, std::optional<std::string> host = "127.0.0.1:8888") {
  Request r;
  r.method = "GET";
  r.target = std::move(target);
  if (host) r.headers.Add("Host", *host);
  return r;
}

inline std::string BodyOf(const Reply& reply) { return reply.body ? *reply.body : ""; }

// Three files in two folders.
inline std::vector<core::FileInfo> SmallListing() {
  return {{"docs/report-1.txt", 10, "2024-01-01T00:00:00.000Z"},
          {"docs/report-2.txt", 20, "2024-01-01T00:00:00.000Z"},
          {"photos/a.jpg", 30, "2024-01-01T00:00:00.000Z"}};
}

// An engine with SmallListing in service, and the site over it.
class SiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lister_->Release(SmallListing());
    ASSERT_TRUE(engine_.Refresh(utils::Context::WithTimeout(std::chrono::seconds(30))).ok());
    site_ = std::make_unique<Site>(engine_, cfg_);
    site_->SetHostCheck(HostCheck(ListenerScope::kLoopback, "127.0.0.1", std::nullopt));
  }

  config::Config cfg_;
  std::shared_ptr<tarnwick::testing::BlockingLister> lister_ =
      std::make_shared<tarnwick::testing::BlockingLister>();
  core::IndexEngine engine_{lister_, cfg_};
  std::unique_ptr<Site> site_;
};

}  // namespace tarnwick::site::testing_support
