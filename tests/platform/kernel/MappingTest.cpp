// File mappings: sealed memfd sections handed over read-only, view bounds and duplication.
#include "platform/kernel/Mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "platform/kernel/Thread.h"
#include "platform/win/Handle.h"
#include "platform/win/Status.h"
#include "tests/support/Testing.h"

namespace {

// Sends a descriptor through a Unix socket and returns the received copy, as the RPC layer
// hands sections to another process.
int PassOverSocket(int fd) {
  int pair[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  char byte = 'x';
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&msg);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  EXPECT_EQ(sendmsg(pair[0], &msg, 0), 1);
  msghdr in{};
  char got = 0;
  iovec in_iov{&got, 1};
  alignas(cmsghdr) char in_control[CMSG_SPACE(sizeof(int))] = {};
  in.msg_iov = &in_iov;
  in.msg_iovlen = 1;
  in.msg_control = in_control;
  in.msg_controllen = sizeof in_control;
  EXPECT_EQ(recvmsg(pair[1], &in, 0), 1);
  int received = -1;
  std::memcpy(&received, CMSG_DATA(CMSG_FIRSTHDR(&in)), sizeof received);
  close(pair[0]);
  close(pair[1]);
  return received;
}

TEST(Mapping, SealedSectionTravelsReadOnly) {
  const DWORD size = 3 * 65536;
  HANDLE section =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, nullptr);
  ASSERT_NE(section, nullptr);
  auto* bytes = static_cast<uint8_t*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(bytes, nullptr);
  bytes[size - 1] = 0x5A;

  HANDLE read_only = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), section, GetCurrentProcess(), &read_only,
                              SECTION_MAP_READ, FALSE, 0));
  std::shared_ptr<win::KernelObject> object = win::LookupHandle(read_only);
  HANDLE received = win::OpenMappingFromFd(PassOverSocket(object->NativeFd()));
  ASSERT_NE(received, nullptr);
  auto* view = static_cast<const uint8_t*>(MapViewOfFile(received, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[size - 1], 0x5A);
  EXPECT_EQ(MapViewOfFile(received, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A view past the end of the section fails instead of faulting later.
  EXPECT_EQ(MapViewOfFile(received, FILE_MAP_READ, 0, 0, size + 1), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(MapViewOfFile(received, FILE_MAP_READ, 0, 2 * 65536, 65537), nullptr);
  EXPECT_EQ(MapViewOfFile(received, FILE_MAP_READ, 0, 4096, 16), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MAPPED_ALIGNMENT);
  // The sender cannot shrink what it handed over.
  EXPECT_NE(ftruncate(win::LookupHandle(section)->NativeFd(), 4096), 0);
  // A duplicate cannot gain rights.
  HANDLE wider = nullptr;
  EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), read_only, GetCurrentProcess(), &wider,
                               FILE_MAP_ALL_ACCESS, FALSE, 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_FALSE(UnmapViewOfFile(view));
  EXPECT_TRUE(UnmapViewOfFile(bytes));
  for (HANDLE h : {section, read_only, received})
    EXPECT_TRUE(CloseHandle(h));
}

// Only a memfd its sender can no longer shrink becomes a section: a regular file or an
// unsealed memfd could be truncated under our views, which would then raise SIGBUS.
TEST(Mapping, ReceivedDescriptorMustBeShrinkSealedMemfd) {
  tsl::testing::TempDir dir;
  tsl::testing::WriteFile(dir.File("band"), std::string(65536, 'b'));
  int plain = memfd_create("plain", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  ASSERT_EQ(ftruncate(plain, 65536), 0);
  int grow_only = memfd_create("grow", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  ASSERT_EQ(ftruncate(grow_only, 65536), 0);
  ASSERT_EQ(fcntl(grow_only, F_ADD_SEALS, F_SEAL_GROW), 0);
  for (int fd : {open(dir.File("band").c_str(), O_RDONLY | O_CLOEXEC), plain, grow_only}) {
    ASSERT_GE(fd, 0);
    SetLastError(0);
    EXPECT_EQ(win::OpenMappingFromFd(fd), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  // Our own anonymous sections are sealed to their size before they leave.
  HANDLE section =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, nullptr);
  ASSERT_NE(section, nullptr);
  const int seals = fcntl(win::LookupHandle(section)->NativeFd(), F_GET_SEALS);
  EXPECT_EQ(seals & (F_SEAL_SHRINK | F_SEAL_GROW), F_SEAL_SHRINK | F_SEAL_GROW);
  EXPECT_TRUE(CloseHandle(section));
}

// A file object of the kind the file layer makes: a handle with a descriptor.
class FileObject : public win::KernelObject {
 public:
  explicit FileObject(int fd) : fd_(fd) {}
  ~FileObject() override { close(fd_); }
  win::ObjectType Type() const override { return win::ObjectType::kFile; }
  int NativeFd() const override { return fd_; }

 private:
  int fd_;
};

TEST(Mapping, FileBackedSectionsFollowTheFile) {
  tsl::testing::TempDir dir;
  tsl::testing::WriteFile(dir.File("data"), std::string(100, 'a'));
  HANDLE read_file =
      win::InsertHandle(std::make_shared<FileObject>(open(dir.File("data").c_str(), O_RDONLY)));
  // Read-only files map read-only and cannot grow.
  EXPECT_EQ(CreateFileMappingW(read_file, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(CreateFileMappingW(read_file, nullptr, PAGE_READONLY, 0, 200, nullptr), nullptr);
  HANDLE section = CreateFileMappingW(read_file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(section, nullptr);
  auto* view = static_cast<const char*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(view, 100), std::string(100, 'a'));
  EXPECT_EQ(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 101), nullptr);
  UnmapViewOfFile(view);
  CloseHandle(section);

  HANDLE write_file =
      win::InsertHandle(std::make_shared<FileObject>(open(dir.File("data").c_str(), O_RDWR)));
  section = CreateFileMappingW(write_file, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(win::MappingSize(section), 4096u);
  // Writes through an all-access view reach the file; a copy view keeps them to itself.
  auto* shared = static_cast<char*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  auto* copy = static_cast<char*>(MapViewOfFile(section, FILE_MAP_COPY, 0, 0, 0));
  ASSERT_NE(shared, nullptr);
  ASSERT_NE(copy, nullptr);
  shared[0] = 'S';
  copy[1] = 'C';
  UnmapViewOfFile(shared);
  UnmapViewOfFile(copy);
  EXPECT_EQ(tsl::testing::ReadFile(dir.File("data")).substr(0, 3), "Saa");
  CloseHandle(section);
  HANDLE event_like = win::InsertHandle(std::make_shared<FileObject>(-1));
  EXPECT_EQ(CreateFileMappingW(event_like, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  for (HANDLE h : {read_file, write_file, event_like})
    CloseHandle(h);
}

}  // namespace
