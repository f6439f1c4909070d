// Heap, local and page memory, the Interlocked operations, the version record and debug text.
#include "platform/win/Memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/win/Debug.h"
#include "platform/win/Status.h"
#include "platform/win/Version.h"

namespace {

bool AllZero(const void* p, size_t n) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (bytes[i] != 0)
      return false;
  return true;
}

TEST(Memory, HeapAndLocalBlocks) {
  HANDLE heap = GetProcessHeap();
  auto* p = static_cast<char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 100));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(AllZero(p, 100));
  EXPECT_EQ(HeapSize(heap, 0, p), 100u);
  std::memset(p, 0x55, 100);
  p = static_cast<char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 300));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[99], 0x55);
  EXPECT_TRUE(AllZero(p + 100, 200));
  EXPECT_TRUE(HeapFree(heap, 0, p));

  // A private heap's blocks go with the heap; a block of another heap is refused.
  HANDLE own = HeapCreate(0, 0, 0);
  void* q = HeapAlloc(own, 0, 64);
  ASSERT_NE(q, nullptr);
  EXPECT_FALSE(HeapFree(heap, 0, q));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  HeapAlloc(own, 0, 1000);
  EXPECT_TRUE(HeapDestroy(own));

  HLOCAL local = LocalAlloc(LPTR, 32);
  ASSERT_NE(local, nullptr);
  EXPECT_TRUE(AllZero(local, 32));
  EXPECT_EQ(LocalSize(local), 32u);
  EXPECT_EQ(LocalLock(local), local);
  local = LocalReAlloc(local, 64, LMEM_MOVEABLE | LMEM_ZEROINIT);
  EXPECT_TRUE(AllZero(local, 64));
  EXPECT_EQ(LocalFree(local), nullptr);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
  HGLOBAL global = GlobalAlloc(GHND, 10);
  EXPECT_EQ(GlobalSize(global), 10u);
  EXPECT_EQ(GlobalFree(global), nullptr);
}

TEST(Memory, VirtualBlocksAreZeroAndFreedByAddress) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto* p = static_cast<unsigned char*>(
      VirtualAlloc(nullptr, 3 * page + 5, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % page, 0u);
  EXPECT_TRUE(AllZero(p, 3 * page + 5));
  std::memset(p, 0xAA, 4 * page);  // rounded up to whole pages
  // Committing inside the reservation answers the page address; outside it is refused.
  EXPECT_EQ(VirtualAlloc(p + page + 10, 16, MEM_COMMIT, PAGE_READWRITE), p + page);
  EXPECT_EQ(VirtualAlloc(p + 3 * page, 2 * page, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_TRUE(VirtualFree(p + page, page, MEM_DECOMMIT));
  EXPECT_TRUE(AllZero(p + page, page));
  EXPECT_EQ(p[0], 0xAA);
  EXPECT_FALSE(VirtualFree(p, 10, MEM_RELEASE));  // release takes size 0
  EXPECT_FALSE(VirtualFree(p + page, 0, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE));
  EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
}

TEST(Memory, LargeVirtualBlocksStartOnHugePageBoundaries) {
  // Blocks of a megabyte and more start on a 2 MB boundary (so that the system may back them
  // with huge pages); smaller ones, aligned or not, and all of them work the same way.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (const size_t size : {size_t{1} << 20, (size_t{5} << 20) + 3 * page + 1}) {
    auto* p = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (size_t{2} << 20), 0u) << size;
    EXPECT_TRUE(AllZero(p, size)) << size;
    std::memset(p, 0x5A, size);
    EXPECT_EQ(VirtualAlloc(p + size - 1, 1, MEM_COMMIT, PAGE_READWRITE),
              p + (size - 1) / page * page);
    EXPECT_EQ(VirtualAlloc(p + size + page, 1, MEM_COMMIT, PAGE_READWRITE), nullptr) << size;
    EXPECT_TRUE(VirtualFree(p + page, page, MEM_DECOMMIT));
    EXPECT_TRUE(AllZero(p + page, page));
    EXPECT_EQ(p[size - 1], 0x5A);
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  }
}

