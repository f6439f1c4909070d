// The frames of the RPC connection protocol: a fixed little-endian header followed by a
// payload, with descriptors passed beside it (SCM_RIGHTS). Decoders here check every field
// against the bytes received, since the peer may be hostile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/rpc/FrameBudget.h"
#include "platform/rpc/Marshal.h"
#include "platform/win/Guid.h"
#include "platform/win/Status.h"
#include "platform/win/Types.h"

namespace rpc::wire {

inline constexpr uint32_t kMagic = 0x524C5354;  // "TSLR"
inline constexpr uint8_t kVersion = 1;
// Descriptors per frame; a call passes one or two (band surfaces, mappings).
inline constexpr uint32_t kMaxFds = 16;
// Computer names are at most 15 characters; anything longer in a hello is refused.
inline constexpr uint32_t kMaxComputerName = 15;

enum class Kind : uint8_t {
  kHello = 1,
  kHelloAck = 2,
  kRequest = 3,
  kResponse = 4,
  kFault = 5,
  kCallbackRequest = 6,
  kCallbackResponse = 7,
  kAsyncCompletion = 8,
  kCancel = 9,
  kPing = 10,
};

// Header flags: the low byte counts the descriptors sent with the frame.
inline constexpr uint16_t kFlagFdCountMask = 0x00FF;

struct FrameHeader {
  uint32_t magic;
  uint8_t version;
  uint8_t kind;
  uint16_t flags;
  uint32_t call_id;
  uint32_t length;  // payload bytes after the header
};
static_assert(sizeof(FrameHeader) == 16);
static_assert(offsetof(FrameHeader, kind) == 5 && offsetof(FrameHeader, flags) == 6);
static_assert(offsetof(FrameHeader, call_id) == 8 && offsetof(FrameHeader, length) == 12);

void EncodeHeader(const FrameHeader& header, uint8_t out[sizeof(FrameHeader)]);
// Checks magic, version, kind, descriptor count and the length limit. Returns RPC_S_OK,
// RPC_S_PROTOCOL_ERROR or RPC_X_BAD_STUB_DATA (a length above the frame limit).
DWORD DecodeHeader(const uint8_t* data, size_t size, FrameHeader* header);

// Hello: the client introduces its association and who it says it is. Only the association
// is used: the server takes uid, gid and pid from the kernel, the session and interactive flag
// from the peer process, and the computer from the socket, never from here.
struct Hello {
  std::array<uint8_t, 16> association{};
  uint32_t pid = 0;  // informational; the kernel's value is used
  uint32_t session_id = 0;
  bool interactive = false;
  std::u16string computer;
};
void EncodeHello(const Hello& hello, Writer* out);
bool DecodeHello(Reader* in, Hello* hello);

// The server's uid and pid stay in the frame's layout, but a client believes only the
// kernel's (SO_PEERCRED on its socket): whoever holds an endpoint's name could write any.
struct HelloAck {
  uint32_t status = 0;
  uint32_t server_uid = 0;
  uint32_t server_pid = 0;
};
void EncodeHelloAck(const HelloAck& ack, Writer* out);
bool DecodeHelloAck(Reader* in, HelloAck* ack);

// The head of a request; the arguments follow.
struct RequestHead {
  GUID interface_id{};
  uint16_t major = 0;
  uint16_t minor = 0;
  uint32_t opnum = 0;
};
void EncodeRequestHead(const RequestHead& head, Writer* out);
bool DecodeRequestHead(Reader* in, RequestHead* head);

// A frame as read from a socket.
struct Frame {
  FrameHeader header{};
  std::vector<uint8_t> payload;
  std::vector<int> fds;
  Frame() = default;
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  Frame(Frame&& other) noexcept;
  Frame& operator=(Frame&& other) noexcept;
  ~Frame();
  Kind kind() const { return static_cast<Kind>(header.kind); }
  Reader MakeReader() { return Reader(payload.data(), payload.size(), &fds); }
  void CloseFds();
};

// Sends one frame; `fds` are sent, not closed. RPC_S_OK, RPC_S_CALL_FAILED when the peer has
// gone, RPC_X_BAD_STUB_DATA when the payload is over the frame limit.
DWORD SendFrame(int sock,
                Kind kind,
                uint32_t call_id,
                const uint8_t* payload,
                size_t size,
                const std::vector<int>& fds = {});
// Sends one frame whose payload is the concatenation of `parts`, read where they lie (a
// request's head, its arguments and a large block of bytes go out without being joined).
struct Part {
  const uint8_t* data = nullptr;
  size_t size = 0;
};
DWORD SendFrameParts(int sock,
                     Kind kind,
                     uint32_t call_id,
                     const Part* parts,
                     size_t count,
                     const std::vector<int>& fds = {});
inline DWORD SendFrame(int sock, Kind kind, uint32_t call_id, const Writer& payload) {
  return SendFrame(sock, kind, call_id, payload.bytes().data(), payload.size(), payload.fds());
}
// Reads one frame. RPC_S_OK; RPC_S_CALL_FAILED at end of stream or on an error;
// RPC_S_PROTOCOL_ERROR or RPC_X_BAD_STUB_DATA for a bad header. The payload grows as its bytes
// arrive, so a header that lies about its length costs no memory up front.
DWORD ReadFrame(int sock, Frame* frame);

// What a reader spends on one frame from a peer it does not trust to be quick or small.
struct ReadLimits {
  int first_byte_ms = -1;         // the wait for the frame to begin; -1: no limit
  int frame_ms = -1;              // from its first byte to its last; -1: no limit
  uint32_t max_length = 0;        // payload bytes; 0: the frame limit alone
  FrameBudget* budget = nullptr;  // books the payload while it arrives
  uint32_t budget_uid = 0;
  DWORD timeout_status = RPC_S_CALL_FAILED;  // what a read whose time runs out returns
  // Asked while the read waits (every 100 ms at most): true ends it with RPC_S_CALL_CANCELLED.
  bool (*stopped)() = nullptr;
};
// As above within `limits`: `timeout_status` when a time runs out, RPC_X_BAD_STUB_DATA for
// a length over `max_length`, RPC_S_OUT_OF_RESOURCES when the budget has no room.
DWORD ReadFrame(int sock, Frame* frame, const ReadLimits& limits);

}  // namespace rpc::wire
