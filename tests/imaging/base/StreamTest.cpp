// The memory and file streams, the bit reader and writer.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/base/VStdioFileStream.h"
#include "tests/support/Testing.h"

namespace {

using tsl::testing::TempDir;

// Copies exactly GetSize() bytes from the start of the block, wherever the position stands. The
// explicit length keeps zero bytes, which a plain C string would cut off.
std::string Contents(VMemStream& s) {
  return std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetSize());
}

TEST(MemStream, GrowableWritesAndGrowth) {
  VMemStream* s = VMemStream::Create();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetSize(), 0u);
  EXPECT_TRUE(s->IsClosed());
  EXPECT_EQ(s->Tell(), 0u);
  s->set_big_endian(true);
  // The typed writers return the number of elements written, here 1, not the number of bytes.
  EXPECT_EQ(s->WriteU32(0x01020304), 1);
  EXPECT_EQ(Contents(*s), std::string("\x01\x02\x03\x04", 4));
  s->set_big_endian(false);
  // The byte order can change between two writes, and bytes already stored keep their order. The
  // low byte 06 now comes first.
  EXPECT_EQ(s->WriteU16(0x0506), 1);
  EXPECT_EQ(Contents(*s).substr(4), std::string("\x06\x05", 2));

  // 0x10000 bytes more outgrow 0xFFFF in one step of the grow step.
  const std::string block(0x10000, 'z');
  // 6 + 65536 = 65542 bytes are needed, 7 more than one step of 65535, so the capacity becomes two
  // steps, 131070.
  EXPECT_EQ(s->Write(block.data(), 1, block.size()), block.size());
  EXPECT_EQ(s->GetCapacity(), 2u * 0xFFFF);
  EXPECT_EQ(s->GetSize(), 6u + 0x10000);
  // A single write larger than the step grows by the whole shortfall.
  const std::string big(0x30000, 'y');
  // With elements of 4 bytes the result counts elements: 0x30000 / 4 = 49152, while the size still
  // grows by 0x30000 bytes.
  EXPECT_EQ(s->Write(big.data(), 4, big.size() / 4), big.size() / 4);
  EXPECT_EQ(s->GetSize(), 6u + 0x10000 + 0x30000);
  EXPECT_FALSE(s->HasError());
  delete s;
}

TEST(MemStream, WriteOverflowSetsErrorFlag) {
  // Null function pointers still give a working stream, as the last write of this test shows.
  VMemStream s(nullptr, nullptr, nullptr, 16, 16);
  const char byte = 1;
  // size x count passes 64 bits: refused, not wrapped into a small copy.
  EXPECT_EQ(s.Write(&byte, SIZE_MAX / 2, 4), 0u);
  EXPECT_TRUE(s.HasError());
  EXPECT_EQ(s.Write(&byte, 1, 1), 0u);  // every later write fails
  // The error flag is sticky across writes, and closing is what clears it here.
  s.Close();
  EXPECT_FALSE(s.HasError());
  EXPECT_EQ(s.Write(&byte, 1, 1), 1u);  // a closed stream allocates anew
}

// Shared by the tests of this program because the stream takes a plain function pointer, which
// can't carry a counter of its own. A test must set it to 0 before it counts.
int g_reallocs = 0;
void* CountingRealloc(void* block, size_t size) {
  ++g_reallocs;
  return std::realloc(block, size);
}

// Rows written one by one must not copy the block once per grow step: the copies grew with
// the square of the size (seconds for a few megabytes under a checking allocator).
TEST(MemStream, ManySmallWritesGrowTheBlockGeometrically) {
  g_reallocs = 0;
  VMemStream s(std::malloc, std::free, CountingRealloc, 0, 0);
  const std::vector<uint8_t> row(1000, 7);
  // 16000 rows of 1000 bytes make 16,000,000 bytes. Doubling from 64 KiB gets there in about 8
  // steps and growth by a quarter in about 25, so the bound of 40 admits different factors but no
  // fixed step.
  for (int i = 0; i < 16000; ++i)
    ASSERT_EQ(s.Write(row.data(), 1, row.size()), row.size());
  EXPECT_EQ(s.GetSize(), 16000000u);
  EXPECT_LT(g_reallocs, 40);  // 244 with a fixed 64 KiB step
}

