/*
 * Builds one tree of folders, files and links in a temporary folder and sends paths through it to
 * the no-follow open, make, parent and stat calls. Failures are checked twice, by an invalid
 * result and by errno, and for making also by what did or did not appear on disk. The refused-link
 * record is shared between calls: it has to be read after the failing make and before the next
 * successful one, which leaves it empty.
 */
#include "platform/shell/NoFollow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "tests/support/Testing.h"

namespace {

using tsl::testing::TempDir;
namespace fs = std::filesystem;

// A link that another account (65534) owns is never followed; one that root owns is, as the
// kernel follows links in shared folders (/var/run -> /run).
TEST(NoFollow, FoldersAreOpenedAndMadeWithoutFollowingAnotherAccountsLinkAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "this test gives a link to a second account (uid 65534)";
  TempDir dir;
  fs::create_directories(dir.File("real/sub"));
  fs::create_directory_symlink(dir.File("real"), dir.File("link"));
  // lchown changes the link itself; chown would give away "real" and leave the link with root.
  ASSERT_EQ(lchown(dir.File("link").c_str(), 65534, 65534), 0);
  fs::create_directory_symlink("real/sub", dir.File("trusted"));
  // "up" leads from real/sub back to real, so "trusted/up/sub" crosses two root-owned links and
  // ends at real/sub again.
  fs::create_directory_symlink("..", dir.File("real/sub/up"));
  std::ofstream(dir.File("real/file")) << "x";
  struct Case {
    const char* path;
    int error;  // 0: opens
  } cases[] = {
      {"real/sub", 0},        {"real/./sub/", 0},
      {"link", ELOOP},        {"link/sub", ELOOP},
      {"real/file", ENOTDIR}, {"real/none", ENOENT},
      {"link/new", ELOOP},    {"trusted", 0},
      {"trusted/up/sub", 0},  {"trusted/up/file", ENOTDIR},
  };
  for (const Case& c : cases) {
    errno = 0;
    win::UniqueFd fd = win::OpenFolderNoFollow(dir.File(c.path));
    EXPECT_EQ(fd.Valid(), c.error == 0) << c.path;
    if (c.error) {
      EXPECT_EQ(errno, c.error) << c.path;
    }
  }
  // Missing folders are made on the held parents; nothing is made through a link.
  EXPECT_TRUE(win::MakeFolderNoFollow(dir.File("real/a/b/c"), 0700).Valid());
  EXPECT_TRUE(fs::is_directory(dir.File("real/a/b/c")));
  errno = 0;
  EXPECT_FALSE(win::MakeFolderNoFollow(dir.File("link/x/y"), 0700).Valid());
  EXPECT_EQ(errno, ELOOP);
  // "link" points to "real", so a followed link would have left its new folder here.
  EXPECT_FALSE(fs::exists(dir.File("real/x")));
  const win::RefusedLink refused = win::LastRefusedLink();
  EXPECT_EQ(refused.path, dir.File("link"));
  EXPECT_EQ(refused.owner, 65534u);
  // What is made through a trusted link lands where it points.
  EXPECT_TRUE(win::MakeFolderNoFollow(dir.File("trusted/made"), 0700).Valid());
  EXPECT_TRUE(fs::is_directory(dir.File("real/sub/made")));
  EXPECT_TRUE(win::LastRefusedLink().path.empty());

  std::string name;
  win::UniqueFd parent = win::OpenParentNoFollow(dir.File("real/file"), &name);
  ASSERT_TRUE(parent.Valid());
  EXPECT_EQ(name, "file");
  EXPECT_FALSE(win::OpenParentNoFollow(dir.File("link/file"), &name).Valid());
  // None of these ends in a name that an entry could have inside its parent.
  for (const char* bad : {"", "/", "real/..", "real/."}) {
    errno = 0;
    EXPECT_FALSE(win::OpenParentNoFollow(bad[0] ? dir.File(bad) : "", &name).Valid()) << bad;
    EXPECT_EQ(errno, EINVAL) << bad;
  }
  struct stat st {};
  // A link as the last part is described, not followed; the same link in the middle of a path
  // makes the call fail.
  EXPECT_TRUE(win::StatNoFollow(dir.File("link"), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_FALSE(win::StatNoFollow(dir.File("link/file"), &st));
}

}  // namespace
