// Accounts: the names of uids (from the passwd cache, "uid<N>" without an entry), the computer
// name, and the account lookups.
#include "platform/security/Security.h"

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/security/AccountCache.h"
#include "platform/security/Descriptor.h"
#include "platform/security/Internal.h"
#include "platform/win/CodePage.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"

namespace win {
namespace {

// Maps uids to account names and back, and builds the Windows-style name, SID and computer-name
// calls on those mappings. The helpers work in UTF-8; the calls at the end convert to UTF-16 and
// report failure through FALSE and the last error. Output buffers follow one rule: the caller
// passes the capacity, and a buffer that is too small gets the needed size back, so the call can
// be repeated.
std::string PasswdName(uid_t uid, gid_t* gid) {
  std::optional<internal::PasswdEntry> entry = internal::CachedPasswdByUid(uid);
  // Without an entry the group is taken to have the same number as the uid.
  if (gid)
    *gid = entry ? entry->gid : static_cast<gid_t>(uid);
  // An empty name tells the callers that the uid has no entry.
  return entry ? entry->name : std::string();
}

constexpr char kUnlistedPrefix[] = "uid";

// Sizes count UTF-16 units. On failure the size includes the terminator, on success it does not:
// "HOST" reports 5 when it does not fit and 4 when copied.
bool CopyOut(const std::u16string& text, LPWSTR buffer, DWORD* size) {
  DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  std::memcpy(buffer, text.c_str(), needed * sizeof(char16_t));
  *size = needed - 1;
  return true;
}

// Well-known SIDs that LookupAccountSidW names.
struct WellKnown {
  const char* sid;
  const char* domain;
  const char* name;
  SID_NAME_USE use;
};
// LookupAccountSidW searches this table before it tries to map a SID to a uid.
constexpr WellKnown kWellKnown[] = {
    {"S-1-1-0", "", "Everyone", SidTypeWellKnownGroup},
    {"S-1-5-4", "NT AUTHORITY", "INTERACTIVE", SidTypeWellKnownGroup},
    {"S-1-5-6", "NT AUTHORITY", "SERVICE", SidTypeWellKnownGroup},
    {"S-1-5-18", "NT AUTHORITY", "SYSTEM", SidTypeWellKnownGroup},
    {"S-1-5-32-544", "BUILTIN", "Administrators", SidTypeAlias},
    {"S-1-5-32-545", "BUILTIN", "Users", SidTypeAlias},
};

}  // namespace

// Ten digits are enough for 4294967295, and even 9999999999 fits the 64-bit sum, so the range
// check at the end sees the true value. Leading zeros are accepted: "007" gives 7.
std::optional<DWORD> ParseDword(const std::string& text) {
  if (text.empty() || text.size() > 10)
    return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 0xFFFFFFFFu)
    return std::nullopt;
  return static_cast<DWORD>(value);
}

std::string AccountNameOfUid(uid_t uid) {
  std::string name = PasswdName(uid, nullptr);
  return name.empty() ? kUnlistedPrefix + std::to_string(uid) : name;
}

std::string HeldByAccountText(const std::string& object, uid_t holder) {
  return object + " is held by the account " + AccountNameOfUid(holder);
}

// Renames the entry within its own directory, for process 812 to path + ".foreign-812-0", then
// "-1" and so on up to 100 tries. On failure errno tells the reason.
bool SetAsideForeignEntry(const std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string aside =
        path + ".foreign-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    // RENAME_NOREPLACE makes the check and the rename one step, so an entry set aside earlier is
    // not overwritten.
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
      return true;
    // Only a taken name is worth another try; any other error would meet the next name too.
    if (errno != EEXIST)
      return false;
  }
  errno = EEXIST;
  return false;
}

// The reverse of AccountNameOfUid. A passwd account wins even if its name looks like "uid5"; only
// then is the numbered form tried.
std::optional<uid_t> UidOfAccountName(const std::string& name) {
  if (std::optional<uid_t> uid = internal::CachedPasswdUidByName(name))
    return uid;
  if (name.rfind(kUnlistedPrefix, 0) != 0)
    return std::nullopt;
  // sizeof counts the terminator, so 3 characters are cut: "uid70001" leaves "70001".
  std::string digits = name.substr(sizeof kUnlistedPrefix - 1);
  // One spelling per uid ("uid07" is not uid 7), and only for a uid that has no passwd name.
  if (digits.size() > 1 && digits[0] == '0')
    return std::nullopt;
  std::optional<DWORD> value = ParseDword(digits);
  // 4294967295 is uid_t -1, which system calls use for "no uid". A uid with a passwd name is
  // reachable by that name alone.
  if (!value || *value == static_cast<DWORD>(-1) || !PasswdName(*value, nullptr).empty())
    return std::nullopt;
  return static_cast<uid_t>(*value);
}

// The account part of an identity (names, group and SID); the session is the caller's to set.
Identity AccountIdentity(uid_t uid) {
  Identity identity;
  identity.uid = uid;
  // Called for the group only; the name comes from AccountNameOfUid, which also covers unlisted
  // uids.
  PasswdName(uid, &identity.gid);
  identity.user = AccountNameOfUid(uid);
  identity.account = ComputerName() + "\\" + identity.user;
  identity.sid = SidStringForUid(uid);
  return identity;
}

