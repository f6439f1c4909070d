// Internal: what the files of platform/security share: the token object, the impersonation
// token of the calling thread, the pseudo-handles and the account helpers the others call.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/security/Security.h"
#include "platform/win/Handle.h"

namespace win {

constexpr uid_t kNobodyUid = 65534;
constexpr DWORD kAdministratorRid = 500;
constexpr DWORD kGuestRid = 501;

class Token : public KernelObject {
 public:
  explicit Token(Identity identity) : identity_(std::move(identity)) {}
  ObjectType Type() const override { return ObjectType::kToken; }
  Identity Get() const {
    std::lock_guard<std::mutex> guard(lock_);
    return identity_;
  }
  void SetSession(DWORD session) {
    std::lock_guard<std::mutex> guard(lock_);
    identity_.session = session;
  }

 private:
  mutable std::mutex lock_;
  Identity identity_;
};

// The impersonation token of the calling thread, if any.
extern thread_local std::shared_ptr<Token> t_thread_token;

inline HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
inline HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
inline HANDLE const kCurrentProcessToken = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4));

// A decimal DWORD without sign or spaces; nullopt for anything else.
std::optional<DWORD> ParseDword(const std::string& text);
// The token a handle names (the process token for its pseudo-handle); null with the last error.
std::shared_ptr<Token> LookupToken(HANDLE handle);
// The account part of an identity (names, group and SID); the session is the caller's to set.
Identity AccountIdentity(uid_t uid);

}  // namespace win
