// Type 2 charstrings with their subroutine calls inlined: the drawing operators kept byte for
// byte, hint masks sized by the stems the subroutines declared, widths made explicit, and
// calls that cannot be followed rejected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/core/runtime/Exception.h"
#include "pdf/render/fontfile/CffSubrs.h"

namespace {

using namespace pdf::cff;  // NOLINT
using Bytes = std::vector<uint8_t>;

SCFFIndex Subrs(const std::vector<Bytes>& bodies) {
  SCFFIndex index;
  for (const Bytes& b : bodies)
    index.Add(b.size(), b.data(), false);
  return index;
}

Bytes Cat2(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string Str(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// Subroutine 0 is number -107 (one byte: 32), 1 is -106 (33).
TEST(FlattenCharString, InlinesCallsAndWritesWidths) {
  // Local 0: "5 hmoveto return"; local 1: eight stem pairs as hstemhm, then a call of
  // global 0 ("endchar" inside a subroutine ends the glyph).
  Bytes stems;
  for (int i = 0; i < 16; ++i)
    stems.push_back(static_cast<uint8_t>(140 + i));
  stems.push_back(18);
  const SCFFIndex local = Subrs({{144, 22, 11}, Cat2(stems, {11})});
  const SCFFIndex global = Subrs({{14}, {32, 10, 11}});
  struct Case {
    const char* name;
    Bytes in;
    double default_width, nominal_width;
    Bytes out;
  };
  Bytes masked_out = stems;
  // One implicit vstem after eight stems: nine stems, two mask bytes (the second would read
  // as callsubr were it taken for an operator).
  for (uint8_t b : {139, 149, 19, 0xFF, 0x0A, 14})
    masked_out.push_back(b);
  const Case cases[] = {
      {"local call", {32, 10, 14}, 0, 0, {144, 22, 14}},
      {"global call ending the glyph", {32, 29, 99, 99}, 0, 0, {14}},
      {"global calling local", {33, 29, 14}, 0, 0, {144, 22, 14}},
      {"width over nominalWidthX", {159, 32, 10, 14}, 0, 100, {247, 12, 144, 22, 14}},
      {"defaultWidthX made explicit", {32, 10, 14}, 500, 0, {248, 136, 144, 22, 14}},
      {"endchar width", {149, 14}, 0, -10, {139, 14}},
      {"real width", {255, 0, 1, 0x80, 0, 14}, 0, 1, {255, 0, 2, 0x80, 0, 14}},
      {"hint mask after stems in a subroutine",
       {33, 10, 139, 149, 19, 0xFF, 0x0A, 14},
       0,
       0,
       masked_out},
      {"missing endchar", {139, 139, 21}, 0, 0, {139, 139, 21, 14}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SGlyphContext context{&global, &local, c.default_width, c.nominal_width};
    EXPECT_EQ(FlattenCharString(Str(c.in), context), Str(c.out));
  }
}

TEST(FlattenCharString, RejectsCallsItCannotFollow) {
  const SCFFIndex local = Subrs({{32, 10, 11}, {144, 22, 11}});
  const SCFFIndex none;
  struct Case {
    const char* name;
    Bytes in;
  };
  const Case cases[] = {
      {"number past the subroutines", {139, 10, 14}}, {"no number before the call", {10, 14}},
      {"computed number", {32, 139, 12, 10, 10, 14}}, {"recursion", {32, 10, 14}},
      {"return outside a subroutine", {11}},          {"reserved operator", {139, 2, 14}},
      {"mask past the end", {139, 139, 1, 19}},       {"truncated number", {28, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SGlyphContext context{&none, &local, 0, 0};
    try {
      FlattenCharString(Str(c.in), context);
      ADD_FAILURE() << "accepted";
    } catch (const pdf::TException& e) {
      EXPECT_EQ(e.code(), 142);
    }
  }
}

// Subroutine i calls i + 1 eight times, nine levels deep: 8^9 copies of the last one, which
// either writes 200 operands (bounded by the output size) or nothing at all (bounded by the
// tokens a glyph may take, and by the budget the glyphs of a program share).
TEST(FlattenCharString, BoundsTheWorkOfNestedCalls) {
  for (const bool writes : {true, false}) {
    SCOPED_TRACE(writes);
    std::vector<Bytes> levels;
    for (int i = 0; i < 9; ++i) {
      Bytes b;
      for (int k = 0; k < 8; ++k)
        b.insert(b.end(), {static_cast<uint8_t>(32 + i + 1), 10});
      b.push_back(11);
      levels.push_back(b);
    }
    Bytes leaf = writes ? Bytes(200, 139) : Bytes{};
    if (writes)
      leaf.push_back(21);
    leaf.push_back(11);
    levels.push_back(leaf);
    const SCFFIndex local = Subrs(levels);
    const SCFFIndex none;
    const SGlyphContext context{&none, &local, 0, 0};
    try {
      FlattenCharString(Str({32, 10, 14}), context);
      ADD_FAILURE() << "accepted";
    } catch (const pdf::TException& e) {
      EXPECT_EQ(e.code(), 142);
    }
  }
  // A shared budget ends a run of glyphs that are each within bounds.
  const SCFFIndex none;
  const SCFFIndex local = Subrs({{144, 22, 11}});
  int64_t budget = 12;  // six tokens a glyph
  const SGlyphContext context{&none, &local, 0, 0, &budget};
  EXPECT_EQ(FlattenCharString(Str({32, 10, 14}), context), Str({144, 22, 14}));
  EXPECT_EQ(FlattenCharString(Str({32, 10, 14}), context), Str({144, 22, 14}));
  EXPECT_THROW(FlattenCharString(Str({32, 10, 14}), context), pdf::TException);
}

}  // namespace
