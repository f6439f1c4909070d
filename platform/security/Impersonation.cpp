// Impersonation: the token a thread acts with in place of its process's.
#include "platform/security/Security.h"

#include <unistd.h>

#include <memory>

#include "platform/security/Internal.h"
#include "platform/win/Status.h"

namespace win {

// Keeps the identity each thread acts with. The calls below set or clear this pointer for the
// calling thread only; while it is empty, CurrentIdentity falls back to the effective uid.
thread_local std::shared_ptr<Token> t_thread_token;

Identity CurrentIdentity() {
  if (t_thread_token)
    return t_thread_token->Get();
  return IdentityForUid(geteuid());
}

}  // namespace win

BOOL ImpersonateSelf(SECURITY_IMPERSONATION_LEVEL) {
  win::t_thread_token = std::make_shared<win::Token>(win::IdentityForUid(geteuid()));
  return TRUE;
}

BOOL ImpersonateLoggedOnUser(HANDLE token) {
  std::shared_ptr<win::Token> object = win::LookupToken(token);
  if (!object)
    return FALSE;
  // The thread gets its own token with a copy of the identity, so a later SetSession on the
  // handle's token does not reach it.
  win::t_thread_token = std::make_shared<win::Token>(object->Get());
  return TRUE;
}

BOOL SetThreadToken(PHANDLE thread, HANDLE token) {
  // The pointer is thread-local, so only the calling thread can be served.
  if (thread && *thread != win::kCurrentThread) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // A null token ends the impersonation, as RevertToSelf does.
  if (!token) {
    win::t_thread_token.reset();
    return TRUE;
  }
  return ImpersonateLoggedOnUser(token);
}

BOOL RevertToSelf() {
  win::t_thread_token.reset();
  return TRUE;
}
