// The argument reader and the frame header decoder on good and hostile bytes; frames sent
// from parts; the time and memory a reader gives a frame.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/rpc/Marshal.h"
#include "platform/rpc/Wire.h"
#include "platform/win/Status.h"

namespace {

using rpc::Reader;
using rpc::Writer;

TEST(Marshal, RoundTripsEveryEncoding) {
  Writer w;
  w.U8(0xFE);
  w.I16(-2);
  w.I32(-70000);
  w.I64(INT64_MIN);
  w.IntPtr(UINT64_MAX);
  w.String(nullptr);
  w.String(std::u16string_view(u""));
  w.String(std::u16string_view(u"a\U0001F600"));
  const uint8_t bytes[3] = {1, 2, 3};
  w.Block(bytes, 3);
  w.Count(2);
  rpc::ContextId id;
  id.bytes[15] = 9;
  w.Context(id);

  Reader r(w.bytes().data(), w.size());
  uint8_t u8;
  int16_t i16;
  int32_t i32;
  int64_t i64;
  uint64_t ptr;
  std::u16string s1, s2, s3;
  bool p1, p2, p3;
  std::vector<uint8_t> block;
  uint32_t count;
  rpc::ContextId back;
  ASSERT_TRUE(r.U8(&u8) && r.I16(&i16) && r.I32(&i32) && r.I64(&i64) && r.IntPtr(&ptr));
  ASSERT_TRUE(r.String(&s1, &p1) && r.String(&s2, &p2) && r.String(&s3, &p3));
  ASSERT_TRUE(r.Block(&block) && r.U32(&count) && r.Context(&back));
  EXPECT_EQ(r.Finish(), RPC_S_OK);
  EXPECT_EQ(u8, 0xFE);
  EXPECT_EQ(i16, -2);
  EXPECT_EQ(i32, -70000);
  EXPECT_EQ(i64, INT64_MIN);
  EXPECT_EQ(ptr, UINT64_MAX);
  EXPECT_FALSE(p1);
  EXPECT_TRUE(p2 && s2.empty());
  EXPECT_TRUE(p3 && s3 == u"a\U0001F600");
  EXPECT_EQ(block, std::vector<uint8_t>({1, 2, 3}));
  EXPECT_EQ(back, id);
}

// Bytes that claim more than they hold; every read must fail without allocating the claim.
TEST(Marshal, RefusesCountsAndLengthsPastTheEnd) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int what;  // 0 string, 1 block, 2 count of 8-byte elements, 3 out max, 4 ref string, 5 bool
  };
  const Case cases[] = {
      {"string count past end", {1, 3, 0, 0, 0, 'a', 0}, 0},
      {"huge string count", {1, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
      {"bad presence byte", {2, 0, 0, 0, 0}, 0},
      {"block past end", {5, 0, 0, 0, 1, 2, 3}, 1},
      {"truncated length", {5, 0}, 1},
      {"count beyond bytes", {3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, 2},
      {"max above frame limit", {0, 0, 0, 2}, 3},
      {"null ref string", {0}, 4},
      {"bool of 2", {2}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(c.bytes.data(), c.bytes.size());
    std::u16string s;
    std::vector<uint8_t> block;
    uint32_t n;
    bool b;
    bool ok = false;
    switch (c.what) {
      case 0:
        ok = r.String(&s, &b);
        break;
      case 1:
        ok = r.Block(&block);
        break;
      case 2:
        ok = r.Count(&n, 8);
        break;
      case 3:
        ok = r.OutMax(&n);
        break;
      case 4:
        ok = r.RefString(&s);
        break;
      case 5:
        ok = r.Bool(&b);
        break;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(r.Finish(), RPC_X_BAD_STUB_DATA);
    // The failure sticks.
    uint8_t byte;
    EXPECT_FALSE(r.U8(&byte));
  }
}

TEST(Marshal, ChecksOutBufferAgainstMaximumAndTrailingBytes) {
  Writer w;
  const uint8_t bytes[4] = {};
  w.Block(bytes, 4);
  w.U8(0);
  Reader over(w.bytes().data(), w.size());
  std::vector<uint8_t> out;
  EXPECT_FALSE(over.OutBuffer(&out, 3));
  Reader trailing(w.bytes().data(), w.size());
  EXPECT_TRUE(trailing.OutBuffer(&out, 4));
  EXPECT_EQ(trailing.Finish(), RPC_X_BAD_STUB_DATA);  // one byte left over
}

TEST(Marshal, RefusesDescriptorIndexesNotReceived) {
  Writer w;
  w.U32(0);  // index 0
  w.U32(0);  // type
  std::vector<int> none;
  Reader r(w.bytes().data(), w.size(), &none);
  int fd;
  EXPECT_FALSE(r.Fd(&fd));
}

TEST(Wire, DecodesOnlyWellFormedHeaders) {
  using rpc::wire::FrameHeader;
  auto encode = [](FrameHeader h) {
    std::vector<uint8_t> out(sizeof(FrameHeader));
    rpc::wire::EncodeHeader(h, out.data());
    return out;
  };
  const FrameHeader good{rpc::wire::kMagic, rpc::wire::kVersion, 3, 1, 7, 100};
  struct Case {
    const char* name;
    FrameHeader header;
    DWORD expected;
  };
  FrameHeader magic = good, version = good, kind = good, fds = good, big = good, flags = good;
  magic.magic = 0;
  version.version = 2;
  kind.kind = 99;
  fds.flags = rpc::wire::kMaxFds + 1;
  flags.flags = 0x100;
  big.length = rpc::MaxFrameSize() + 1;
  const Case cases[] = {
      {"good", good, RPC_S_OK},
      {"magic", magic, RPC_S_PROTOCOL_ERROR},
      {"version", version, RPC_S_PROTOCOL_ERROR},
      {"kind", kind, RPC_S_PROTOCOL_ERROR},
      {"descriptor count", fds, RPC_S_PROTOCOL_ERROR},
      {"unknown flag", flags, RPC_S_PROTOCOL_ERROR},
      {"over the frame limit", big, RPC_X_BAD_STUB_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = encode(c.header);
    FrameHeader back;
    EXPECT_EQ(rpc::wire::DecodeHeader(bytes.data(), bytes.size(), &back), c.expected);
    EXPECT_EQ(rpc::wire::DecodeHeader(bytes.data(), bytes.size() - 1, &back), RPC_S_PROTOCOL_ERROR);
  }
}

// A frame sent from parts arrives as one payload, whether it is joined (small) or gathered
// through a socket whose buffer takes only part of it per send; the next frame stays in step.
TEST(Wire, FramesFromPartsArriveWhole) {
  std::vector<uint8_t> big(300000);
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const uint8_t head[5] = {1, 2, 3, 4, 5};
  struct Case {
    const char* name;
    size_t tail;
    bool fd;
  };
  const Case cases[] = {{"joined", 100, false}, {"gathered", big.size(), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    const int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    const rpc::wire::Part parts[] = {{head, sizeof(head)}, {nullptr, 0}, {big.data(), c.tail}};
    std::vector<int> fds;
    if (c.fd)
      fds.push_back(sv[0]);
    DWORD sent = 0, second = 0;
    std::thread sender([&] {
      sent = rpc::wire::SendFrameParts(sv[0], rpc::wire::Kind::kRequest, 7, parts, 3, fds);
      second = rpc::wire::SendFrame(sv[0], rpc::wire::Kind::kResponse, 8, head, 2);
    });
    rpc::wire::Frame frame, next;
    EXPECT_EQ(rpc::wire::ReadFrame(sv[1], &frame), RPC_S_OK);
    EXPECT_EQ(rpc::wire::ReadFrame(sv[1], &next), RPC_S_OK);
    sender.join();
    EXPECT_EQ(sent, RPC_S_OK);
    EXPECT_EQ(second, RPC_S_OK);
    std::vector<uint8_t> expected(head, head + sizeof(head));
    expected.insert(expected.end(), big.begin(), big.begin() + static_cast<ptrdiff_t>(c.tail));
    EXPECT_EQ(frame.header.call_id, 7u);
    EXPECT_TRUE(frame.payload == expected);
    EXPECT_EQ(frame.fds.size(), c.fd ? 1u : 0u);
    EXPECT_EQ(next.header.call_id, 8u);
    EXPECT_EQ(next.payload, std::vector<uint8_t>(head, head + 2));
    close(sv[0]);
    close(sv[1]);
  }
}

// A peer that announces a frame and trickles it is cut off at the frame's deadline, however
// steadily its bytes come; a frame may begin late but not arrive slowly.
TEST(Wire, ATricklingFrameEndsAtItsDeadline) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  std::thread trickler([&] {
    uint8_t head[sizeof(rpc::wire::FrameHeader)];
    rpc::wire::EncodeHeader({rpc::wire::kMagic, rpc::wire::kVersion,
                             static_cast<uint8_t>(rpc::wire::Kind::kRequest), 0, 1, 1000},
                            head);
    if (send(sv[0], head, sizeof head, MSG_NOSIGNAL) != sizeof head)
      return;
    const char byte = 0;
    while (send(sv[0], &byte, 1, MSG_NOSIGNAL) == 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the attacker's pace
  });
  rpc::wire::ReadLimits limits;
  limits.first_byte_ms = 5000;
  limits.frame_ms = 300;
  rpc::wire::Frame frame;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rpc::wire::ReadFrame(sv[1], &frame, limits), RPC_S_CALL_FAILED);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(5));  // without a deadline: 20 s
  shutdown(sv[1], SHUT_RDWR);
  trickler.join();
  close(sv[0]);
  close(sv[1]);

  // Nothing at all: the wait for the first byte ends instead.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  limits.first_byte_ms = 200;
  EXPECT_EQ(rpc::wire::ReadFrame(sv[1], &frame, limits), RPC_S_CALL_FAILED);
  close(sv[0]);
  close(sv[1]);
}

// Frames still arriving are booked with the budget as their bytes come, not as announced:
// a uid other than the owner's gets its share, the owner the whole, and nobody more; the
// budget is whole again once a frame is done or dropped.
TEST(Wire, PartialFramesStayWithinTheBudget) {
  struct Case {
    const char* name;
    uint32_t uid;
    uint32_t announced;
    size_t sent;
    DWORD expected;
  };
  const Case cases[] = {
      {"small frame of another uid", 1000, 60000, 60000, RPC_S_OK},
      {"another uid past its share", 1000, 16u << 20, 300000, RPC_S_OUT_OF_RESOURCES},
      {"the owner past a share", 0, 300000, 300000, RPC_S_OK},
      {"the owner past the whole", 0, 16u << 20, 1200000, RPC_S_OUT_OF_RESOURCES},
      {"announced, never sent", 1000, 16u << 20, 1000, RPC_S_CALL_FAILED},
  };
  rpc::wire::FrameBudget budget;
  budget.SetLimits(1u << 20, 256u << 10, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::thread sender([&] {
      uint8_t head[sizeof(rpc::wire::FrameHeader)];
      rpc::wire::EncodeHeader({rpc::wire::kMagic, rpc::wire::kVersion,
                               static_cast<uint8_t>(rpc::wire::Kind::kRequest), 0, 1, c.announced},
                              head);
      std::vector<uint8_t> body(c.sent, 7);
      if (send(sv[0], head, sizeof head, MSG_NOSIGNAL) == sizeof head)
        (void)!send(sv[0], body.data(), body.size(), MSG_NOSIGNAL);
      shutdown(sv[0], SHUT_WR);
    });
    rpc::wire::ReadLimits limits;
    limits.frame_ms = 10000;
    limits.budget = &budget;
    limits.budget_uid = c.uid;
    rpc::wire::Frame frame;
    EXPECT_EQ(rpc::wire::ReadFrame(sv[1], &frame, limits), c.expected);
    if (c.expected == RPC_S_OK) {
      EXPECT_EQ(frame.payload, std::vector<uint8_t>(c.sent, 7));
    }
    shutdown(sv[1], SHUT_RDWR);
    sender.join();
    close(sv[0]);
    close(sv[1]);
    EXPECT_EQ(budget.InUse(), 0u);
  }
}

// Other accounts together never take the reserve: however many of them hold their shares,
// the server's own account and root still find room, and what is given back is free again.
TEST(Wire, FrameBudgetKeepsAReserveForTheOwnerAndRoot) {
  constexpr size_t kShare = 256u << 10;
  rpc::wire::FrameBudget budget;
  budget.SetLimits(1u << 20, kShare, kShare, 500);  // room for three shares of others
  for (uint32_t uid : {65531u, 65532u, 65533u})
    EXPECT_TRUE(budget.Take(uid, kShare)) << uid;
  EXPECT_FALSE(budget.Take(65534, 1)) << "a fourth account reached the reserve";
  EXPECT_TRUE(budget.Take(500, kShare / 2));  // the server's own account
  EXPECT_TRUE(budget.Take(0, kShare / 2));    // root
  EXPECT_FALSE(budget.Take(0, 1)) << "the total holds for everyone";
  budget.Give(65531, kShare);
  EXPECT_TRUE(budget.Take(65534, kShare));
  EXPECT_EQ(budget.InUse(), 1u << 20);
}

}  // namespace
