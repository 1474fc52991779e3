/*
 * Checks the lookup of accounts by user id and by a path's owner, and the handing back of files
 * that root creates in another user's directory. The second part needs root and is skipped for
 * other users.
 */
#include "utils/account.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace tarnwick::utils {
namespace {

using testing::TempDir;

// lstat looks at a link itself, not at its target. A missing path gives -1, which equals none of
// the owners expected below.
uid_t ownerUid(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

TEST(AccountTest, OwnerOfNamesTheUserAndPrimaryGroup) {
  TempDir dir;
  auto owner = OwnerOf(dir.str());
  ASSERT_TRUE(owner.ok()) << owner.error().message();
  EXPECT_EQ(owner->uid, ::geteuid());
  EXPECT_FALSE(owner->user.empty());
  EXPECT_FALSE(owner->group.empty());
  EXPECT_EQ(AccountOf(0).user, "root");
  // A user id without an entry is named by its number, never left empty.
  EXPECT_EQ(AccountOf(54321).user, "54321");
  EXPECT_TRUE(OwnerOf(dir.str() + "/missing").error().IsNotFound());
}

// Root working in another user's directory gives what it made there to that user, and only that.
TEST(AccountTest, RootHandsBackWhatItCreated) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give files away";
  TempDir dir;
  // Any account other than root's serves here.
  const Account owner = AccountOf(1);
  ASSERT_EQ(::chown(dir.str().c_str(), owner.uid, owner.gid), 0);
  dir.WriteFile("before.log", "root's own, made before\n");
  {
    // before.log exists already and must stay root's although it is listed; the other paths are
    // made inside this block. The checks come after it, once hand_back has been destroyed.
    HandBackNewFiles hand_back(dir.str(), {dir.str() + "/before.log", dir.str() + "/logs",
                                           dir.str() + "/logs/new.log", dir.str() + "/never"});
    dir.WriteFile("logs/new.log", "made during the command\n");
    // Following this link would give away /etc/passwd, so both the link and its target are
    // checked.
    std::filesystem::create_symlink("/etc/passwd", dir.path() / "never");
  }
  EXPECT_EQ(ownerUid(dir.path() / "logs"), owner.uid);
  EXPECT_EQ(ownerUid(dir.path() / "logs/new.log"), owner.uid);
  EXPECT_EQ(ownerUid(dir.path() / "before.log"), 0u);
  EXPECT_EQ(ownerUid(dir.path() / "never"), 0u) << "a link is nothing we make";
  EXPECT_EQ(ownerUid("/etc/passwd"), 0u);
}

}  // namespace
}  // namespace tarnwick::utils
