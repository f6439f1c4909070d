// Frame encoding and socket I/O with descriptor passing.
#include "platform/rpc/Wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/win/Status.h"

namespace rpc::wire {
namespace {

// Writes the bytes least significant first whatever the host's byte order, so 0x01020304 goes out
// as 04 03 02 01.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetLe32(const uint8_t* p) {
  // The top byte is widened to unsigned first: p[3] promotes to int, and a value of 0x80 or more
  // shifted by 24 would not fit one.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void WriteGuid(const GUID& g, Writer* out) {
  out->U32(g.Data1);
  out->U16(g.Data2);
  out->U16(g.Data3);
  out->Put(g.Data4, 8);
}

// Reads in the order WriteGuid puts the fields, Data4 as eight raw bytes; the chain stops at the
// first short read and leaves *g partly filled.
bool ReadGuid(Reader* in, GUID* g) {
  return in->U32(&g->Data1) && in->U16(&g->Data2) && in->U16(&g->Data3) && in->Get(g->Data4, 8);
}

using Clock = std::chrono::steady_clock;

// Waits until `sock` has bytes (or has closed): RPC_S_OK; the limits' timeout status once
// `deadline` passes first, RPC_S_CALL_CANCELLED once the limits' stop flag is raised.
DWORD WaitReadable(int sock,
                   const std::optional<Clock::time_point>& deadline,
                   const ReadLimits& limits) {
  // With no deadline and no stop flag there is nothing to watch for, so the blocking recvmsg that
  // follows does the waiting itself.
  if (!deadline && !limits.stopped)
    return RPC_S_OK;
  for (;;) {
    if (limits.stopped && limits.stopped())
      return RPC_S_CALL_CANCELLED;
    // The stop flag cannot wake poll, so it is looked at again every 100 ms; without one the slice
    // is 1000 seconds and the loop simply polls again. With a flag and 250 ms left, the waits are
    // 100, 100 and 50 ms.
    int64_t slice = limits.stopped ? 100 : int64_t{1000} * 1000;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      // Checked before poll, so a deadline already reached times out even if bytes are waiting;
      // the cast truncates, so less than a millisecond left counts as none.
      if (left <= 0)
        return limits.timeout_status;
      slice = std::min<int64_t>(slice, left);
    }
    pollfd p{sock, POLLIN, 0};
    // A hangup also makes poll return a positive count, so a closed peer ends the wait here and
    // shows up in the receive.
    const int ready = poll(&p, 1, static_cast<int>(slice));
    if (ready > 0)
      return RPC_S_OK;
    if (ready < 0 && errno != EINTR)
      return RPC_S_OK;  // the receive reports the error
  }
}

// Turns a limit in milliseconds into a fixed point in time. A negative limit means no deadline,
// while 0 gives one that has already passed when it is first checked.
std::optional<Clock::time_point> After(int ms) {
  if (ms < 0)
    return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(ms);
}

// Receives exactly `size` bytes, collecting any descriptors that come with them; gives up
// when `deadline` passes first or the limits' stop flag is raised.
DWORD ReceiveExact(int sock,
                   uint8_t* data,
                   size_t size,
                   std::vector<int>* fds,
                   const std::optional<Clock::time_point>& deadline,
                   const ReadLimits& limits) {
  size_t done = 0;
  while (done < size) {
    if (const DWORD waited = WaitReadable(sock, deadline, limits); waited != RPC_S_OK)
      return waited;
    iovec iov{data + done, size - done};
    // Control buffer and msghdr are set up afresh on each pass because recvmsg overwrites the
    // lengths and flags in them.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    // Descriptors arrive already marked close-on-exec, leaving no moment in which a concurrent
    // fork and exec could inherit them.
    ssize_t n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR)
      continue;
    // Zero means the peer closed the stream. Bytes are still owed at this point, so that is a
    // failure just like a socket error.
    if (n <= 0)
      return RPC_S_CALL_FAILED;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
        continue;
      // cmsg_len counts the control header too; taking off CMSG_LEN(0) leaves the descriptor
      // bytes, so 8 bytes of data are two descriptors.
      size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
        // Stored before the checks below, so that descriptors of a rejected message are already in
        // the caller's list and get closed with its Frame.
        fds->push_back(fd);
      }
    }
    if (fds->size() > kMaxFds)
      return RPC_X_BAD_STUB_DATA;
    if (msg.msg_flags & MSG_CTRUNC)
      return RPC_X_BAD_STUB_DATA;  // more descriptors than any frame may carry
    done += static_cast<size_t>(n);
  }
  return RPC_S_OK;
}

