// The site's deferred answers, awaited as the transport awaits them: a search rendered on the
// render pool and a refresh asked of the engine's scheduler.
#include <gtest/gtest.h>

#include <string>

#include "site/site.h"
#include "site_test_util.h"

namespace tarnwick::site {
namespace {

using testing_support::AwaitReply;
using testing_support::GetRequest;
using testing_support::SmallListing;
using SiteConcurrencyTest = testing_support::SiteTest;

TEST_F(SiteConcurrencyTest, SearchesAndRefreshesAreDeferred) {
  Answer search = site_->Handle(GetRequest("/?q=report"));
  ASSERT_NE(search.deferred, nullptr);
  EXPECT_TRUE(search.deferred->Sheddable());
  EXPECT_TRUE(search.deferred->Deadline().has_value());
  const Reply results = AwaitReply(*search.deferred);
  EXPECT_EQ(results.status, 200);
  EXPECT_NE(results.body->find("找到 2 个结果"), std::string::npos);

  Request post = GetRequest("/refresh");
  post.method = "POST";
  post.headers.Add("Content-Type", "application/x-www-form-urlencoded");
  post.body = "path=/photos/";
  Answer refresh = site_->Handle(post);
  ASSERT_NE(refresh.deferred, nullptr);
  EXPECT_FALSE(refresh.deferred->Sheddable()) << "a refresh is owed to its client";
  lister_->Release(SmallListing());
  const Reply done = AwaitReply(*refresh.deferred);
  EXPECT_EQ(done.status, 303);
  EXPECT_EQ(done.location, "/photos/");
  EXPECT_EQ(lister_->Started(), 2u);
}

}  // namespace
}  // namespace tarnwick::site
