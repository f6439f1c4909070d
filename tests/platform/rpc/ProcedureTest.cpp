// Argument shapes of described procedures: what a client encodes the server decodes, and a
// request that breaks a shape's bound is refused whole.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/rpc/Procedure.h"

namespace {

using rpc::Reader;
using rpc::Writer;
namespace arg = rpc::arg;

using Names = arg::Array<arg::BoundedRefString<5>, 2, 1>;
using Ids = arg::Array<arg::I32, 3, 4>;
using Proc = rpc::Procedure<7, arg::Guid, arg::Limit<4>, Ids, Names>;

// All sixteen bytes differ, so a field written out of place or in another byte order changes the
// decoded value.
constexpr GUID kId = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

TEST(Procedure, NewShapesRoundTrip) {
  const int32_t ids[] = {-1, 0, 70000};
  const std::u16string_view names[] = {u"", u"abcde"};
  Writer w;
  // Every argument sits on its bound: 4 under Limit<4>, three ids of at most three, two names of
  // at most two, and a five-unit string under BoundedRefString<5>. The bounds are therefore
  // inclusive.
  ASSERT_TRUE(Proc::Encode(w, kId, 4, ids, names));
  Reader r(w.bytes().data(), w.size());
  Proc::Values v;
  ASSERT_EQ(Proc::Decode(r, &v), RPC_S_OK);
  EXPECT_EQ(std::get<0>(v), kId);
  EXPECT_EQ(std::get<1>(v), 4u);
  EXPECT_EQ(std::get<2>(v), std::vector<int32_t>({-1, 0, 70000}));
  EXPECT_EQ(std::get<3>(v), std::vector<std::u16string>({u"", u"abcde"}));
}

// Each request is well formed up to one broken bound.
TEST(Procedure, RequestsPastAShapesBoundsAreBadData) {
  // Writes a valid guid and the limit; each case then appends the ids' count and the names' count,
  // in Proc's argument order.
  auto head = [](Writer& w, uint32_t limit) {
    w.Put(&kId, sizeof(kId));
    w.U32(limit);
  };
  struct Case {
    const char* name;
    std::function<void(Writer&)> build;
  };
  const Case cases[] = {
      {"guid cut short", [](Writer& w) { w.Put(&kId, 15); }},
      {"limit exceeded",
       [&](Writer& w) {
         head(w, 5);
         w.Count(0);
         w.Count(0);
       }},
      {"more elements than the maximum",
       [&](Writer& w) {
         head(w, 0);
         // All four elements really follow, so the maximum of three is broken while the bytes
         // suffice for the count.
         w.Count(4);
         for (int i = 0; i < 4; ++i)
           w.I32(i);
         w.Count(0);
       }},
      {"count the bytes cannot hold",
       [&](Writer& w) {
         head(w, 0);
         w.Count(0xFFFFFFFF);
         w.Count(0);
       }},
      {"string over its bound",
       [&](Writer& w) {
         head(w, 0);
         w.Count(0);
         w.Count(1);
         // Six units, one past the longest string the round trip accepts.
         w.String(std::u16string_view(u"abcdef"));
       }},
      {"absent reference string",
       [&](Writer& w) {
         head(w, 0);
         w.Count(0);
         w.Count(1);
         // Absent differs from empty: the round trip accepts u"" in the same place.
         w.NullString();
       }},
      {"trailing byte",
       [&](Writer& w) {
         head(w, 0);
         w.Count(0);
         w.Count(0);
         // All four arguments decode; Decode itself must notice the byte left over.
         w.U8(0);
       }},
  };
  for (const Case& c : cases) {
    Writer w;
    c.build(w);
    Reader r(w.bytes().data(), w.size());
    Proc::Values v;
    EXPECT_EQ(Proc::Decode(r, &v), RPC_X_BAD_STUB_DATA) << c.name;
    // Values may be partly filled after a failure, but a refused count must not have sized the ids
    // past their maximum.
    EXPECT_LE(std::get<2>(v).size(), 3u) << c.name;
  }
}

// An element that cannot be sent fails the whole request.
TEST(Procedure, ArrayEncodingStopsAtAnElementThatCannotBeSent) {
  struct Picky {
    using Value = int;
    using Param = int;
    // The byte is written before the refusal, so a failed Encode can leave partial data in the
    // writer.
    static bool Put(Writer& w, int v) {
      w.U8(static_cast<uint8_t>(v));
      return v >= 0;
    }
    static void Get(Reader& r, int*) { r.Fail(); }
  };
  using Only = rpc::Procedure<1, arg::Array<Picky, 8, 1>>;
  const int good[] = {1, 2};
  // The refused element stands between good ones, so a result taken from the last element alone
  // would wrongly be true.
  const int bad[] = {1, -1, 2};
  Writer w;
  EXPECT_TRUE(Only::Encode(w, good));
  Writer v;
  EXPECT_FALSE(Only::Encode(v, bad));
}

}  // namespace
