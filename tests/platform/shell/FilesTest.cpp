// CreateFileW dispositions, share modes across handles and processes, spool-file reuse, the
// disk-full path, attributes, moving, copying and searching.
#include "platform/shell/Files.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/security/Security.h"
#include "platform/shell/Path.h"
#include "platform/shell/WideCrt.h"
#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"
#include "tests/support/Testing.h"

namespace {

using tsl::testing::ReadFile;
using tsl::testing::TempDir;
using tsl::testing::WriteFile;

// These tests run the Windows file calls and the wide C runtime calls against real files in a
// temporary folder and compare handles, error codes and contents with plain POSIX views of the
// same files. Paths are built as UTF-8, widened here and mostly opened through the short helper
// below. Share modes are the recurring theme: they are tested between handles, between processes
// and through spool files that rely on them. Error codes are read straight after the failing call,
// since a later call may replace them. Tests that need a second process fork, and the child leaves
// through _exit so that it does not run the parent's clean-up.
std::u16string W(const std::string& path) {
  return win::Utf8ToUtf16(path);
}

// Opens without security attributes or a template; a failure gives INVALID_HANDLE_VALUE, not null.
// The share mode has no default, so each caller must choose one.
HANDLE Open(const std::string& path,
            DWORD access,
            DWORD share,
            DWORD disposition,
            DWORD flags = 0) {
  return CreateFileW(W(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
}

TEST(Files, OwnerOnlyDescriptorMakesAPrivateFile) {
  TempDir dir;
  const std::string f = dir.File("secret.xml");
  WriteFile(f, "old");
  // Readable by everybody at first, so the second round of the loop proves that CREATE_ALWAYS also
  // narrows the mode of a file that already exists.
  chmod(f.c_str(), 0644);
  // The descriptor holds pointers, which a plain byte array would not be sure to align.
  alignas(8) uint8_t descriptor[SECURITY_DESCRIPTOR_MIN_LENGTH] = {};
  InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION);
  // The DACL is marked present but is null. Here that stands for the owner alone, hence mode 0600
  // below.
  SetSecurityDescriptorDacl(descriptor, TRUE, nullptr, FALSE);
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  for (const std::string& path : {dir.File("new.xml"), f}) {
    HANDLE h = CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, &security, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    CloseHandle(h);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
}

TEST(Files, Dispositions) {
  TempDir dir;
  const std::string f = dir.File("f.bin");
  // One open of a file that is either absent or holds "old". A null `contents_after` means there
  // is no file to read afterwards.
  struct Step {
    DWORD disposition;
    bool file_there_before;
    bool succeeds;
    DWORD last_error;
    const char* contents_after;  // the file was "old" before when it existed
  };
  // The last error counts on success too: CREATE_ALWAYS and OPEN_ALWAYS return a valid handle
  // together with ERROR_ALREADY_EXISTS when the file was there, and this is how a caller tells
  // reuse from creation.
  const Step steps[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  for (const Step& s : steps) {
    // Each step starts from no file, whatever the step before it left.
    unlink(f.c_str());
    if (s.file_there_before)
      WriteFile(f, "old");
    HANDLE h = Open(f, GENERIC_READ | GENERIC_WRITE, 0, s.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, s.succeeds) << s.disposition;
    EXPECT_EQ(GetLastError(), s.last_error) << s.disposition;
    if (h != INVALID_HANDLE_VALUE)
      CloseHandle(h);
    if (s.contents_after) {
      EXPECT_EQ(ReadFile(f), s.contents_after) << s.disposition;
    }
  }
  // A missing folder on the way gives ERROR_PATH_NOT_FOUND, while a missing file in an existing
  // folder gives ERROR_FILE_NOT_FOUND as in the table.
  EXPECT_EQ(Open(dir.File("no/such/f"), GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Open(dir.path(), GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The same folder that was refused a moment ago opens once FILE_FLAG_BACKUP_SEMANTICS is given.
  HANDLE folder =
      Open(dir.path(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  CloseHandle(folder);
}

// Names are bytes: a name that is not UTF-8 is created and opened as given, through the narrow
// call and through the wide one given its WidePath form.
TEST(Files, NamesThatAreNotUtf8KeepTheirBytes) {
  TempDir dir;
  // Byte 0xFF occurs nowhere in UTF-8, and 0xE9 would have to be followed by two continuation
  // bytes, so a strict conversion would lose or replace both.
  const std::string narrow = dir.File("a\xff-caf\xe9");
  HANDLE h = CreateFileA(narrow.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  struct stat st {};
  EXPECT_EQ(stat(narrow.c_str(), &st), 0) << "no file of the name given";
  const std::u16string wide = win::WidePath(narrow);
  h = CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST(Files, ReadWriteSeekAndSize) {
  TempDir dir;
  const std::string f = dir.File("data");
  HANDLE h = Open(f, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  // The leading :: selects the Windows call; the plain names ReadFile and WriteFile are the test
  // helpers brought in above.
  ASSERT_TRUE(::WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  char buffer[16] = {};
  ASSERT_TRUE(::ReadFile(h, buffer, sizeof(buffer), &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "world");
  ASSERT_TRUE(::ReadFile(h, buffer, sizeof(buffer), &n, nullptr));
  EXPECT_EQ(n, 0u);  // end of file is a successful read of nothing

  // 64-bit positions: write past 4 GiB (sparse on the way) and read the size back in halves.
  LARGE_INTEGER far;
  // Offset 4294967299. One byte written there makes the size 4294967300, which is 1 * 2^32 + 4, so
  // the halves read back are high 1 and low 4.
  far.QuadPart = (int64_t{4} << 30) + 3;
  LARGE_INTEGER pos;
  ASSERT_TRUE(SetFilePointerEx(h, far, &pos, FILE_BEGIN));
  EXPECT_EQ(pos.QuadPart, far.QuadPart);
  ASSERT_TRUE(::WriteFile(h, "!", 1, &n, nullptr));
  DWORD high = 0;
  EXPECT_EQ(GetFileSize(h, &high), 4u);
  EXPECT_EQ(high, 1u);
  // With a pointer for the high half the distance is a 64-bit value, so the half must be set to
  // zero to reach offset 4. SetEndOfFile then cuts the file at that position.
  LONG move_high = 0;
  EXPECT_EQ(SetFilePointer(h, 4, &move_high, FILE_BEGIN), 4u);
  ASSERT_TRUE(SetEndOfFile(h));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 4);
  // The position is still 4, so going back by 10 would end at -6.
  EXPECT_EQ(SetFilePointer(h, -10, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);

  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(h, &info));
  EXPECT_EQ(info.nFileSizeLow, 4u);
  EXPECT_EQ(info.nNumberOfLinks, 1u);
  // File times count steps of 100 nanoseconds, 10000000 to a second, from an earlier epoch than
  // Unix time. The product is about 1.7e16 and needs the 64-bit factor.
  FILETIME stamp = win::Int64ToFileTime(win::kFileTimeUnixEpoch + int64_t{1700000000} * 10000000);
  // The null arguments leave the creation and access times out; only the write time is set and
  // compared.
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &stamp));
  FILETIME written;
  ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &written));
  EXPECT_EQ(CompareFileTime(&written, &stamp), 0);
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_TRUE(CloseHandle(h));

  HANDLE reader = Open(f, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_FALSE(::WriteFile(reader, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(reader);
  // The handle was closed on the line before, so its value must no longer reach the file.
  EXPECT_FALSE(::ReadFile(reader, buffer, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Files, ShareModes) {
  TempDir dir;
  const std::string f = dir.File("shared");
  constexpr DWORD R = GENERIC_READ, RW = GENERIC_READ | GENERIC_WRITE;
  constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SRW = SR | SW;
  // Two opens of the same file while the first handle stays open.
  struct Case {
    DWORD first_access, first_share, second_access, second_share;
    bool second_opens;
  };
  // The check runs both ways: the first handle's share mode must admit the second's access, and
  // the second's share mode must admit the access the first already has. In {RW, SRW, R, SR} the
  // first allows everything, yet the second fails because it would forbid the writing already
  // under way.
  const Case cases[] = {
      {R, SR, R, SR, true},      // readers that share reading
      {R, SR, RW, SRW, false},   // first denies writing: a writer conflicts
      {RW, SRW, R, SR, false},   // second would deny writing to a writer
      {RW, SRW, RW, SRW, true},  // everyone shares everything
      {R, 0, R, SRW, false},     // exclusive conflicts with every other handle
      {R, SRW, 0, 0, false},     // ... in both orders
      {R, SW, R, SRW, false},    // first denies reading
      {RW, SR, R, SRW, true},    // a reader may join a writer that shares reading
      {RW, SR, RW, SRW, false},  // but not another writer
      {R, SRW, R, SR, true},     // denying writing is fine while nobody writes
      {0, SRW, R, SRW, true},    // an attributes-only handle takes nothing
  };
  for (const Case& c : cases) {
    // Rewritten for each case, since an allowed second open with CREATE_ALWAYS empties the file.
    WriteFile(f, "keep");
    HANDLE first = Open(f, c.first_access, c.first_share, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // CREATE_ALWAYS when the second wants writing: a refused open must not truncate.
    HANDLE second = Open(f, c.second_access, c.second_share,
                         (c.second_access & GENERIC_WRITE) ? CREATE_ALWAYS : OPEN_EXISTING);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.second_opens)
        << c.first_access << "/" << c.first_share << " then " << c.second_access << "/"
        << c.second_share;
    if (second == INVALID_HANDLE_VALUE) {
      // Read before the contents are checked, because that check makes file calls of its own.
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
      EXPECT_EQ(ReadFile(f), "keep");
    } else {
      CloseHandle(second);
    }
    CloseHandle(first);
  }
  // Closing releases the locks.
  HANDLE exclusive = Open(f, RW, 0, OPEN_EXISTING);
  CloseHandle(exclusive);
  HANDLE again = Open(f, RW, 0, OPEN_EXISTING);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  // Deleting needs FILE_SHARE_DELETE from every open handle.
  EXPECT_FALSE(DeleteFileW(W(f).c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(again);
  EXPECT_TRUE(DeleteFileW(W(f).c_str()));
}

TEST(Files, ShareModesHoldAcrossProcesses) {
  TempDir dir;
  const std::string f = dir.File("cross");
  WriteFile(f, "live");
  // Two pipes keep the processes in step: the child reports through `ready` that its handle is
  // open, and stays alive until the parent writes to `done`.
  int ready[2];
  int done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  if (child == 0) {
    // The file is opened after the fork, so the handle belongs to the child alone and the parent
    // meets it as a foreign one.
    HANDLE h = Open(f, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    char c = h != INVALID_HANDLE_VALUE ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    // The handle is left open on purpose: what is tested is that the end of the process releases
    // it. _exit also keeps the child from destroying the parent's temporary folder.
    _exit(0);
  }
  char c = 0;
  // Blocks until the child has tried its open; without this the parent could get in first.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  // The child shares reading only, so a writer is refused, and CREATE_ALWAYS must not have emptied
  // the file before the refusal.
  EXPECT_EQ(Open(f, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ReadFile(f), "live");
  // This reader gets in because it asks only for what the child shares and, by sharing writing,
  // tolerates the child's write access.
  HANDLE reader = Open(f, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  (void)!write(done[1], "x", 1);
  int status = 0;
  // The wait has to come before the next open, as the locks may still be held until the child has
  // ended.
  waitpid(child, &status, 0);
  // The child's exit released its locks.
  HANDLE writer = Open(f, GENERIC_WRITE, 0, CREATE_ALWAYS);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  CloseHandle(writer);
  for (int fd : {ready[0], ready[1], done[0], done[1]})
    close(fd);
}

// Spool files are taken as "_fsf\tmpN.spool", the first N that opens with "w+b" and writing
// denied to others.
FILE* TakeSpoolFile(const std::string& folder, int* number) {
  // A number whose file is held by another stream fails to open and the next is tried. The mode
  // "w+b" empties a file, so the refusal must come before the truncation or a live file would lose
  // its rows.
  for (int n = 1; n <= 2048; ++n) {
    std::u16string path = W(folder) + u"\\_fsf\\tmp" + W(std::to_string(n)) + u".spool";
    if (FILE* file = _wfsopen(path.c_str(), u"w+b", _SH_DENYWR)) {
      *number = n;
      return file;
    }
  }
  // All 2048 names were refused; `number` is left as it was.
  return nullptr;
}

TEST(WideCrt, SpoolFileReuseKeepsLiveFiles) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("_fsf").c_str(), 0700), 0);
  int a_number = 0;
  FILE* a = TakeSpoolFile(dir.path(), &a_number);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a_number, 1);
  ASSERT_EQ(fwrite("rows of A", 1, 9, a), 9u);
  // Moves the buffered rows into the file, where the contents check after the second take looks
  // for them.
  fflush(a);
  int b_number = 0;
  FILE* b = TakeSpoolFile(dir.path(), &b_number);
  ASSERT_NE(b, nullptr);
  // Number 1 is still held by `a`, so the search moves on to 2.
  EXPECT_EQ(b_number, 2);
  EXPECT_EQ(ReadFile(dir.File("_fsf/tmp1.spool")), "rows of A");
  fclose(a);
  // A file no longer held is truncated and reused.
  int c_number = 0;
  FILE* c = TakeSpoolFile(dir.path(), &c_number);
  EXPECT_EQ(c_number, 1);
  EXPECT_EQ(ReadFile(dir.File("_fsf/tmp1.spool")), "");
  fclose(b);
  fclose(c);
}

TEST(WideCrt, ModesSeeksAndDeleteOnClose) {
  TempDir dir;
  const std::u16string path = W(dir.File("crt.txt"));
  EXPECT_EQ(_wfopen(path.c_str(), u"r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // "T" is an extra mode letter of the Windows runtime and has to be accepted here, while the
  // unknown "z" further down is refused with EINVAL.
  FILE* w = _wfopen(path.c_str(), u"wbT");
  ASSERT_NE(w, nullptr);
  fputs("abc", w);
  fclose(w);
  FILE* a = _wfopen(path.c_str(), u"a+");
  fputs("def", a);
  // Append mode writes at the end but may read anywhere. The seek also lies between a write and a
  // read, where C requires a flush or a reposition.
  ASSERT_EQ(_fseeki64(a, 1, SEEK_SET), 0);
  EXPECT_EQ(fgetc(a), 'b');
  // 3 GiB is 3221225472, more than a signed 32-bit offset can hold, so both the size and the
  // position must be 64 bits wide.
  EXPECT_EQ(_chsize_s(_fileno(a), int64_t{3} << 30), 0);
  ASSERT_EQ(_fseeki64(a, 0, SEEK_END), 0);
  EXPECT_EQ(_ftelli64(a), int64_t{3} << 30);
  // Cut back to the 6 bytes that were written; the contents check after the close shows they
  // survived the growth.
  EXPECT_EQ(_chsize_s(_fileno(a), 6), 0);
  fclose(a);
  EXPECT_EQ(ReadFile(dir.File("crt.txt")), "abcdef");
  EXPECT_EQ(_wfopen(path.c_str(), u"rz"), nullptr);
  EXPECT_EQ(errno, EINVAL);

  const std::u16string temp = W(dir.File("gone.tmp"));
  // "D" deletes the file on close. Until then its name is visible, so both states are checked, one
  // before and one after fclose.
  FILE* d = _wfopen(temp.c_str(), u"w+bD");
  ASSERT_NE(d, nullptr);
  fputs("scratch", d);
  // Switching from writing to reading on one stream needs a reposition, and the text is read from
  // the start.
  rewind(d);
  char text[8] = {};
  EXPECT_EQ(fread(text, 1, 7, d), 7u);
  EXPECT_STREQ(text, "scratch");
  EXPECT_EQ(access(dir.File("gone.tmp").c_str(), F_OK), 0);
  // Its descriptor is the file's, so the size calls work on it too.
  fflush(d);
  EXPECT_EQ(_chsize_s(_fileno(d), 4096), 0);
  struct stat st;
  ASSERT_EQ(stat(dir.File("gone.tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4096);
  fclose(d);
  EXPECT_NE(access(dir.File("gone.tmp").c_str(), F_OK), 0);
}

// Runs in a child with its own mount namespace and a 1 MiB tmpfs on `folder`: 0 when the
// checks hold, 77 when no namespace or mount is allowed, another code naming the failed check.
int DiskFullChild(const std::string& folder) {
  // Root can make a mount namespace directly. Other users need a user namespace as well, which is
  // the second attempt.
  if (unshare(CLONE_NEWNS) != 0) {
    // The ids are read before entering the user namespace, because inside it they appear as the
    // overflow id until the maps below are written.
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return 77;
    // The kernel lets an unprivileged process write gid_map only after setgroups has been denied,
    // so this line comes first. The maps then make the caller uid 0 and gid 0 inside.
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  // The mounts are made private before the tmpfs is added, so that it does not spread to the
  // parent's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0)
    return 77;
  const std::string file = folder + "/spool";
  HANDLE h = Open(file, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  if (h == INVALID_HANDLE_VALUE)
    return 1;
  LARGE_INTEGER two_mib;
  // 2 << 20 is 2097152 bytes, twice what the tmpfs can hold.
  two_mib.QuadPart = 2 << 20;
  // Moving the position past the end takes no space, so this must succeed even here; the shortage
  // may only show when the end is set.
  if (!SetFilePointerEx(h, two_mib, nullptr, FILE_BEGIN))
    return 2;
  // Fails only if the new range is really reserved. Extending the size alone would succeed, as the
  // sparse file further down shows.
  if (SetEndOfFile(h) || GetLastError() != ERROR_DISK_FULL)
    return 3;
  CloseHandle(h);
  // _chsize_s returns the errno value itself instead of -1.
  if (_chsize_s(open(file.c_str(), O_RDWR), 2 << 20) != ENOSPC)
    return 4;
  // ftruncate, as `truncate -s` uses, makes a sparse file and reports success.
  auto result = tsl::testing::RunProgram({"truncate", "-s", "2M", folder + "/sparse"});
  if (result.exit_code != 0)
    return 5;
  return 0;
}

TEST(Files, SetEndOfFileReportsAFullDisk) {
  TempDir dir;
  // The child changes its mounts and perhaps its user ids, which must not happen to the process
  // that runs the other tests.
  pid_t child = fork();
  if (child == 0)
    _exit(DiskFullChild(dir.path()));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // A machine that allows no namespace fails the test with an explanation rather than passing it
  // unchecked.
  EXPECT_NE(WEXITSTATUS(status), 77) << "no mount namespace for a tmpfs: needs root or user "
                                        "namespaces (CI runs as root)";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Files, AttributesMoveCopyDelete) {
  TempDir dir;
  const std::string a = dir.File("a.txt");
  WriteFile(a, "payload");
  EXPECT_EQ(GetFileAttributesW(W(a).c_str()), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributesW(W(dir.path()).c_str()), FILE_ATTRIBUTE_DIRECTORY);
  WriteFile(dir.File(".hidden"), "");
  // A leading dot in the name is what makes the file hidden. The mask leaves other attributes out
  // of the comparison.
  EXPECT_EQ(GetFileAttributesW(W(dir.File(".hidden")).c_str()) & FILE_ATTRIBUTE_HIDDEN,
            FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(GetFileAttributesW(W(dir.File("none")).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(SetFileAttributesW(W(a).c_str(), FILE_ATTRIBUTE_READONLY));
  struct stat st;
  stat(a.c_str(), &st);
  // The read-only attribute is stored as the absence of all three write bits.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(GetFileAttributesW(W(a).c_str()), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(W(a).c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 7u);

  const std::string b = dir.File("b.txt");
  // TRUE forbids overwriting: the first copy finds no target and succeeds, while the repeated one
  // must fail with ERROR_FILE_EXISTS.
  ASSERT_TRUE(CopyFileW(W(a).c_str(), W(b).c_str(), TRUE));
  EXPECT_EQ(ReadFile(b), "payload");
  // The copy takes the read-only attribute over from its source.
  EXPECT_EQ(GetFileAttributesW(W(b).c_str()) & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(CopyFileW(W(a).c_str(), W(b).c_str(), TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  ASSERT_TRUE(SetFileAttributesW(W(b).c_str(), FILE_ATTRIBUTE_NORMAL));

  const std::string c = dir.File("c.txt");
  ASSERT_TRUE(MoveFileExW(W(b).c_str(), W(c).c_str(), 0));
  // The move took the first b.txt away, so this creates a new one, with other contents to tell the
  // two apart after the replacement.
  WriteFile(b, "other");
  EXPECT_FALSE(MoveFileExW(W(b).c_str(), W(c).c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(MoveFileExW(W(b).c_str(), W(c).c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadFile(c), "other");
  // A null target combined with the delay flag asks for a deletion at the next start.
  ASSERT_TRUE(MoveFileExW(W(c).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_EQ(access(c.c_str(), F_OK), 0);  // recorded, not done
  // Asserted rather than expected, since back() on an empty list is undefined.
  ASSERT_FALSE(win::PendingRebootMoves().empty());
  EXPECT_EQ(win::PendingRebootMoves().back().existing, c);

  const std::string sub = dir.File("sub");
  ASSERT_TRUE(CreateDirectoryW(W(sub).c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(W(sub).c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Only the last folder of a path is created; "x" does not exist, so "x/y" fails.
  EXPECT_FALSE(CreateDirectoryW(W(dir.File("x/y")).c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  WriteFile(sub + "/f", "");
  EXPECT_FALSE(RemoveDirectoryW(W(sub).c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  // A folder is not removed by the file call, even though the path exists.
  EXPECT_FALSE(DeleteFileW(W(sub).c_str()));
  EXPECT_TRUE(DeleteFileW(W(sub + "/f").c_str()));
  EXPECT_TRUE(RemoveDirectoryW(W(sub).c_str()));
  EXPECT_FALSE(DeleteFileW(W(dir.File("none")).c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(SetFileAttributesW(W(a).c_str(), 0));
}

// Returns the names in the order the search yields them, which the callers compare exactly, and an
// empty list if the search cannot start. Names are converted as bytes, so one that is not UTF-8
// comes back unchanged.
std::vector<std::string> FindAll(const std::u16string& pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE)
    return names;
  do
    names.push_back(win::Utf16ToBytes(data.cFileName));
  while (FindNextFileW(find, &data));
  // Tells the normal end of a search from a failure, and must be read before FindClose can replace
  // the error.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(find));
  return names;
}

// Setting attributes changes the entry named, never what a link there or another account's
// link above (65534's) points to.
TEST(Files, SetFileAttributesFollowsNoLinkAsRoot) {
  // Root is needed to give the link away with lchown.
  ASSERT_EQ(geteuid(), 0u) << "this test gives a link to a second account (uid 65534)";
  TempDir dir;
  WriteFile(dir.File("target"), "x");
  // Starts without write permission, so a change that slipped through a link would show in the
  // mode.
  ASSERT_EQ(chmod(dir.File("target").c_str(), 0444), 0);
  ASSERT_EQ(symlink(dir.File("target").c_str(), dir.File("link").c_str()), 0);
  // Points back to the folder itself, so "up/target" names the same file as "target" but passes
  // through the other account's link.
  ASSERT_EQ(symlink(dir.path().c_str(), dir.File("up").c_str()), 0);
  ASSERT_EQ(lchown(dir.File("up").c_str(), 65534, 65534), 0);
  // The first name is itself a link, the second has one on the way; both end with the error for
  // ELOOP.
  for (const char* name : {"link", "up/target"}) {
    EXPECT_FALSE(SetFileAttributesW(W(dir.File(name)).c_str(), FILE_ATTRIBUTE_NORMAL)) << name;
    EXPECT_EQ(GetLastError(), win::Win32FromErrno(ELOOP)) << name;
  }
  struct stat st {};
  ASSERT_EQ(stat(dir.File("target").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_TRUE(SetFileAttributesW(W(dir.File("target")).c_str(), FILE_ATTRIBUTE_NORMAL));
  ASSERT_EQ(stat(dir.File("target").c_str(), &st), 0);
  // Naming the file directly works: from 0444, only the owner's write bit is added.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Whether a handle holds a file is asked of a descriptor: a plain descriptor of the same file
// sees handles of any process come and go.
TEST(Files, HeldByAnyHandleAsksTheDescriptor) {
  TempDir dir;
  WriteFile(dir.File("f"), "x");
  // Opened with the POSIX call, so this descriptor does not itself count as a handle, as the first
  // check confirms.
  const int fd = open(dir.File("f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(win::HeldByAnyHandle(fd));
  // Even a handle that shares both reading and writing counts as holding the file.
  HANDLE shared =
      Open(dir.File("f"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(shared, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(win::HeldByAnyHandle(fd));
  CloseHandle(shared);
  EXPECT_FALSE(win::HeldByAnyHandle(fd));
  close(fd);
}

TEST(Files, FindMatchesWildcardsIgnoringCase) {
  TempDir dir;
  for (const char* name : {"Page1.TIF", "page2.tif", "page10.png", "readme", "a.b.c"})
    WriteFile(dir.File(name), "x");
  const std::u16string base = W(dir.path()) + u"\\";
  using V = std::vector<std::string>;
  // The order is by byte value, so capitals come before small letters.
  EXPECT_EQ(FindAll(base + u"*.tif"), (V{"Page1.TIF", "page2.tif"}));
  // "?" stands for exactly one character, which leaves out page10.png.
  EXPECT_EQ(FindAll(base + u"PAGE?.*"), (V{"Page1.TIF", "page2.tif"}));
  // "*.*" also matches names without a dot, such as readme, and the two folder entries. page10.png
  // sorts before page2.tif because "1" is less than "2".
  EXPECT_EQ(FindAll(base + u"*.*"),
            (V{".", "..", "Page1.TIF", "a.b.c", "page10.png", "page2.tif", "readme"}));
  EXPECT_EQ(FindAll(base + u"readme.*"), (V{"readme"}));
  EXPECT_EQ(FindAll(base + u"README"), (V{"readme"}));
  // The star may run across dots, so "a.b" is covered and ".c" is left.
  EXPECT_EQ(FindAll(base + u"*.c"), (V{"a.b.c"}));
  WIN32_FIND_DATAW data;
  // No match in an existing folder is ERROR_FILE_NOT_FOUND; a folder that does not exist, as in
  // the next search, is ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(FindFirstFileW((base + u"*.jpg").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileW((base + u"nope\\*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  HANDLE find = FindFirstFileW((base + u"page10.png").c_str(), &data);
  EXPECT_EQ(data.nFileSizeLow, 1u);
  EXPECT_TRUE(CloseHandle(find));  // a search is an ordinary handle of the table
}

// A name whose bytes are not UTF-8 is found with its bytes, and the name found opens it.
TEST(Files, FindKeepsTheBytesOfANameThatIsNotUtf8) {
  TempDir dir;
  // Neither 0xFF nor 0xFE can occur in UTF-8, so this name survives only if its bytes are carried
  // through the wide form.
  const std::string odd = "bad\xFF\xFEname.png";
  WriteFile(dir.File(odd), "odd");
  WriteFile(dir.File("bad-name.png"), "x");
  const std::u16string base = W(dir.path()) + u"\\";
  using V = std::vector<std::string>;
  // The hyphen (0x2D) is less than 0xFF, so the plain name comes first.
  EXPECT_EQ(FindAll(base + u"bad*.png"), (V{"bad-name.png", odd}));
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((base + win::BytesToUtf16(odd)).c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.nFileSizeLow, 3u);
  FindClose(find);
  // Opens with the name exactly as the search returned it, which closes the circle from bytes to
  // wide form and back.
  HANDLE file = CreateFileW((base + data.cFileName).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char text[8] = {};
  DWORD read = 0;
  EXPECT_TRUE(::ReadFile(file, text, sizeof text, &read, nullptr));
  EXPECT_EQ(std::string(text, read), "odd");
  CloseHandle(file);
}

}  // namespace