void* FailingAlloc(size_t) {
  return nullptr;
}
// Does nothing, since FailingAlloc never hands out a block that would need freeing.
void NoFree(void*) {}

TEST(MemStream, FailedAllocationSetsErrorFlag) {
  // The failure shows right after construction, before any write has asked for memory.
  VMemStream s(FailingAlloc, NoFree, nullptr, 8, 8);
  EXPECT_TRUE(s.HasError());
  EXPECT_EQ(s.PutByte(1), 0);
}

TEST(MemStream, FixedBufferStaysInside) {
  uint8_t data[4] = {0, 0, 0, 0};
  VMemStream s(data, sizeof(data));
  // A fixed buffer takes what fits and reports it: 4 of the 6 bytes. This differs from the size
  // overflow above, where nothing is written.
  EXPECT_EQ(s.Write("abcdef", 1, 6), 4u);
  EXPECT_EQ(std::memcmp(data, "abcd", 4), 0);
  EXPECT_EQ(s.PutByte('x'), 0);
  // The block belongs to the caller, so it can't be reallocated, and the refused call leaves the
  // size at 4.
  EXPECT_FALSE(s.SetSize(8));
  EXPECT_EQ(s.GetSize(), 4u);
  // Detach gives away ownership, which this stream doesn't have. A pointer returned here would
  // invite the caller to free an array on the stack.
  EXPECT_EQ(s.Detach(), nullptr);
  EXPECT_FALSE(s.OwnsBuffer());
}

TEST(MemStream, ReadsAtTheEnd) {
  uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  VMemStream s(data, sizeof(data));
  uint32_t out[10];
  // 40 bytes are asked for and 6 are there: 6 / 4 gives 1 whole element, and the short read sets
  // the end flag.
  EXPECT_EQ(s.Read(out, 4, 10), 1u);  // 6 bytes copied, one whole element
  EXPECT_TRUE(s.IsEof());
  EXPECT_TRUE(s.Seek(5, 0));
  EXPECT_FALSE(s.IsEof());
  // One byte is left at position 5, too few for 16 bits. The read returns 0, sets the end flag and
  // leaves the position at 5.
  EXPECT_EQ(s.ReadU16(), 0);
  EXPECT_TRUE(s.IsEof());
  EXPECT_EQ(s.Tell(), 5u);
  // Origin 2 counts from the end. Standing at position 6 is allowed, and only the read that
  // follows finds nothing.
  EXPECT_TRUE(s.Seek(0, 2));
  EXPECT_EQ(s.GetByte(), 0);
  EXPECT_TRUE(s.IsEof());
  EXPECT_TRUE(s.Seek(0, 0));
  EXPECT_FALSE(s.IsEof());
  // Past the end (7 of 6), before the start (-1 from position 0) and an unknown origin are all
  // refused, and none of them moves the position.
  EXPECT_FALSE(s.Seek(7, 0));
  EXPECT_FALSE(s.Seek(-1, 1));
  EXPECT_FALSE(s.Seek(0, 3));
  EXPECT_EQ(s.Tell(), 0u);
  s.set_big_endian(true);
  EXPECT_EQ(s.ReadU32(), 0x01020304u);
  s.set_big_endian(false);
  EXPECT_EQ(s.ReadU16(), 0x0605);
}

TEST(MemStream, TypedRoundTrip) {
  for (const bool big : {false, true}) {
    VMemStream s(nullptr, nullptr, nullptr, 0, 0);
    s.set_big_endian(big);
    s.WriteU64(0x0102030405060708ull);
    s.WriteFloat(1.5f);
    s.WriteDouble(-2.25);
    // The text goes out without a length or a terminator, so the Printf output follows it directly
    // and the 5 bytes read back are "ok7/x".
    s.WriteString("ok");
    EXPECT_EQ(s.Printf("%d/%s", 7, "x"), 3);
    ASSERT_TRUE(s.SetPos(0));
    EXPECT_EQ(s.ReadU64(), 0x0102030405060708ull);
    EXPECT_EQ(s.ReadFloat(), 1.5f);
    EXPECT_EQ(s.ReadDouble(), -2.25);
    char rest[8] = {};
    EXPECT_EQ(s.Read(rest, 1, 5), 5u);
    EXPECT_STREQ(rest, "ok7/x");
    // The round trip alone would also pass if the flag were ignored. The first stored byte shows
    // the real order: 01 for big endian, 08 for little endian.
    EXPECT_EQ(s.GetBuffer()[0], big ? 1 : 8);
  }
}

