// CFF number operands, INDEX structures, standard strings and the Type 1 decryption.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "pdf/core/runtime/Exception.h"
#include "pdf/render/fontfile/CffDict.h"
#include "pdf/render/fontfile/CffPrimitives.h"

namespace {

using pdf::cff::SCursor;
using Bytes = std::vector<uint8_t>;

// The cursor points into `b` without copying, so the bytes must outlive it.
SCursor Over(const Bytes& b) {
  return SCursor{b.data(), b.data() + b.size()};
}

// Returns the code of the TException that `run` throws, or -1 when it returns normally, so
// expecting -1 means the input is accepted. The plain function pointer only takes lambdas without
// captures.
int ErrorOf(void (*run)(const Bytes&), const Bytes& b) {
  try {
    run(b);
  } catch (const pdf::TException& e) {
    return e.code();
  }
  return -1;
}

TEST(CffNumbers, IntegersReadAndWrite) {
  struct Case {
    Bytes bytes;
    // The cases cover each operand length. 0xF830 is 63536, less 65536 gives -2000; {254, 255} is
    // -(254 - 251) * 256 - 255 - 108 = -1131; a single byte is its value less 139.
    int value;
  } cases[] = {{{0x1C, 0xF8, 0x30}, -2000},
               {{0x1D, 0xFF, 0xFF, 0xFF, 0xFF}, -1},
               {{139}, 0},
               {{247, 0}, 108},
               {{254, 255}, -1131},
               {{32}, -107}};
  for (const Case& c : cases) {
    SCursor cur = Over(c.bytes);
    EXPECT_EQ(pdf::cff::GetDecInt(&cur), c.value);
    // The cursor must stop right behind the operand, or the next one would be read from the wrong
    // byte.
    EXPECT_EQ(cur.p, c.bytes.data() + c.bytes.size());
  }
  // These values sit on both sides of the points where the encoding grows from one to two, three
  // and five bytes.
  const int values[] = {107, 108, 1131, 1132, -1131, -1132, 32767, 32768};
  const int sizes[] = {1, 2, 2, 3, 2, 3, 3, 5};
  for (int i = 0; i < 8; ++i) {
    uint8_t out[8];
    const int n = pdf::cff::PutDecInt(values[i], out);
    EXPECT_EQ(n, sizes[i]) << values[i];
    EXPECT_EQ(pdf::cff::DecIntSize(values[i]), n);
    // Limiting the cursor to the n bytes reported makes a writer that returns too small a count
    // fail here.
    SCursor back{out, out + n};
    EXPECT_EQ(pdf::cff::GetDecInt(&back), values[i]);
  }
}

TEST(CffNumbers, IntegerErrors) {
  auto read = [](const Bytes& b) {
    SCursor c = Over(b);
    pdf::cff::GetDecInt(&c);
  };
  // 255 and 22 do not start an integer operand, which has its own code; running out of data gives
  // 142 instead.
  EXPECT_EQ(ErrorOf(read, {255}), 116);
  EXPECT_EQ(ErrorOf(read, {22}), 116);
  EXPECT_EQ(ErrorOf(read, {29, 1, 2}), 142);  // truncated
  EXPECT_EQ(ErrorOf(read, {247}), 142);
}

TEST(CffNumbers, RealsRead) {
  // Each nibble is a character: 0xA is the point, 0xB is E, 0xC is E-, 0xE the minus and 0xF the
  // end. {0x2C, 0x3F} therefore reads 2E-3, and {0x1D, 0x5F} reads 15 because 0xD is skipped.
  struct Case {
    Bytes bytes;
    float value;
    size_t used;
  } cases[] = {{{30, 0x1A, 0x5F}, 1.5f, 3},         {{30, 0xE1, 0x2A, 0x5F}, -12.5f, 4},
               {{30, 0x0A, 0x00, 0x1F}, 0.001f, 4}, {{30, 0x1B, 0x3F}, 1000.0f, 3},
               {{30, 0x2C, 0x3F}, 0.002f, 3},       {{30, 0x1D, 0x5F}, 15.0f, 3}};
  for (const Case& c : cases) {
    SCursor cur = Over(c.bytes);
    EXPECT_FLOAT_EQ(pdf::cff::SType1_real(&cur).value, c.value);
    EXPECT_EQ(static_cast<size_t>(cur.p - c.bytes.data()), c.used);
  }
}

TEST(CffNumbers, RealErrors) {
  auto read = [](const Bytes& b) {
    SCursor c = Over(b);
    pdf::cff::SType1_real r(&c);
  };
  // In turn: a minus after a digit, a second point, a second exponent, a point inside the
  // exponent, and a first byte other than 30.
  EXPECT_EQ(ErrorOf(read, {30, 0x1E}), 111);
  EXPECT_EQ(ErrorOf(read, {30, 0x1A, 0xA1, 0xFF}), 112);
  EXPECT_EQ(ErrorOf(read, {30, 0x1B, 0x1B, 0xFF}), 113);
  EXPECT_EQ(ErrorOf(read, {30, 0x1B, 0x1A, 0xFF}), 114);
  EXPECT_EQ(ErrorOf(read, {28, 0, 0}), 115);
  EXPECT_EQ(ErrorOf(read, {30, 0x11, 0x11}), 142);  // no end nibble before the data ends
  // A text longer than 255 characters is refused rather than written past its buffer.
  Bytes long_real = {30};
  // 200 bytes of 0x11 are 400 digits.
  long_real.insert(long_real.end(), 200, 0x11);
  long_real.push_back(0xFF);
  EXPECT_EQ(ErrorOf(read, long_real), 115);
  // Skipped 0xD nibbles cost nothing of the buffer, but are still bounded by the data.
  Bytes padded = {30};
  padded.insert(padded.end(), 300, 0xDD);
  padded.push_back(0x1F);
  // After 600 skipped nibbles only the digit 1 remains, so the text is short and accepted.
  EXPECT_EQ(ErrorOf(read, padded), -1);
}

TEST(CffNumbers, RealsWritten) {
  uint8_t out[64];
  int n = pdf::cff::PutReal(-12.5, out);
  // The text is -12.500000, ten characters in five bytes. An even count leaves no free nibble for
  // the end mark, so a whole 0xFF follows, and with the leading 30 that makes 7 bytes.
  EXPECT_EQ(Bytes(out, out + n), (Bytes{30, 0xE1, 0x2A, 0x50, 0x00, 0x00, 0xFF}));
  EXPECT_EQ(pdf::cff::RealSize(-12.5), 7);
  n = pdf::cff::PutReal(0.001, out);
  EXPECT_EQ(Bytes(out, out + n), (Bytes{30, 0x0A, 0x00, 0x10, 0x00, 0xFF}));
  EXPECT_EQ(pdf::cff::RealSize(0.001), n);
  // A negative value whose text has an even length: the size still matches the bytes.
  EXPECT_EQ(pdf::cff::RealSize(-0.06), 6);
  for (double v : {0.0, 0.039625, 1234.5, -0.06, 100000.25, -1e12}) {
    n = pdf::cff::PutReal(v, out);
    EXPECT_EQ(pdf::cff::RealSize(v), n) << v;
    SCursor c{out, out + n};
    // The tolerance grows with the value, about 0.012 for 1234.5, since the text and the value
    // read back have limited precision.
    EXPECT_NEAR(pdf::cff::SType1_real(&c).value, v, 1e-5 * (1 + std::fabs(v))) << v;
  }
}

TEST(CffIndex, EmptyAndRoundTrip) {
  Bytes empty = {0, 0};
  SCursor c = Over(empty);
  pdf::cff::SCFFIndex index;
  index.Read(&c);
  EXPECT_EQ(index.count, 0);
  // An empty INDEX is its two count bytes alone, with neither offset size nor offsets.
  EXPECT_EQ(index.Size(), 2u);
  uint8_t out[600];
  EXPECT_EQ(index.Write(out) - out, 2);

  pdf::cff::SCFFIndex built;
  // With the last argument true, an equal object is found again instead of added: the second "abc"
  // returns index 0 and the count stays 2.
  EXPECT_EQ(built.Add(3, "abc", true), 0);
  EXPECT_EQ(built.Add(300, std::string(300, 'x').data(), true), 1);
  EXPECT_EQ(built.Add(3, "abc", true), 0);
  EXPECT_EQ(built.count, 2);
  // Offsets start at 1, so the last one is 1 + 3 + 300 = 304, too large for one byte. The whole
  // takes 2 + 1 + 3 * 2 + 303 = 312 bytes.
  EXPECT_EQ(built.OffSize(), 2);
  const size_t size = built.Size();
  EXPECT_EQ(static_cast<size_t>(built.Write(out) - out), size);
  SCursor back{out, out + size};
  pdf::cff::SCFFIndex read;
  read.Read(&back);
  EXPECT_EQ(read.objects, built.objects);
  EXPECT_EQ(back.p, out + size);
}

TEST(CffIndex, HostileOffsetsAreRefused) {
  auto read = [](const Bytes& b) {
    SCursor c = Over(b);
    pdf::cff::SCFFIndex index;
    index.Read(&c);
  };
  EXPECT_EQ(ErrorOf(read, {0, 1, 5, 1, 2}), 142);               // offSize 5
  EXPECT_EQ(ErrorOf(read, {0, 1, 0, 1, 2}), 142);               // offSize 0
  EXPECT_EQ(ErrorOf(read, {0, 2, 1, 1, 3}), 142);               // offsets cut short
  // The offsets 1 and 200 claim 199 bytes where one is present.
  EXPECT_EQ(ErrorOf(read, {0, 1, 1, 1, 200, 'a'}), 142);        // object past the end
  EXPECT_EQ(ErrorOf(read, {0, 2, 1, 1, 3, 2, 'a', 'b'}), 142);  // offsets go back
  // 65535 objects would need 65536 offsets of four bytes each, so the count has to be checked
  // against the data.
  EXPECT_EQ(ErrorOf(read, {0xFF, 0xFF, 4}), 142);               // a huge count, no data
  // The well-formed counterpart: offsets 1 and 2 enclose the single byte, and nothing is thrown.
  EXPECT_EQ(ErrorOf(read, {0, 1, 1, 1, 2, 'a'}), -1);
}

TEST(CffStrings, StandardStrings) {
  EXPECT_EQ(pdf::cff::StdStringIndex("Regular"), 388);
  EXPECT_EQ(pdf::cff::StdStringIndex(".notdef"), 0);
  EXPECT_EQ(pdf::cff::StdStringIndex("Semibold"), 390);
  // An unknown name gives 391, one past the last standard string.
  EXPECT_EQ(pdf::cff::StdStringIndex("NoSuchGlyph"), 391);
  EXPECT_EQ(pdf::cff::PredefinedCharset(0).size(), 228u);
  EXPECT_EQ(pdf::cff::PredefinedCharset(1).size(), 165u);
  EXPECT_EQ(pdf::cff::PredefinedCharset(2).size(), 86u);
  int used = 0;
  for (int i = 0; i < 256; ++i)
    used += pdf::cff::ExpertEncoding()[i] != 0 ? 1 : 0;
  EXPECT_EQ(used, 165);
  EXPECT_THROW(pdf::cff::StdStringIndex(static_cast<const char*>(nullptr)), pdf::TException);
}

TEST(CffType1, DecryptionRoundTrip) {
  // Encrypt with the published cipher, then decrypt with ours.
  const Bytes plain = {1, 2, 3, 4, 139, 139, 13, 14};
  Bytes cipher(plain.size());
  uint32_t r = pdf::cff::kCharstringKey;
  for (size_t i = 0; i < plain.size(); ++i) {
    cipher[i] = static_cast<uint8_t>(plain[i] ^ (r >> 8));
    // The key advances with the cipher byte, which the decrypting side also has. Keeping 16 bits
    // makes r >> 8 a single byte.
    r = ((cipher[i] + r) * 52845u + 22719u) & 0xFFFF;
  }
  Bytes back(plain.size());
  // The returned size equals the input size, so the leading bytes are kept in the output.
  EXPECT_EQ(
      pdf::cff::DecryptType1(cipher.data(), cipher.size(), back.data(), pdf::cff::kCharstringKey),
      plain.size());
  EXPECT_EQ(back, plain);
}

// A DICT operand is a real; read as an int (a FontBBox corner, an offset) one beyond the int
// range takes the nearest int instead of an undefined conversion.
TEST(CffNumbers, DictOperandsBeyondTheIntRangeClamp) {
  constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
  const struct {
    double value;
    // Inside the range the fraction is cut toward zero, -12.75 giving -12, and NaN becomes 0.
    int expected;
  } cases[] = {{5.59158e12, kMax}, {-4.34343e16, kMin},  {1e10, kMax},         {std::nan(""), 0},
               {-12.75, -12},      {2147483647.0, kMax}, {-2147483648.0, kMin}};
  for (const auto& c : cases) {
    pdf::cff::SDictEntry entry;
    entry.operands.push_back({c.value, true});
    EXPECT_EQ(entry.Int(0), c.expected) << c.value;
  }
  // Asking for an operand the entry does not have gives 0.
  EXPECT_EQ(pdf::cff::SDictEntry{}.Int(2), 0);
}

}  // namespace
