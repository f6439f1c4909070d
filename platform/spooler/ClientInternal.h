// What the client's other files need of the winspool stubs. Internal to platform/spooler.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rpc/Runtime.h"
#include "platform/spooler/ClientPack.h"
#include "platform/spooler/Procedures.h"
#include "platform/spooler/Protocol.h"
#include "platform/spooler/WinSpool.h"

namespace spooler {

extern const RPC_CLIENT_INTERFACE kClient;
constexpr uint32_t kHandleMagic = 0x50524E54;

struct PrinterHandle {
  uint32_t magic = kHandleMagic;
  rpc::ClientContext* context = nullptr;
  std::u16string name;
  // The device mode jobs started through this handle carry (OpenPrinter's or ResetPrinter's
  // defaults); empty for the printer's own.
  std::vector<uint8_t> devmode;
  uint32_t pages = 0;
  bool in_doc = false;
};

std::u16string Text(LPCWSTR s);
// A binding to the local spooler, or to computer `server` over the network folder.
RPC_BINDING_HANDLE Bind(const std::u16string& server);
// The server part of "\\S\P" or "\\S"; empty for a local name.
std::u16string ServerOf(LPCWSTR name);
// The handle's record; null, with ERROR_INVALID_HANDLE, for anything else.
PrinterHandle* FromHandle(HANDLE h);
// A copy of a caller's device mode; empty when there is none or it is malformed.
std::vector<uint8_t> DevModeBytes(const void* devmode);

// One call: sends `args`, checks the transport and the spooler's status word, and leaves the
// reply's reader positioned after it. Sets the last error and returns false on failure.
class Call {
 public:
  Call(RPC_BINDING_HANDLE binding, uint32_t op, const rpc::Writer& args, bool own = false)
      : Call(binding, op, args, nullptr, 0, own) {}
  // `tail` follows `args` in the request without being copied (the bytes of a block whose
  // length `args` ends with).
  Call(RPC_BINDING_HANDLE binding,
       uint32_t op,
       const rpc::Writer& args,
       const void* tail,
       size_t tail_size,
       bool own = false)
      : binding_(binding), own_(own) {
    if (!binding) {
      status_ = RPC_S_SERVER_UNAVAILABLE;
      return;
    }
    status_ = rpc::Call(binding, &kClient, op, args, tail, tail_size, &reply_);
    if (status_ == RPC_S_OK) {
      reader_ = std::make_unique<rpc::Reader>(reply_.MakeReader());
      if (!reader_->U32(&status_))
        status_ = RPC_X_BAD_STUB_DATA;
    }
  }
  Call(RPC_BINDING_HANDLE binding, const proc::Message& request, bool own = false)
      : Call(binding, request.op, request.args, own) {}
  ~Call() {
    if (own_ && binding_)
      RpcBindingFree(&binding_);
  }
  bool ok() {
    if (status_ != ERROR_SUCCESS)
      SetLastError(status_);
    return status_ == ERROR_SUCCESS;
  }
  DWORD status() const { return status_; }
  rpc::Reader& in() { return *reader_; }
  bool Done() {
    if (reader_->Finish() != RPC_S_OK) {
      status_ = RPC_X_BAD_STUB_DATA;
      SetLastError(status_);
      return false;
    }
    return true;
  }

 private:
  RPC_BINDING_HANDLE binding_;
  bool own_;
  rpc::Reply reply_;
  std::unique_ptr<rpc::Reader> reader_;
  DWORD status_ = ERROR_SUCCESS;
};

// A call of `Proc` on a printer handle's connection; the handle's context goes first in the
// request, `args` after it.
template <class Proc, class... Args>
Call CallOnHandle(const PrinterHandle& h, const Args&... args) {
  return Call(rpc::ContextBinding(h.context),
              proc::Request<Proc>(rpc::ContextIdOf(h.context), args...));
}

// A call of `Proc` to the spooler of the computer that `server` names (this one when it is
// null or local), over a binding of its own.
template <class Proc, class... Args>
Call CallServer(LPCWSTR server, const Args&... args) {
  return Call(Bind(ServerOf(server)), proc::Request<Proc>(args...), true);
}

// False, with ERROR_INVALID_LEVEL, when the call does not offer `level`.
template <class Levels>
bool CheckLevel(DWORD level) {
  if (Levels::Known(level))
    return true;
  SetLastError(ERROR_INVALID_LEVEL);
  return false;
}

// The Enum* calls' answer: reads the reply's list and packs it at `level` into the caller's
// buffer. False with the last error set.
template <class Levels, class Rec>
BOOL PackReplyList(Call& call,
                   DWORD level,
                   LPBYTE buffer,
                   DWORD cb,
                   LPDWORD needed,
                   LPDWORD returned) {
  std::vector<Rec> list;
  if (!call.ok() || !GetList(call.in(), &list) || !call.Done())
    return FALSE;
  return Levels::Pack(level, list, buffer, cb, needed, returned);
}

// The Get* calls' answer: reads the reply's one record and packs it at `level`.
template <class Levels, class Rec>
BOOL PackReplyOne(Call& call, DWORD level, LPBYTE buffer, DWORD cb, LPDWORD needed) {
  Rec rec;
  if (!call.ok() || !Get(call.in(), &rec) || !call.Done())
    return FALSE;
  return Levels::PackOne(level, rec, buffer, cb, needed);
}

// A Get* call on a printer handle: checks the handle and the level, sends `Proc` with `args`
// after the handle's context, and packs the one record it answers at `level`.
template <class Proc, class Levels, class Rec, class... Args>
BOOL GetOnHandle(HANDLE printer,
                 DWORD level,
                 LPBYTE buffer,
                 DWORD cb,
                 LPDWORD needed,
                 const Args&... args) {
  PrinterHandle* h = FromHandle(printer);
  if (!h || !CheckLevel<Levels>(level))
    return FALSE;
  Call call = CallOnHandle<Proc>(*h, args...);
  return PackReplyOne<Levels, Rec>(call, level, buffer, cb, needed);
}

// An Enum* call to the spooler that `server` names: checks the level, sends `Proc` with `args`
// and packs the list it answers at `level`.
template <class Proc, class Levels, class Rec, class... Args>
BOOL EnumOnServer(LPCWSTR server,
                  DWORD level,
                  LPBYTE buffer,
                  DWORD cb,
                  LPDWORD needed,
                  LPDWORD returned,
                  const Args&... args) {
  if (!CheckLevel<Levels>(level))
    return FALSE;
  Call call = CallServer<Proc>(server, args...);
  return PackReplyList<Levels, Rec>(call, level, buffer, cb, needed, returned);
}

// The name a printer handle was opened with; false (ERROR_INVALID_HANDLE) for a bad handle.
bool PrinterName(HANDLE printer, std::u16string* name);

// The printer's changes after `after`, waiting up to `timeout_ms` for one; `sequence`
// receives the spooler's latest change number. False with the last error set.
bool WaitForChanges(HANDLE printer,
                    uint32_t after,
                    uint32_t timeout_ms,
                    uint32_t* sequence,
                    std::vector<ChangeRecord>* changes);

// One call to this computer's spooler: `read` decodes what follows the status word. False with
// the last error set when the call, the spooler or the decoding fails.
bool CallLocalSpooler(uint32_t op,
                      const rpc::Writer& args,
                      const std::function<bool(rpc::Reader&)>& read);

}  // namespace spooler