// Sends the buffers of `iov` in order (advancing it past what went out), with the descriptors
// on the first message.
DWORD SendAllV(int sock, iovec* iov, size_t count, const std::vector<int>* fds) {
  // Descriptors must go out exactly once: a partial send has already delivered them, and attaching
  // them again would hand the peer duplicates. An interrupted send leaves this false, so the retry
  // still carries them.
  bool fds_sent = fds == nullptr || fds->empty();
  for (;;) {
    // Steps over used-up and empty buffers, which is also how the loop learns that everything has
    // gone out.
    while (count > 0 && iov->iov_len == 0) {
      ++iov;
      --count;
    }
    if (count == 0)
      return RPC_S_OK;
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    // Zeroed: the header's padding and the space after the descriptors are handed to the kernel.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)]{};
    if (!fds_sent) {
      msg.msg_control = control;
      // The control buffer has room for kMaxFds descriptors; SendFrameParts refuses longer lists
      // before they get here.
      msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds->size());
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * fds->size());
      std::memcpy(CMSG_DATA(c), fds->data(), sizeof(int) * fds->size());
    }
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that could end
    // the process.
    ssize_t n = sendmsg(sock, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return RPC_S_CALL_FAILED;
    fds_sent = true;
    // Walks the sent bytes across the buffers. With a 16-byte header and 5000 bytes of payload, n
    // = 1016 uses up the header and leaves the payload buffer 1000 bytes further on with 4000 to
    // go.
    for (size_t sent = static_cast<size_t>(n); sent > 0;) {
      const size_t step = std::min(sent, iov->iov_len);
      iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + step;
      iov->iov_len -= step;
      sent -= step;
      if (iov->iov_len == 0 && sent > 0) {
        ++iov;
        --count;
      }
    }
  }
}

DWORD SendAll(int sock, const uint8_t* data, size_t size, const std::vector<int>* fds) {
  // iovec has no const form; sendmsg only reads through the pointer.
  iovec iov{const_cast<uint8_t*>(data), size};
  return SendAllV(sock, &iov, 1, fds);
}

}  // namespace

// Fixed little-endian layout: magic at 0, version at 4, kind at 5, flags at 6, call id at 8,
// payload length at 12. DecodeHeader reads the same offsets, so the two must change together.
void EncodeHeader(const FrameHeader& h, uint8_t out[sizeof(FrameHeader)]) {
  PutLe32(out, h.magic);
  out[4] = h.version;
  out[5] = h.kind;
  out[6] = static_cast<uint8_t>(h.flags);
  out[7] = static_cast<uint8_t>(h.flags >> 8);
  PutLe32(out + 8, h.call_id);
  PutLe32(out + 12, h.length);
}

DWORD DecodeHeader(const uint8_t* data, size_t size, FrameHeader* h) {
  if (size < sizeof(FrameHeader))
    return RPC_S_PROTOCOL_ERROR;
  h->magic = GetLe32(data);
  h->version = data[4];
  h->kind = data[5];
  h->flags = static_cast<uint16_t>(data[6] | (data[7] << 8));
  h->call_id = GetLe32(data + 8);
  h->length = GetLe32(data + 12);
  // The flags carry nothing but the descriptor count, so any bit outside the mask is refused, as
  // is a count above kMaxFds.
  if (h->magic != kMagic || h->version != kVersion || h->kind < 1 ||
      h->kind > static_cast<uint8_t>(Kind::kPing) || (h->flags & ~kFlagFdCountMask) != 0 ||
      (h->flags & kFlagFdCountMask) > kMaxFds)
    return RPC_S_PROTOCOL_ERROR;
  // Bounds the announced length before ReadFrame sizes a buffer from it; the header is well formed
  // here, hence a different status.
  if (h->length > MaxFrameSize())
    return RPC_X_BAD_STUB_DATA;
  return RPC_S_OK;
}

