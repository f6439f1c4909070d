// The Squash decoder on token streams from a small encoder: every token kind, control words
// across block and word boundaries, both window variants, and streams that break the rules.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/zip/ExtractMethod.h"
#include "gtest/gtest.h"
#include "imaging/base/VMemStream.h"
#include "tests/engine/zip/ZipTesting.h"

namespace Zlib {
namespace {

// Writes tokens as the decoder reads them: control bits least significant first, the next
// control word taking its place as soon as the last bit of the one before is written.
class SquashWriter {
 public:
  explicit SquashWriter(char variant) {
    out_.push_back(static_cast<uint8_t>(variant));
    length_at_ = Reserve();
    StartBlock();
  }
  SquashWriter& Literal(char c) {
    Bits({1});
    out_.push_back(static_cast<uint8_t>(c));
    return *this;
  }
  SquashWriter& Literals(const std::string& text) {  // l = 0
    Special(static_cast<uint32_t>(text.size() >> 8), 0);
    out_.push_back(static_cast<uint8_t>(text.size() & 0xFF));
    out_.insert(out_.end(), text.begin(), text.end());
    return *this;
  }
  SquashWriter& ShortRun(uint32_t count, char c) {  // l = 1: count - 4 in b and a byte
    Special((count - 4) >> 8, 1);
    out_.push_back(static_cast<uint8_t>((count - 4) & 0xFF));
    out_.push_back(static_cast<uint8_t>(c));
    return *this;
  }
  SquashWriter& LongRun(uint16_t count, char c) {  // l = 2 with b = 0
    Special(0, 2);
    Word(count);
    out_.push_back(static_cast<uint8_t>(c));
    return *this;
  }
  SquashWriter& Word(uint16_t w) {
    out_.push_back(static_cast<uint8_t>(w & 0xFF));
    out_.push_back(static_cast<uint8_t>(w >> 8));
    return *this;
  }
  // Offset and length in one word: length 3..9, offset below 8192.
  SquashWriter& ShortMatch(uint16_t offset, uint16_t length) {
    Bits({0, 1});
    return Word(static_cast<uint16_t>(((length - 2) << 13) | offset));
  }
  // Offset below 8192 and a length of 10..265.
  SquashWriter& LongMatch(uint16_t offset, uint16_t length) {
    Bits({0, 1});
    Word(offset);
    out_.push_back(static_cast<uint8_t>(length - 10));
    return *this;
  }
  // Offset 3..255 in the byte, length 3..6.
  SquashWriter& ByteMatch(uint8_t offset, uint32_t length) {
    Special(length - 3, offset);
    return *this;
  }
  // Ends the block; another one follows unless `last`.
  SquashWriter& EndBlock(bool last) {
    Special(2, 2);
    const size_t next = Reserve();
    const size_t size = out_.size() - block_start_;
    Put(length_at_, static_cast<uint16_t>(size - 2));
    if (!last) {
      length_at_ = next;
      StartBlock();
    }
    return *this;
  }
  std::string Finish() {
    EndBlock(true);
    return std::string(out_.begin(), out_.end());
  }

 private:
  void StartBlock() {
    block_start_ = out_.size();
    control_at_ = Reserve();
    bits_ = 0;
  }
  size_t Reserve() {
    out_.push_back(0);
    out_.push_back(0);
    return out_.size() - 2;
  }
  void Put(size_t at, uint16_t w) {
    out_[at] = static_cast<uint8_t>(w & 0xFF);
    out_[at + 1] = static_cast<uint8_t>(w >> 8);
  }
  void Bits(std::initializer_list<int> bits) {
    for (int bit : bits) {
      if (bit)
        out_[control_at_ + bits_ / 8] |= static_cast<uint8_t>(1 << (bits_ % 8));
      if (++bits_ == 16) {
        control_at_ = Reserve();
        bits_ = 0;
      }
    }
  }
  void Special(uint32_t b, uint8_t l) {
    Bits({0, 0, static_cast<int>(b & 1), static_cast<int>((b >> 1) & 1)});
    out_.push_back(l);
  }

