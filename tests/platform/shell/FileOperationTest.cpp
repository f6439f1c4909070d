#include "platform/shell/FileOperation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <thread>

#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tests/support/Testing.h"

namespace {

using tsl::testing::ReadFile;
using tsl::testing::TempDir;
using tsl::testing::WriteFile;

int Operate(UINT func, const std::string& from, const std::string& to, FILEOP_FLAGS flags) {
  std::u16string f = win::Utf8ToUtf16(from) + u'\0';
  std::u16string t = win::Utf8ToUtf16(to) + u'\0';
  SHFILEOPSTRUCTW op{};
  op.wFunc = func;
  op.pFrom = f.c_str();
  op.pTo = to.empty() ? nullptr : t.c_str();
  op.fFlags = flags;
  return SHFileOperationW(&op);
}

constexpr FILEOP_FLAGS kQuiet = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;

TEST(FileOperation, MoveCopyAndDeleteRenameOnCollision) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("out"));
  WriteFile(dir.File("out/a.txt"), "old");
  WriteFile(dir.File("a.txt"), "one");
  EXPECT_EQ(Operate(FO_COPY, dir.File("a.txt"), dir.File("out"), kQuiet | FOF_RENAMEONCOLLISION),
            0);
  EXPECT_EQ(ReadFile(dir.File("out/a (2).txt")), "one");
  EXPECT_EQ(
      Operate(FO_MOVE, dir.File("a.txt"), dir.File("out") + "/", kQuiet | FOF_RENAMEONCOLLISION),
      0);
  EXPECT_EQ(ReadFile(dir.File("out/a (3).txt")), "one");
  EXPECT_FALSE(std::filesystem::exists(dir.File("a.txt")));
  EXPECT_EQ(ReadFile(dir.File("out/a.txt")), "old");

  WriteFile(dir.File("b"), "x");
  EXPECT_EQ(Operate(FO_MOVE, dir.File("b"), dir.File("out"), kQuiet), 0);
  WriteFile(dir.File("b"), "y");
  EXPECT_EQ(Operate(FO_MOVE, dir.File("b"), dir.File("out"), kQuiet),
            static_cast<int>(win::Win32FromErrno(EEXIST)));
  EXPECT_EQ(ReadFile(dir.File("b")), "y");
  EXPECT_EQ(Operate(FO_DELETE, dir.File("b"), "", kQuiet), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.File("b")));
  EXPECT_NE(Operate(FO_DELETE, dir.File("b"), "", kQuiet), 0);
  EXPECT_NE(Operate(FO_MOVE, dir.File("missing"), dir.File("out"), kQuiet), 0);
  EXPECT_NE(Operate(FO_MOVE, dir.File("out/a.txt"), dir.File("nowhere/deeper"), kQuiet), 0);
  EXPECT_EQ(ReadFile(dir.File("out/a.txt")), "old");
  EXPECT_EQ(win::CollisionName(".hidden", 2), ".hidden (2)");
  EXPECT_EQ(win::CollisionName("x.tar.gz", 2), "x.tar (2).gz");
}

// Folders that another account can write to may hold links to places it cannot write: no
// operation follows one of that account's (65534), above the source, above the target, or at
// either end.
TEST(FileOperation, NoLinkOfAnotherAccountIsFollowedOnTheWayOrAtTheEndAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "this test gives links to a second account (uid 65534)";
  TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir.File("real/sub"));
  fs::create_directory(dir.File("out"));
  fs::create_directory_symlink(dir.File("real"), dir.File("out/linked"));
  fs::create_directory_symlink(dir.File("real"), dir.File("up"));
  for (const char* link : {"out/linked", "up"})
    ASSERT_EQ(lchown(dir.File(link).c_str(), 65534, 65534), 0);
  WriteFile(dir.File("real/kept.txt"), "kept");
  const int bad_path = static_cast<int>(win::Win32FromErrno(ELOOP));
  struct Case {
    const char* what;
    UINT func;
    std::string from, to;
  } cases[] = {
      {"move into a linked folder", FO_MOVE, "a.txt", "out/linked"},
      {"copy into a linked folder", FO_COPY, "a.txt", "out/linked"},
      {"move below a linked folder", FO_MOVE, "a.txt", "up/sub"},
      {"copy out of a linked folder", FO_COPY, "up/kept.txt", "out"},
      {"move out of a linked folder", FO_MOVE, "up/kept.txt", "out"},
      {"delete below a linked folder", FO_DELETE, "up/kept.txt", ""},
  };
  for (const Case& c : cases) {
    WriteFile(dir.File("a.txt"), "a");
    EXPECT_EQ(Operate(c.func, dir.File(c.from), c.to.empty() ? "" : dir.File(c.to),
                      kQuiet | FOF_RENAMEONCOLLISION),
              bad_path)
        << c.what;
    EXPECT_EQ(ReadFile(dir.File("a.txt")), "a") << c.what;
    EXPECT_EQ(ReadFile(dir.File("real/kept.txt")), "kept") << c.what;
    EXPECT_FALSE(fs::exists(dir.File("real/a.txt"))) << c.what;
    EXPECT_FALSE(fs::exists(dir.File("real/sub/a.txt"))) << c.what;
    EXPECT_FALSE(fs::exists(dir.File("out/kept.txt"))) << c.what;
  }
  // A link as the source is not followed: a copy is refused, a move and a delete take the link.
  fs::create_symlink(dir.File("real/kept.txt"), dir.File("link.txt"));
  EXPECT_NE(Operate(FO_COPY, dir.File("link.txt"), dir.File("out"), kQuiet), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.File("out/link.txt"))));
  EXPECT_EQ(Operate(FO_MOVE, dir.File("link.txt"), dir.File("out"), kQuiet), 0);
  EXPECT_TRUE(fs::is_symlink(dir.File("out/link.txt")));
  EXPECT_EQ(Operate(FO_DELETE, dir.File("out/link.txt"), "", kQuiet), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.File("out/link.txt"))));
  EXPECT_EQ(ReadFile(dir.File("real/kept.txt")), "kept");
}