void EncodeHello(const Hello& hello, Writer* out) {
  out->Put(hello.association.data(), hello.association.size());
  out->U32(hello.pid);
  out->U32(hello.session_id);
  out->Bool(hello.interactive);
  out->String(std::u16string_view(hello.computer));
}

// Fields come in EncodeHello's order. On false, *hello may be partly filled and must not be used.
bool DecodeHello(Reader* in, Hello* hello) {
  bool present;
  if (!in->Get(hello->association.data(), hello->association.size()) || !in->U32(&hello->pid) ||
      !in->U32(&hello->session_id) || !in->Bool(&hello->interactive) ||
      !in->String(&hello->computer, &present))
    return false;
  if (!present || hello->computer.size() > kMaxComputerName)
    return in->Fail();
  return in->Finish() == RPC_S_OK;
}

void EncodeHelloAck(const HelloAck& ack, Writer* out) {
  out->U32(ack.status);
  out->U32(ack.server_uid);
  out->U32(ack.server_pid);
}

bool DecodeHelloAck(Reader* in, HelloAck* ack) {
  return in->U32(&ack->status) && in->U32(&ack->server_uid) && in->U32(&ack->server_pid) &&
         in->Finish() == RPC_S_OK;
}

void EncodeRequestHead(const RequestHead& head, Writer* out) {
  WriteGuid(head.interface_id, out);
  out->U16(head.major);
  out->U16(head.minor);
  out->U32(head.opnum);
}

// Unlike the hello decoders this does not call Finish, so the reader stays just behind the head
// for whatever follows in the payload.
bool DecodeRequestHead(Reader* in, RequestHead* head) {
  return ReadGuid(in, &head->interface_id) && in->U16(&head->major) && in->U16(&head->minor) &&
         in->U32(&head->opnum);
}

Frame::Frame(Frame&& other) noexcept
    : header(other.header), payload(std::move(other.payload)), fds(std::move(other.fds)) {
  // A Frame owns its descriptors; emptying the source keeps its destructor from closing the ones
  // that now belong here.
  other.fds.clear();
}

Frame& Frame::operator=(Frame&& other) noexcept {
  if (this != &other) {
    // The descriptors held so far are closed first, since overwriting the list would leak them;
    // the self check keeps an assignment to itself from closing its own.
    CloseFds();
    header = other.header;
    payload = std::move(other.payload);
    fds = std::move(other.fds);
    other.fds.clear();
  }
  return *this;
}

Frame::~Frame() {
  CloseFds();
}

void Frame::CloseFds() {
  for (int fd : fds) {
    // Negative entries are skipped, so a slot set to -1 is left alone.
    if (fd >= 0)
      close(fd);
  }
  fds.clear();
}

// Sends a one-part payload. The descriptors stay open here and remain the caller's, as the kernel
// passes duplicates to the peer.
DWORD SendFrame(int sock,
                Kind kind,
                uint32_t call_id,
                const uint8_t* payload,
                size_t size,
                const std::vector<int>& fds) {
  const Part whole{payload, size};
  return SendFrameParts(sock, kind, call_id, &whole, 1, fds);
}