  std::vector<uint8_t> out_;
  size_t length_at_ = 0;
  size_t block_start_ = 0;
  size_t control_at_ = 0;
  int bits_ = 0;
};

struct Decoded {
  std::string code;
  std::string data;
};

Decoded Decode(const std::string& stream, uint64_t limit = 1 << 20) {
  VMemStream memory(reinterpret_cast<uint8_t*>(const_cast<char*>(stream.data())), stream.size());
  EntryReader in(&memory, stream.size(), nullptr);
  FILE* file = std::tmpfile();
  EntryWriter out(fileno(file), limit);
  const glib::ERetcode code = ExtractMethod::For(9)->Run(&in, &out);
  Decoded result;
  result.code = testing::CodeText(code);
  std::rewind(file);
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    result.data.append(buffer, got);
  std::fclose(file);
  return result;
}

TEST(Squash, EveryTokenKind) {
  SquashWriter w('S');
  w.Literal('a').Literal('b').Literal('c');
  w.ShortMatch(3, 3);          // abc
  w.Literals("hello world!");  // 18 bytes so far
  w.ShortRun(5, 'z').LongRun(300, 'q');
  w.LongMatch(323, 12);  // "abcabchello " from the start
  w.ByteMatch(4, 4);     // "llo " again
  const std::string expected =
      "abcabchello world!zzzzz" + std::string(300, 'q') + "abcabchello " + "llo ";
  const Decoded d = Decode(w.Finish());
  EXPECT_EQ(d.code, "RCOK");
  EXPECT_EQ(d.data, expected);
}

// Forty literals use three control words; three blocks chain through their end marks.
TEST(Squash, ControlWordsAndBlocksChain) {
  SquashWriter w('S');
  std::string expected;
  for (int block = 0; block < 3; ++block) {
    for (int i = 0; i < 40; ++i) {
      const char c = static_cast<char>('a' + (i + block) % 26);
      w.Literal(c);
      expected += c;
    }
    if (block < 2)
      w.EndBlock(false);
  }
  const Decoded d = Decode(w.Finish());
  EXPECT_EQ(d.code, "RCOK");
  EXPECT_EQ(d.data, expected);
}

// A full window is written out; the history variant keeps its last 8 KiB to copy from, "U"
// keeps nothing, so the same copy is damage there.
TEST(Squash, WindowFlushKeepsHistoryUnlessU) {
  for (char variant : {'S', 'U'}) {
    SCOPED_TRACE(variant);
    SquashWriter w(variant);
    w.LongRun(8192, 'a').LongRun(8190, 'b').Literal('c').Literal('d');
    w.ShortMatch(8191, 4);  // the first bytes after the flush
    const Decoded d = Decode(w.Finish());
    if (variant == 'S') {
      EXPECT_EQ(d.code, "RCOK");
      EXPECT_EQ(d.data, std::string(8192, 'a') + std::string(8190, 'b') + "cdbbbb");
    } else {
      EXPECT_EQ(d.code, "BADD");
      EXPECT_EQ(d.data, std::string(8192, 'a') + std::string(8190, 'b') + "cd");
    }
  }
}

TEST(Squash, DamagedStreams) {
  auto make = [](auto&& build) {
    SquashWriter w('S');
    build(w);
    return w.Finish();
  };
  const std::string good = make([](SquashWriter& w) { w.Literal('a'); });
  // A literal count that runs past its block: the block is cut to six bytes.
  std::string short_block = make([](SquashWriter& w) { w.Literals("abc"); });
  short_block[1] = 4;
  short_block[2] = 0;
  struct Case {
    const char* what;
    std::string stream;
    uint64_t limit;
  } cases[] = {
      {"offset zero", make([](SquashWriter& w) { w.Literal('a').ShortMatch(0, 3); }), 1 << 20},
      {"offset before the start", make([](SquashWriter& w) { w.Literal('a').ShortMatch(2, 3); }),
       1 << 20},
      {"copy overlapping itself",
       make([](SquashWriter& w) { w.Literal('a').Literal('b').ShortMatch(2, 5); }), 1 << 20},
      {"run past the window",
       make([](SquashWriter& w) { w.LongRun(16000, 'a').LongRun(1000, 'b'); }), 1 << 20},
      {"literals past the block", short_block, 1 << 20},
      {"block longer than the buffer", std::string("S\xFF\xFF", 3) + std::string(100, '\0'),
       1 << 20},
      {"entry ends inside a block", good.substr(0, good.size() - 1), 1 << 20},
      {"no variant byte", "", 1 << 20},
      {"more than the declared size", make([](SquashWriter& w) { w.LongRun(100, 'a'); }), 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Decode(c.stream, c.limit).code, "BADD");
  }
  EXPECT_EQ(Decode(good).data, "a");
}

}  // namespace
}  // namespace Zlib