// A copy reads and writes only the data of a sparse file: a mostly empty file costs no more
// blocks in the copy than in the original, and reads back the same.
TEST(FileOperation, ACopyKeepsTheHolesOfASparseFile) {
  TempDir dir;
  constexpr off_t kSize = off_t{1} << 30;
  {
    int fd = open(dir.File("sparse.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(pwrite(fd, "tail", 4, kSize - 4), 4);
    close(fd);
  }
  std::filesystem::create_directory(dir.File("out"));
  ASSERT_EQ(Operate(FO_COPY, dir.File("sparse.bin"), dir.File("out"), kQuiet), 0);
  struct stat st {};
  ASSERT_EQ(stat(dir.File("out/sparse.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kSize);
  EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the holes were written out";
  int fd = open(dir.File("out/sparse.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char head[5] = {}, tail[5] = {}, middle[5] = {1, 1, 1, 1, 0};
  EXPECT_EQ(pread(fd, head, 4, 0), 4);
  EXPECT_EQ(pread(fd, middle, 4, kSize / 2), 4);
  EXPECT_EQ(pread(fd, tail, 4, kSize - 4), 4);
  close(fd);
  EXPECT_STREQ(head, "head");
  EXPECT_EQ(std::string(middle, 4), std::string(4, '\0'));
  EXPECT_STREQ(tail, "tail");
}

// A child moves an 8 MB file from the test's folder to another file system and is
// killed at a random moment. Each time the file is whole in the source or under its final
// name, and never partial under a final name.
TEST(FileOperation, AKilledCrossDeviceMoveNeverLeavesAPartialFile) {
  TempDir dir;
  std::string source = dir.File("big.bin");
  std::string content(8u << 20, '\0');
  std::mt19937 random(12345);
  for (size_t i = 0; i < content.size(); i += 4096)
    content[i] = static_cast<char>(random());
  WriteFile(source, content);
  // The target folder is on another file system: /dev/shm, or, where the temporary folder is
  // itself there, the test's working folder (the build tree).
  std::string target_dir;
  for (const std::string& parent :
       {std::string("/dev/shm"), std::filesystem::current_path().string()}) {
    struct stat a {
    }, b{};
    if (stat(dir.path().c_str(), &a) != 0 || stat(parent.c_str(), &b) != 0 || a.st_dev == b.st_dev)
      continue;
    std::string pattern = parent + "/tsl-move-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << parent;
    target_dir = pattern;
    break;
  }
  ASSERT_FALSE(target_dir.empty()) << "no folder on another file system than " << dir.path();
  std::string target = target_dir + "/big.bin";

  int whole_in_source = 0, whole_in_target = 0;
  for (int round = 0; round < 20; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      _exit(Operate(FO_MOVE, source, target_dir, kQuiet) == 0 ? 0 : 1);
    }
    // Part of what is tested: the kill lands at a random moment of the move.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);

    bool in_source = std::filesystem::exists(source);
    bool in_target = std::filesystem::exists(target);
    ASSERT_TRUE(in_source || in_target) << "round " << round;
    if (in_target) {
      ASSERT_TRUE(ReadFile(target) == content) << "partial target in round " << round;
      ++whole_in_target;
    }
    if (in_source) {
      ASSERT_TRUE(ReadFile(source) == content) << "damaged source in round " << round;
      ++whole_in_source;
    }
    // Back to the start: the file in the source, nothing in the target folder.
    std::error_code ec;
    if (!in_source)
      WriteFile(source, content);
    for (auto& entry : std::filesystem::directory_iterator(target_dir)) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
  std::filesystem::remove_all(target_dir);
  RecordProperty("whole_in_source", whole_in_source);
  RecordProperty("whole_in_target", whole_in_target);
}

}  // namespace