DWORD SendFrameParts(int sock,
                     Kind kind,
                     uint32_t call_id,
                     const Part* parts,
                     size_t count,
                     const std::vector<int>& fds) {
  constexpr size_t kMaxParts = 4;
  constexpr size_t kJoinedMax = 4096;
  size_t size = 0;
  for (size_t i = 0; i < count; ++i)
    size += parts[i].size;
  // Must come before anything is built: it keeps the part count within iov, the payload within the
  // 32-bit length field and the descriptors within the control buffer.
  if (count > kMaxParts || size > MaxFrameSize() || fds.size() > kMaxFds)
    return RPC_X_BAD_STUB_DATA;
  FrameHeader h{kMagic,
                kVersion,
                static_cast<uint8_t>(kind),
                static_cast<uint16_t>(fds.size()),
                call_id,
                static_cast<uint32_t>(size)};
  uint8_t head[sizeof(FrameHeader)];
  EncodeHeader(h, head);
  // Header and payload of a small frame go out joined in one buffer, so the peer sees them
  // together; a large one is gathered from where its parts lie.
  if (size <= kJoinedMax) {
    uint8_t joined[sizeof(FrameHeader) + kJoinedMax];
    std::memcpy(joined, head, sizeof(head));
    size_t at = sizeof(head);
    for (size_t i = 0; i < count; ++i) {
      // An empty part may have a null pointer, which memcpy must not be given even for zero bytes.
      if (parts[i].size)
        std::memcpy(joined + at, parts[i].data, parts[i].size);
      at += parts[i].size;
    }
    return SendAll(sock, joined, at, &fds);
  }
  iovec iov[kMaxParts + 1];
  iov[0] = {head, sizeof(head)};
  for (size_t i = 0; i < count; ++i)
    iov[i + 1] = {const_cast<uint8_t*>(parts[i].data), parts[i].size};
  return SendAllV(sock, iov, count + 1, &fds);
}

DWORD ReadFrame(int sock, Frame* frame) {
  return ReadFrame(sock, frame, ReadLimits{});
}

// Reads one frame into *frame, dropping what it held before. After a failure it may keep part of
// the payload and some descriptors, which its destructor or the next read closes.
DWORD ReadFrame(int sock, Frame* frame, const ReadLimits& limits) {
  frame->CloseFds();
  frame->payload.clear();
  frame->payload.shrink_to_fit();
  // The wait for a frame to begin and the time the whole frame may take are apart: a peer
  // that starts a frame must finish it, however slowly it trickles.
  if (const DWORD waited = WaitReadable(sock, After(limits.first_byte_ms), limits);
      waited != RPC_S_OK)
    return waited;
  // One fixed deadline covers header and payload together, so each arriving byte does not renew
  // the time allowed.
  const auto deadline = After(limits.frame_ms);
  uint8_t head[sizeof(FrameHeader)];
  DWORD status = ReceiveExact(sock, head, sizeof(head), &frame->fds, deadline, limits);
  if (status != RPC_S_OK)
    return status;
  status = DecodeHeader(head, sizeof(head), &frame->header);
  if (status != RPC_S_OK)
    return status;
  // A max_length of 0 adds no cap beyond the one DecodeHeader applies.
  if (limits.max_length && frame->header.length > limits.max_length)
    return RPC_X_BAD_STUB_DATA;
  // Grow in steps as bytes arrive rather than trusting the announced length at once; what
  // is held while the frame arrives is booked with the budget, if any.
  constexpr size_t kStep = 64u << 10;
  FrameBooking booking(limits.budget, limits.budget_uid);
  const size_t length = frame->header.length;
  size_t done = 0;
  while (done < length) {
    const size_t chunk = std::min(kStep, length - done);
    if (frame->payload.capacity() < done + chunk) {
      // Capacity doubles but never passes the announced length. For 200 KiB it goes 64, 128, then
      // 200 KiB (not 256), and the last 8 KiB need no further growth.
      const size_t capacity = std::min(length, std::max(done + chunk, 2 * done));
      // Booked before the memory is reserved, so a refusal by the budget stops the frame without
      // allocating.
      if (!booking.GrowTo(capacity))
        return RPC_S_OUT_OF_RESOURCES;
      frame->payload.reserve(capacity);
    }
    frame->payload.resize(done + chunk);
    status = ReceiveExact(sock, frame->payload.data() + done, chunk, &frame->fds, deadline, limits);
    if (status != RPC_S_OK)
      return status;
    done += chunk;
  }
  // Descriptors may come with any of the receives, so they can only be compared with the announced
  // count once the whole payload is in.
  if (frame->fds.size() != (frame->header.flags & kFlagFdCountMask))
    return RPC_X_BAD_STUB_DATA;
  return RPC_S_OK;
}

}  // namespace rpc::wire