TEST(MemStream, PrintfCutsLongTextsAndCountsWhatItWrote) {
  VMemStream s(nullptr, nullptr, nullptr, 0, 0);
  const std::string text(3000, 'p');
  // The text is cut to 1023 characters, and the result is the stored count, not the 3000 that the
  // C library's formatting functions would report.
  EXPECT_EQ(s.Printf("%s", text.c_str()), 1023);
  EXPECT_EQ(s.GetSize(), 1023u);
}

TEST(MemStream, SetSizeAndDetach) {
  VMemStream s(nullptr, nullptr, nullptr, 16, 16);
  EXPECT_FALSE(s.SetSize(0));
  s.Write("0123456789", 1, 10);
  EXPECT_TRUE(s.SetSize(4));  // reallocated to exactly 4, the position falls back to 0
  EXPECT_EQ(s.GetCapacity(), 4u);
  EXPECT_EQ(s.Tell(), 0u);
  EXPECT_EQ(Contents(s), "0123");
  EXPECT_TRUE(s.OwnsBuffer());
  // Read before Detach, which leaves the stream closed and without a buffer.
  const uint64_t size = s.GetSize();
  uint8_t* block = s.Detach();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size), "0123");
  EXPECT_EQ(s.GetBuffer(), nullptr);
  EXPECT_TRUE(s.IsClosed());
  // After Detach the caller owns the block and must free it with the function that matches the
  // stream's allocator.
  s.release_function()(block);
}

TEST(MemStream, ReadLineEnds) {
  const char data[] = "a\r\nb";
  // The length 4 leaves out the terminator, so the stream ends right after "b".
  VMemStream s(const_cast<char*>(data), 4);
  char line[16];
  ASSERT_NE(s.ReadLine(line, sizeof(line)), nullptr);
  // The pair \r\n counts as one line end: both bytes are consumed, but only the first is kept in
  // the line.
  EXPECT_STREQ(line, "a\r");
  ASSERT_NE(s.ReadLine(line, sizeof(line)), nullptr);
  EXPECT_STREQ(line, "b");
  // Reading "b" stops at the last byte, so one more call yields an empty line before null reports
  // the end.
  ASSERT_NE(s.ReadLine(line, sizeof(line)), nullptr);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(s.ReadLine(line, sizeof(line)), nullptr);

  const char pairs[] = "x\n\ny\n\rz\r\rw";
  VMemStream p(const_cast<char*>(pairs), sizeof(pairs) - 1);
  // Any two end characters in a row count as one end, equal ones included. "x\n\ny" therefore
  // gives "x\n" and then "y\n", with no blank line between them.
  for (const char* expected : {"x\n", "y\n", "z\r", "w"}) {
    ASSERT_NE(p.ReadLine(line, sizeof(line)), nullptr);
    EXPECT_STREQ(line, expected);
  }
  // A short buffer splits the line; a buffer of 1 gives nothing.
  const char longer[] = "abcdef\n";
  VMemStream q(const_cast<char*>(longer), sizeof(longer) - 1);
  // Four bytes hold three characters and the terminator.
  ASSERT_NE(q.ReadLine(line, 4), nullptr);
  EXPECT_STREQ(line, "abc");
  EXPECT_EQ(q.ReadLine(line, 1), nullptr);
}