TEST(Memory, SmallBlocksAreSeparateAndComeBackZeroAndWritable) {
  // Small blocks share mappings and released ones are handed out again: each still has pages
  // of its own, and a block given again is zero and read-write whatever was done to it.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char*> blocks;
  for (int i = 0; i < 600; ++i) {
    const size_t size = static_cast<size_t>(i % 3 + 1) * page - 7;
    auto* p = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % page, 0u);
    ASSERT_TRUE(AllZero(p, size)) << i;
    std::memset(p, i & 0xFF, static_cast<size_t>(i % 3 + 1) * page);
    blocks.push_back(p);
  }
  for (size_t i = 0; i < blocks.size(); ++i)
    ASSERT_EQ(blocks[i][(i % 3 + 1) * page - 1], static_cast<unsigned char>(i & 0xFF)) << i;
  DWORD old = 0;
  EXPECT_TRUE(VirtualProtect(blocks[0], page, PAGE_READONLY, &old));
  for (unsigned char* p : blocks)
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  // Released: refused as an address, for committing and for decommitting.
  EXPECT_FALSE(VirtualFree(blocks[1], 0, MEM_RELEASE));
  EXPECT_EQ(VirtualAlloc(blocks[1], 16, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_FALSE(VirtualFree(blocks[1], page, MEM_DECOMMIT));
  for (int i = 0; i < 600; ++i) {
    const size_t size = static_cast<size_t>(i % 3 + 1) * page;
    auto* p = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(AllZero(p, size)) << i;
    std::memset(p, 0x77, size);  // faults if a block read-only before came back so
    blocks[static_cast<size_t>(i)] = p;
  }
  for (unsigned char* p : blocks)
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
}

TEST(Memory, InterlockedReturnsWhatWindowsReturns) {
  volatile LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 0), 12);  // no match: unchanged
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);
  volatile LONGLONG w = int64_t{1} << 40;
  EXPECT_EQ(InterlockedIncrement64(&w), (int64_t{1} << 40) + 1);
  EXPECT_EQ(InterlockedCompareExchange64(&w, 7, (int64_t{1} << 40) + 1), (int64_t{1} << 40) + 1);
  EXPECT_EQ(w, 7);
  int a = 0, b = 0;
  void* volatile slot = &a;
  EXPECT_EQ(InterlockedCompareExchangePointer(&slot, &b, &a), &a);
  EXPECT_EQ(InterlockedExchangePointer(&slot, nullptr), &b);
}

TEST(Version, DefaultsAndInjectedRecord) {
  win::ResetVersionRecord();
  OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)));
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  EXPECT_EQ(info.dwBuildNumber, 7601u);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(info.wProductType, VER_NT_WORKSTATION);
  EXPECT_EQ(std::u16string(info.szCSDVersion), u"Service Pack 1");
  EXPECT_EQ(GetVersion(), 6u | (1u << 8) | (7601u << 16));
  BOOL wow64 = FALSE;
  ASSERT_TRUE(IsWow64Process(nullptr, &wow64));
  EXPECT_EQ(wow64, sizeof(void*) == 8 ? TRUE : FALSE);

  win::VersionRecord xp;
  xp.major = 5;
  xp.minor = 1;
  xp.build = 2600;
  xp.csd_version = "Service Pack 3";
  xp.wow64 = false;
  win::SetVersionRecord(xp);
  OSVERSIONINFOA narrow = {};
  narrow.dwOSVersionInfoSize = sizeof(narrow);
  ASSERT_TRUE(GetVersionExA(&narrow));
  EXPECT_EQ(narrow.dwMajorVersion, 5u);
  EXPECT_STREQ(narrow.szCSDVersion, "Service Pack 3");
  ASSERT_TRUE(IsWow64Process(nullptr, &wow64));
  EXPECT_FALSE(wow64);
  narrow.dwOSVersionInfoSize = 12;
  EXPECT_FALSE(GetVersionExA(&narrow));
  win::ResetVersionRecord();
}

TEST(Debug, WritesToStandardErrorOnlyWhenAsked) {
  ::testing::internal::CaptureStderr();
  unsetenv("TSL_DEBUG");
  OutputDebugStringA("silent\n");
  setenv("TSL_DEBUG", "1", 1);
  OutputDebugStringW(u"w\u00e9\n");
  OutputDebugStringA("a\n");
  unsetenv("TSL_DEBUG");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "w\xc3\xa9\na\n");
}

}  // namespace
