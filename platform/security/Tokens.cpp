// Tokens: identities of uids and processes, token handles and what they tell.
#include "platform/security/Security.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/security/Descriptor.h"
#include "platform/security/Internal.h"
#include "platform/win/Handle.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"

namespace win {
namespace {

// The group SIDs a token holds besides its user SID.
std::vector<std::string> GroupSids(const Identity& identity) {
  std::vector<std::string> groups = {"S-1-1-0", "S-1-5-32-545"};
  if (identity.interactive)
    groups.emplace_back("S-1-5-4");
  if (identity.session == kNoSession)
    groups.emplace_back("S-1-5-6");
  if (identity.uid == 0) {
    groups.emplace_back("S-1-5-18");
    groups.emplace_back("S-1-5-32-544");
  }
  return groups;
}

// The pid behind a process handle: our own for the pseudo-handle, else from the pidfd.
std::optional<pid_t> ProcessHandlePid(HANDLE process) {
  if (process == kCurrentProcess)
    return getpid();
  std::shared_ptr<KernelObject> object = LookupHandle(process);
  if (!object)
    return std::nullopt;
  if (object->Type() != ObjectType::kProcess || object->NativeFd() < 0) {
    SetInvalidHandleError();
    return std::nullopt;
  }
  std::ifstream in("/proc/self/fdinfo/" + std::to_string(object->NativeFd()));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pid:", 0) == 0)
      return static_cast<pid_t>(std::atoi(line.c_str() + 4));
  }
  SetInvalidHandleError();
  return std::nullopt;
}

// The effective uid of a process. /proc/<pid> belongs to it, except that a process that may
// not be dumped shows as root's; only then is the status file read.
std::optional<uid_t> ProcessUid(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0)
    return std::nullopt;
  if (st.st_uid != 0)
    return st.st_uid;
  std::ifstream in(dir + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) == 0) {
      std::istringstream fields(line.substr(4));
      unsigned real = 0, effective = 0;
      fields >> real >> effective;
      return static_cast<uid_t>(effective);
    }
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<Token> LookupToken(HANDLE handle) {
  if (handle == kCurrentProcessToken)
    return std::make_shared<Token>(IdentityForUid(geteuid()));
  return LookupHandleAs<Token>(handle, ObjectType::kToken);
}

Identity IdentityForUid(uid_t uid) {
  Identity identity = AccountIdentity(uid);
  identity.session = CurrentSessionId();
  identity.interactive = IsInteractiveSession();
  return identity;
}

std::optional<Identity> TokenIdentity(HANDLE token) {
  std::shared_ptr<Token> object = LookupToken(token);
  if (!object)
    return std::nullopt;
  return object->Get();
}

HANDLE CreateTokenForIdentity(const Identity& identity) {
  return InsertHandle(std::make_shared<Token>(identity), TOKEN_ALL_ACCESS);
}

}  // namespace win

using win::Identity;

HANDLE GetCurrentProcessToken() {
  return win::kCurrentProcessToken;
}

BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
  if (!token) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::optional<pid_t> pid = win::ProcessHandlePid(process);
  if (!pid)
    return FALSE;
  std::optional<uid_t> uid = *pid == getpid() ? geteuid() : win::ProcessUid(*pid);
  if (!uid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Another user's process token is open to root only.
  if (*uid != geteuid() && geteuid() != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  Identity identity;
  if (*pid != getpid()) {
    identity = win::AccountIdentity(*uid);
    DWORD session = win::kNoSession;
    ProcessIdToSessionId(static_cast<DWORD>(*pid), &session);
    // The process's own flag decides, as its own token says: a service's child in session 0
    // is not interactive.
    DWORD environ_session = win::kNoSession;
    bool interactive = false;
    win::ProcessSession(*pid, &environ_session, &interactive);
    identity.session = session;
    identity.interactive = interactive && session != win::kNoSession;
  } else {
    identity = win::IdentityForUid(*uid);
  }
  *token = win::InsertHandle(std::make_shared<win::Token>(identity), access);
  return *token != nullptr;
}

BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL, PHANDLE token) {
  if (!token || thread != win::kCurrentThread) {
    SetLastError(thread != win::kCurrentThread ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!win::t_thread_token) {
    SetLastError(ERROR_NO_TOKEN);
    return FALSE;
  }
  *token = win::InsertHandle(win::t_thread_token, access);
  return *token != nullptr;
}

BOOL GetTokenInformation(HANDLE token,
                         TOKEN_INFORMATION_CLASS cls,
                         LPVOID info,
                         DWORD size,
                         DWORD* needed) {
  std::shared_ptr<win::Token> object = win::LookupToken(token);
  if (!object)
    return FALSE;
  if (!needed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Identity identity = object->Get();
  std::vector<BYTE> out;
  auto append_sid_block = [&](const std::vector<std::string>& sids, bool groups) {
    // Header (TOKEN_USER or TOKEN_GROUPS), then the SIDs; pointers are fixed up after copying.
    size_t header =
        groups ? sizeof(DWORD) * 2 + sizeof(SID_AND_ATTRIBUTES) * sids.size() : sizeof(TOKEN_USER);
    out.assign(header, 0);
    std::vector<size_t> offsets;
    for (const std::string& text : sids) {
      std::vector<BYTE> bytes;
      win::ParseSidString(text, &bytes);
      offsets.push_back(out.size());
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return offsets;
  };
  std::vector<size_t> offsets;
  std::vector<std::string> groups;
  switch (cls) {
    case TokenUser:
    case TokenOwner:
      offsets = append_sid_block({identity.sid}, false);
      break;
    case TokenGroups:
      groups = win::GroupSids(identity);
      offsets = append_sid_block(groups, true);
      break;
    case TokenSessionId:
      out.resize(sizeof(DWORD));
      std::memcpy(out.data(), &identity.session, sizeof(DWORD));
      break;
    case TokenType: {
      DWORD type = TokenPrimary;
      out.resize(sizeof(DWORD));
      std::memcpy(out.data(), &type, sizeof(DWORD));
      break;
    }
    default:
      // No integrity levels and no logon origins here: callers fall back as documented.
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  *needed = static_cast<DWORD>(out.size());
  if (!info || size < out.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  BYTE* base = static_cast<BYTE*>(info);
  std::memcpy(base, out.data(), out.size());
  if (cls == TokenUser || cls == TokenOwner) {
    auto* user = reinterpret_cast<TOKEN_USER*>(base);
    user->User.Sid = base + offsets[0];
    user->User.Attributes = 0;
  } else if (cls == TokenGroups) {
    auto* list = reinterpret_cast<TOKEN_GROUPS*>(base);
    list->GroupCount = static_cast<DWORD>(offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i) {
      list->Groups[i].Sid = base + offsets[i];
      list->Groups[i].Attributes = SE_GROUP_ENABLED;
    }
  }
  return TRUE;
}

BOOL SetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS cls, LPVOID info, DWORD size) {
  std::shared_ptr<win::Token> object = win::LookupToken(token);
  if (!object)
    return FALSE;
  if (cls != TokenSessionId || !info || size < sizeof(DWORD)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (geteuid() != 0) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
  }
  DWORD session;
  std::memcpy(&session, info, sizeof session);
  object->SetSession(session);
  return TRUE;
}

BOOL DuplicateTokenEx(HANDLE token,
                      DWORD access,
                      LPSECURITY_ATTRIBUTES,
                      SECURITY_IMPERSONATION_LEVEL,
                      TOKEN_TYPE,
                      PHANDLE out) {
  std::shared_ptr<win::Token> object = win::LookupToken(token);
  if (!object)
    return FALSE;
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *out = win::InsertHandle(std::make_shared<win::Token>(object->Get()),
                           access == 0 || access == MAXIMUM_ALLOWED ? TOKEN_ALL_ACCESS : access);
  return *out != nullptr;
}

BOOL DuplicateToken(HANDLE token, SECURITY_IMPERSONATION_LEVEL level, PHANDLE out) {
  return DuplicateTokenEx(token, TOKEN_ALL_ACCESS, nullptr, level, TokenImpersonation, out);
}

BOOL IsTokenRestricted(HANDLE) {
  SetLastError(ERROR_SUCCESS);
  return FALSE;
}

BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* is_member) {
  if (!IsValidSid(sid) || !is_member) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Identity identity;
  if (token) {
    std::shared_ptr<win::Token> object = win::LookupToken(token);
    if (!object)
      return FALSE;
    identity = object->Get();
  } else {
    identity = win::CurrentIdentity();
  }
  std::string text = win::SidToString(sid);
  *is_member = win::EqualsIgnoreCase(text, identity.sid);
  for (const std::string& group : win::GroupSids(identity))
    *is_member = *is_member || text == group;
  return TRUE;
}

BOOL LogonUserW(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, DWORD, PHANDLE token) {
  if (token)
    *token = nullptr;
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

LONG LsaAddAccountRights(HANDLE, PSID, void*, ULONG) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return static_cast<LONG>(0xC00000BB);  // STATUS_NOT_SUPPORTED
}

DWORD NetLocalGroupAddMembers(LPCWSTR, LPCWSTR, DWORD, BYTE*, DWORD) {
  return ERROR_NOT_SUPPORTED;
}
