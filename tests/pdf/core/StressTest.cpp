// Eight threads use the runtime at once, each on its own heap and context.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "pdf/core/runtime/Array.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/List.h"
#include "pdf/core/runtime/MMFile64.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/runtime/ThreadContext.h"
#include "pdf/core/runtime/Utility.h"
#include "tests/support/Testing.h"

namespace pdf {
namespace {

int CompareValues(const void* item, const void* key, void*) {
  auto a = reinterpret_cast<intptr_t>(item);
  auto b = reinterpret_cast<intptr_t>(key);
  return a < b ? -1 : (a > b ? 1 : 0);
}

TEST(StressTest, EightThreadsInitUseAndTerminate) {
  tsl::testing::TempDir dir;
  std::string path = dir.File("shared.bin");
  std::string bytes(300000, 'x');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 31);
  tsl::testing::WriteFile(path, bytes);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 25; ++round) {
        GeneralInit();
        {  // every object of the library goes before its thread's heap
          if (LookupKeyword("Pages", 5) != 164)
            ++failures;
          TSortedList sorted(8, kNoMax, CompareValues, kListNotOwner);
          for (int i = 0; i < 200; ++i)
            sorted.Add(reinterpret_cast<void*>(static_cast<intptr_t>((i * 7919 + t) % 1000)));
          TList owned(4, kNoMax, nullptr, 0, 0);
          for (int i = 0; i < 50; ++i)
            owned.Append(PDFAlloc(16 + static_cast<size_t>(i)));
          PDFBuffer buffer;
          buffer.Assign("abc", 3);
          buffer.Prepend("x", 1);
          buffer.Free();
          TSegmentArray<TArray<char>, char> segments(64, 1, 0, 0, nullptr, 0, kNoMax, 4);
          for (int i = 0; i < 40; ++i)
            segments.Write("0123456789", 10);
          char head[4] = {};
          if (segments.ReadAt(395, 4, head, false) != 4 || std::string(head, 4) != "5678")
            ++failures;
          try {
            RaisePDFErrorNum(33, round);
          } catch (const TException& e) {
            if (e.GetMessage() != "Invalid page number(" + std::to_string(round) + ")")
              ++failures;
          }
          try {
            TMMFile64::ForceWindowedForTesting(round % 2 == 0);
            TMMFile64 file(kWindowedOpen, path.c_str(), 1, OPEN_EXISTING, 0, 0, 0, 0);
            file.Seek64(static_cast<uint64_t>(round) * 1000 + static_cast<uint64_t>(t));
            if (*file.GetPointer64() != static_cast<uint8_t>(bytes[round * 1000 + t]))
              ++failures;
          } catch (const TException&) {
            ++failures;
          }
        }
        GeneralTerminate();
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace pdf