std::string ComputerName() {
  return ComputerNameOfRoot(MachineRoot());
}

// A name from the root's file is returned as written. Only the host name used in its place is cut
// at the first dot, put in capitals and limited in length: "node7.lan" becomes "NODE7".
std::string ComputerNameOfRoot(const std::string& root) {
  if (!root.empty()) {
    std::string name = internal::CachedFirstLine(root + "/computer-name");
    if (!name.empty())
      return name;
  }
  // The last byte stays zero, because gethostname need not terminate a name it cuts short.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || !host[0])
    std::strcpy(host, "LOCALHOST");
  std::string name = host;
  if (size_t dot = name.find('.'); dot != std::string::npos)
    name.resize(dot);
  for (char& c : name)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name.size() > MAX_COMPUTERNAME_LENGTH)
    name.resize(MAX_COMPUTERNAME_LENGTH);
  return name;
}

}  // namespace win

using win::Identity;

// The system name in the first parameter is ignored. Both size pointers are required, even for a
// call that only asks for the sizes.
BOOL LookupAccountSidW(LPCWSTR,
                       PSID sid,
                       LPWSTR name,
                       DWORD* name_size,
                       LPWSTR domain,
                       DWORD* domain_size,
                       SID_NAME_USE* use) {
  if (!IsValidSid(sid) || !name_size || !domain_size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string text = win::SidToString(sid);
  std::string account_name, domain_name;
  SID_NAME_USE kind = SidTypeUser;
  bool found = false;
  for (const win::WellKnown& known : win::kWellKnown) {
    if (text == known.sid) {
      account_name = known.name;
      domain_name = known.domain;
      kind = known.use;
      found = true;
    }
  }
  // Any other SID must belong to a uid, and its domain is then this computer.
  if (!found) {
    std::optional<uid_t> uid = win::UidForSidString(text);
    if (!uid) {
      SetLastError(ERROR_NONE_MAPPED);
      return FALSE;
    }
    account_name = win::AccountNameOfUid(*uid);
    domain_name = win::ComputerName();
  }
  std::u16string wide_name = win::Utf8ToUtf16(account_name);
  std::u16string wide_domain = win::Utf8ToUtf16(domain_name);
  // Both buffers are checked before either is written, and both needed sizes are reported, so one
  // retry is enough.
  if (!name || !domain || *name_size < wide_name.size() + 1 ||
      *domain_size < wide_domain.size() + 1) {
    *name_size = static_cast<DWORD>(wide_name.size() + 1);
    *domain_size = static_cast<DWORD>(wide_domain.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Neither copy can fail after the check above; they leave the sizes without the terminator.
  win::CopyOut(wide_name, name, name_size);
  win::CopyOut(wide_domain, domain, domain_size);
  if (use)
    *use = kind;
  return TRUE;
}

// Resolves uid accounts only; kWellKnown is not consulted, so the kind is always SidTypeUser.
BOOL LookupAccountNameW(LPCWSTR,
                        LPCWSTR account,
                        PSID sid,
                        DWORD* sid_size,
                        LPWSTR domain,
                        DWORD* domain_size,
                        SID_NAME_USE* use) {
  if (!account || !sid_size || !domain_size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string name = win::Utf16ToUtf8(account);
  std::string computer = win::ComputerName();
  if (size_t slash = name.find('\\'); slash != std::string::npos) {
    if (!win::EqualsIgnoreCase(name.substr(0, slash), computer)) {
      SetLastError(ERROR_NONE_MAPPED);
      return FALSE;
    }
    name = name.substr(slash + 1);
  }
  std::optional<uid_t> uid = win::UidOfAccountName(name);
  if (!uid) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  std::vector<BYTE> bytes;
  win::ParseSidString(win::SidStringForUid(*uid), &bytes);
  std::u16string wide_domain = win::Utf8ToUtf16(computer);
  // The SID size counts bytes, the domain size UTF-16 units with the terminator.
  if (!sid || !domain || *sid_size < bytes.size() || *domain_size < wide_domain.size() + 1) {
    *sid_size = static_cast<DWORD>(bytes.size());
    *domain_size = static_cast<DWORD>(wide_domain.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(sid, bytes.data(), bytes.size());
  *sid_size = static_cast<DWORD>(bytes.size());
  win::CopyOut(wide_domain, domain, domain_size);
  if (use)
    *use = SidTypeUser;
  return TRUE;
}

// Names the account the calling thread acts as, so an impersonating thread gets its token's user.
BOOL GetUserNameW(LPWSTR buffer, DWORD* size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // GetUserName counts the terminator in the size it returns.
  std::u16string name = win::Utf8ToUtf16(win::CurrentIdentity().user);
  // CopyOut has already set the needed size and the last error.
  if (!win::CopyOut(name, buffer, size))
    return FALSE;
  *size += 1;
  return TRUE;
}

BOOL GetComputerNameW(LPWSTR buffer, DWORD* size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // CopyOut's needed size is kept, but its last error is replaced by the one this call reports.
  if (!win::CopyOut(win::Utf8ToUtf16(win::ComputerName()), buffer, size)) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  // Unlike GetUserNameW, the returned size leaves out the terminator.
  return TRUE;
}