TEST(Bits, ReadAndWriteMostSignificantFirst) {
  uint8_t byte = 0xA5;
  VMemStream in(&byte, 1);
  // 0xA5 is 101 00101 in binary: the top three bits give 5, and so do the lower five.
  EXPECT_EQ(in.ReadBits(3), 5u);
  EXPECT_EQ(in.ReadBits(5), 5u);

  uint8_t two[2] = {0xAB, 0xCD};
  VMemStream wide(two, 2);
  // Twelve bits take all of AB and the upper half of CD. The lower half must be kept for the next
  // call, which returns D.
  EXPECT_EQ(wide.ReadBits(12), 0xABCu);
  EXPECT_EQ(wide.ReadBits(4), 0xDu);

  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  // 101 followed by 00001 makes 10100001, which is 0xA1. The byte reaches the stream once its
  // eighth bit arrives.
  out.WriteBits(3, 5);
  out.WriteBits(5, 1);
  ASSERT_EQ(out.GetSize(), 1u);
  EXPECT_EQ(out.GetBuffer()[0], 0xA1);
  out.WriteBits(12, 0xFED);  // one byte out, four bits wait
  EXPECT_EQ(out.GetSize(), 2u);
  // The waiting D and the new 3 join to 0xD3.
  out.WriteBits(4, 0x3);
  ASSERT_EQ(out.GetSize(), 3u);
  EXPECT_EQ(out.GetBuffer()[1], 0xFE);
  EXPECT_EQ(out.GetBuffer()[2], 0xD3);

  // Round trip of mixed widths.
  VMemStream round(nullptr, nullptr, nullptr, 0, 0);
  // The 32-bit value starts at bit 21 (1 + 7 + 13), so the widest write also crosses byte borders.
  const int widths[] = {1, 7, 13, 32, 2, 9};
  const uint32_t values[] = {1, 0x55, 0x1ABC, 0xDEADBEEF, 2, 0x101};
  for (int i = 0; i < 6; ++i) {
    round.WriteBits(widths[i], values[i]);
  }
  round.WriteBits(8, 0);  // flush the partial byte
  round.SetPos(0);
  // Clears the bit state, so that reading starts on a byte border at position 0.
  round.ResetBits();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(round.ReadBits(widths[i]), values[i]) << i;
  }
}

TEST(FileStream, BigEndianWriteSeenByXxd) {
  ASSERT_TRUE(tsl::testing::HasOracle("xxd"));
  TempDir dir;
  const std::string path = dir.File("be.bin");
  {
    // The inner block ends the stream's life before xxd runs, so the buffered bytes are in the
    // file by then.
    VStdioFileStream s;
    ASSERT_TRUE(s.Open(path.c_str(), "wb"));
    s.set_big_endian(true);
    EXPECT_EQ(s.WriteU32(0x01020304), 1);
  }
  const auto r = tsl::testing::RunProgram({tsl::testing::OracleTool("xxd"), "-p", path});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "01020304\n");
}

TEST(FileStream, WindowsPathsModesAndPositions) {
  TempDir dir;
  // Builds a path such as C:\tmp\dir\sub.bin, which Open has to map back to the host's directory.
  std::string windows_path = "C:" + dir.path() + "/sub.bin";
  for (char& c : windows_path) {
    if (c == '/') {
      c = '\\';
    }
  }
  // Widening one char at a time is right only for ASCII paths.
  const std::u16string wide(windows_path.begin(), windows_path.end());
  VStdioFileStream s;
  EXPECT_TRUE(s.IsClosed());
  ASSERT_TRUE(s.Open(wide.c_str(), u"w+b"));
  s.WriteU64(0x1122334455667788ull);
  s.WriteDouble(3.5);
  EXPECT_EQ(s.Printf("%s", std::string(2000, 'L').c_str()), 2000);  // no limit on files
  // 8 + 8 + 2000 bytes.
  EXPECT_EQ(s.GetSize(), 2016u);
  // The C library requires a flush or a positioning call between writing and reading on the same
  // file.
  EXPECT_TRUE(s.Seek(0, 0));
  EXPECT_EQ(s.ReadU64(), 0x1122334455667788ull);
  EXPECT_EQ(s.ReadDouble(), 3.5);
  EXPECT_EQ(s.Tell(), 16u);
  EXPECT_GT(s.GetTime(), 0);
  // The position was 16, beyond the new end, and is pulled back to 4.
  EXPECT_TRUE(s.SetSize(4));
  EXPECT_EQ(s.Tell(), 4u);
  EXPECT_EQ(s.GetSize(), 4u);
  EXPECT_TRUE(s.SetSize(100000));
  EXPECT_EQ(s.GetSize(), 100000u);
  s.Close();
  EXPECT_TRUE(s.IsClosed());
  struct stat info;
  // Looks the file up under its host path, which proves that the drive letter and backslashes were
  // translated and not taken as part of a file name.
  ASSERT_EQ(::stat((dir.path() + "/sub.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 100000);

  VStdioFileStream bad;
  EXPECT_FALSE(bad.Open(dir.File("missing.bin").c_str(), "rb"));
  EXPECT_FALSE(bad.Open(dir.File("x.bin").c_str(), "q"));
}

// The size counts bytes still in the write buffer, ignores a read position past the end, and
// leaves the position and the buffered reads where they were.
TEST(FileStream, SizeWithBufferedWritesAndReads) {
  TempDir dir;
  VStdioFileStream s;
  ASSERT_TRUE(s.Open(dir.File("size.bin").c_str(), "w+b"));
  const std::string text(300, 'a');
  ASSERT_EQ(s.Write(text.data(), 1, text.size()), text.size());  // still buffered
  EXPECT_EQ(s.GetSize(), 300u);
  ASSERT_TRUE(s.SetPos(100));
  ASSERT_EQ(s.Write("bb", 1, 2), 2u);  // buffered, inside the file
  EXPECT_EQ(s.GetSize(), 300u);
  EXPECT_EQ(s.Tell(), 102u);
  ASSERT_TRUE(s.SetPos(99));
  EXPECT_EQ(s.GetByte(), 'a');
  EXPECT_EQ(s.GetSize(), 300u);
  EXPECT_EQ(s.GetByte(), 'b');  // the read continues where it was
  EXPECT_EQ(s.Tell(), 101u);
  ASSERT_TRUE(s.SetPos(5000));  // past the end: the file is no longer for it
  EXPECT_EQ(s.GetSize(), 300u);
  EXPECT_EQ(s.Tell(), 5000u);
  s.Close();

  VStdioFileStream in;
  ASSERT_TRUE(in.Open(dir.File("size.bin").c_str(), "rb"));
  EXPECT_EQ(in.GetByte(), 'a');
  EXPECT_EQ(in.GetSize(), 300u);
  ASSERT_TRUE(in.SetPos(100));
  EXPECT_EQ(in.GetByte(), 'b');
}

TEST(FileStream, DeleteOnCloseMode) {
  TempDir dir;
  const std::string path = dir.File("temp.bin");
  VStdioFileStream s;
  ASSERT_TRUE(s.Open(path.c_str(), "w+bD"));
  s.WriteU32(7);
  ASSERT_TRUE(s.SetPos(0));
  EXPECT_EQ(s.ReadU32(), 7u);
  EXPECT_TRUE(s.SetSize(65536));  // a delete-on-close file still has its size calls
  EXPECT_EQ(s.GetSize(), 65536u);
  EXPECT_GT(s.GetTime(), 0);
  s.Close();
  // The file exists while the stream is open and is gone once Close returns.
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

TEST(FileStream, SetSizePastFileLimitFailsAndKeepsSize) {
  TempDir dir;
  const std::string path = dir.File("limited.bin");
  // A lowered hard limit can't be raised again by an ordinary process, so the limit is set in a
  // child and the test program keeps its own.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // 1 MiB as soft and hard limit. The signal is ignored because its default action would end the
    // process, while an ignored one lets the call fail with an error.
    struct rlimit limit = {1 << 20, 1 << 20};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      ::_exit(10);
    }
    VStdioFileStream s;
    // The child leaves through _exit, so it doesn't run the parent's exit handlers or report test
    // results twice. Each exit code from 10 to 13 names the step that failed.
    if (!s.Open(path.c_str(), "w+b") || !s.SetSize(4096)) {
      ::_exit(11);
    }
    // 8 MiB is over the limit of 1 MiB, so the call must return false.
    if (s.SetSize(uint64_t{8} << 20)) {
      ::_exit(12);
    }
    struct stat info;
    // Asks the system for the size through the open descriptor, so the check doesn't depend on the
    // stream's own GetSize.
    if (::fstat(fileno(s.file()), &info) != 0 || info.st_size != 4096) {
      ::_exit(13);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit code, so this is checked first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
