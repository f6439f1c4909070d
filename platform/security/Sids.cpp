// SIDs: the machine SID and the SIDs of uids, their text form, and the SID calls.
#include "platform/security/Security.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/security/AccountCache.h"
#include "platform/security/Descriptor.h"
#include "platform/security/Internal.h"
#include "platform/win/CodePage.h"
#include "platform/win/Memory.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"

namespace win {
namespace {

// 32-bit FNV-1a with the seed mixed into the start value; the multiplication is meant to wrap. The
// machine SID is made from these results, so any change here changes the SID of every account.
// Reading the bytes as unsigned char keeps those above 0x7F from being sign-extended.
uint32_t Fnv1a(const std::string& text, uint32_t seed) {
  uint32_t h = 2166136261u ^ seed;
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

}  // namespace

// Turns "S-1-authority-sub..." into the binary layout and leaves out untouched on failure.
// "S-1-5-32-544" has the parts 1, 5, 32 and 544, so two sub-authorities and 8 + 4 * 2 = 16 bytes.
// The revision must be 1, and a SID without sub-authorities is accepted.
bool ParseSidString(const std::string& text, std::vector<BYTE>* out) {
  if (text.size() < 4 || (text[0] != 'S' && text[0] != 's') || text[1] != '-')
    return false;
  std::vector<uint64_t> parts;
  std::string part;
  std::stringstream stream(text.substr(2));
  while (std::getline(stream, part, '-')) {
    std::optional<DWORD> value = ParseDword(part);
    if (!value)
      return false;
    parts.push_back(*value);
  }
  if (parts.size() < 2 || parts[0] != 1 || parts.size() - 2 > SID_MAX_SUB_AUTHORITIES)
    return false;
  out->assign(8 + 4 * (parts.size() - 2), 0);
  (*out)[0] = 1;
  (*out)[1] = static_cast<BYTE>(parts.size() - 2);
  // The authority is stored with its highest byte first, so authority 5 ends up in byte 7 of the
  // SID. The sub-authorities below are copied in the machine's own byte order instead.
  for (int i = 0; i < 6; ++i)
    (*out)[2 + i] = static_cast<BYTE>(parts[1] >> (8 * (5 - i)));
  for (size_t i = 2; i < parts.size(); ++i) {
    DWORD sub = static_cast<DWORD>(parts[i]);
    std::memcpy(out->data() + 8 + 4 * (i - 2), &sub, 4);
  }
  return true;
}

// SidStringForUid and UidForSidString both build on this prefix, so a SID maps back to its uid
// only while the machine id stays the same.
std::string MachineSidPrefix() {
  std::string id = internal::CachedFirstLine("/etc/machine-id");
  if (id.empty())
    id = internal::CachedFirstLine("/var/lib/dbus/machine-id");
  // The three 32-bit fields of a machine SID, from independent hashes of the id. Windows keeps
  // them below 2^31 in practice; so do we, for callers that print them signed.
  std::string prefix = "S-1-5-21";
  for (uint32_t seed : {0x5A17u, 0xC0DEu, 0xBEEFu})
    prefix += "-" + std::to_string(Fnv1a(id, seed) & 0x7FFFFFFF);
  return prefix;
}

std::string SidStringForUid(uid_t uid) {
  // Adding 1000 keeps ordinary uids clear of the two reserved RIDs: uid 500 becomes RID 1500, not
  // the administrator's 500.
  DWORD rid = uid == 0 ? kAdministratorRid : uid == kNobodyUid ? kGuestRid : uid + 1000;
  return MachineSidPrefix() + "-" + std::to_string(rid);
}

std::optional<uid_t> UidForSidString(const std::string& sid) {
  // The trailing dash makes the last machine field match as a whole; without it, a prefix ending
  // in 12 would also match a SID whose field is 123.
  std::string prefix = MachineSidPrefix() + "-";
  if (sid.size() <= prefix.size() || !win::EqualsIgnoreCase(sid.substr(0, prefix.size()), prefix))
    return std::nullopt;
  std::optional<DWORD> rid = ParseDword(sid.substr(prefix.size()));
  if (!rid)
    return std::nullopt;
  if (*rid == kAdministratorRid)
    return 0;
  if (*rid == kGuestRid)
    return kNobodyUid;
  // Other RIDs below 1000 belong to no uid, and subtracting 1000 from them would wrap around to a
  // huge one.
  if (*rid < 1000)
    return std::nullopt;
  return static_cast<uid_t>(*rid - 1000);
}

// Gives an empty string for an invalid SID. UidForSidString finds that shorter than its prefix and
// returns nothing, so the two can be chained without a check between them.
std::string SidToString(PSID sid) {
  if (!IsValidSid(sid))
    return {};
  const SID* s = static_cast<const SID*>(sid);
  uint64_t authority = 0;
  for (BYTE b : s->IdentifierAuthority.Value)
    authority = (authority << 8) | b;
  std::string text = "S-1-" + std::to_string(authority);
  const BYTE* subs = static_cast<const BYTE*>(sid) + 8;
  for (BYTE i = 0; i < s->SubAuthorityCount; ++i) {
    DWORD sub;
    // Copied with memcpy because a caller's buffer need not be aligned for a DWORD.
    std::memcpy(&sub, subs + size_t{4} * i, 4);
    text += "-" + std::to_string(sub);
  }
  return text;
}

}  // namespace win

// Takes one to eight sub-authorities; only the first count values are stored and the rest are
// ignored. The memory comes from calloc, which is why it goes back through FreeSid and not
// LocalFree.
BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority,
                              BYTE count,
                              DWORD s0,
                              DWORD s1,
                              DWORD s2,
                              DWORD s3,
                              DWORD s4,
                              DWORD s5,
                              DWORD s6,
                              DWORD s7,
                              PSID* sid) {
  if (!authority || !sid || count == 0 || count > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BYTE* out = static_cast<BYTE*>(std::calloc(1, 8 + 4 * count));
  if (!out) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  out[0] = 1;
  out[1] = count;
  std::memcpy(out + 2, authority->Value, 6);
  const DWORD subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  std::memcpy(out + 8, subs, size_t{4} * count);
  *sid = out;
  return TRUE;
}

void* FreeSid(PSID sid) {
  std::free(sid);
  return nullptr;
}

// Looks only at the revision and count bytes. It cannot tell whether the memory behind the pointer
// is as long as the count implies; that is up to the caller.
BOOL IsValidSid(PSID sid) {
  const BYTE* s = static_cast<const BYTE*>(sid);
  return s && s[0] == 1 && s[1] <= SID_MAX_SUB_AUTHORITIES;
}

// The length follows from the count byte: 8 + 4 * 2 = 16 for two sub-authorities, and 68 at the
// maximum of 15. An invalid SID gives 0.
DWORD GetLengthSid(PSID sid) {
  if (!IsValidSid(sid))
    return 0;
  return 8 + 4 * static_cast<const BYTE*>(sid)[1];
}

BOOL EqualSid(PSID a, PSID b) {
  if (!IsValidSid(a) || !IsValidSid(b)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  // Clears the last error so that a FALSE for two different SIDs can be told from a FALSE for an
  // invalid one.
  SetLastError(ERROR_SUCCESS);
  DWORD length = GetLengthSid(a);
  return length == GetLengthSid(b) && std::memcmp(a, b, length) == 0;
}

// Size is the capacity of dest in bytes; nothing is written unless the whole SID fits.
BOOL CopySid(DWORD size, PSID dest, PSID src) {
  if (!IsValidSid(src)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  if (size < GetLengthSid(src)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(dest, src, GetLengthSid(src));
  return TRUE;
}

// Returns a pointer into the SID itself, so writing through it changes the SID's length. The SID
// is not checked here.
BYTE* GetSidSubAuthorityCount(PSID sid) {
  return static_cast<BYTE*>(sid) + 1;
}

// Index 1 lies at offset 8 + 4 * 1 = 12. The index is not compared with the count, so the caller
// must keep it below that.
DWORD* GetSidSubAuthority(PSID sid, DWORD index) {
  return reinterpret_cast<DWORD*>(static_cast<BYTE*>(sid) + 8 + size_t{4} * index);
}

BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID, PSID sid, DWORD* size) {
  const char* text = nullptr;
  switch (type) {
    case WinNullSid:
      text = "S-1-0-0";
      break;
    case WinWorldSid:
      text = "S-1-1-0";
      break;
    case WinInteractiveSid:
      text = "S-1-5-4";
      break;
    case WinServiceSid:
      text = "S-1-5-6";
      break;
    case WinLocalSystemSid:
      text = "S-1-5-18";
      break;
    case WinBuiltinAdministratorsSid:
      text = "S-1-5-32-544";
      break;
    case WinBuiltinUsersSid:
      text = "S-1-5-32-545";
      break;
  }
  std::vector<BYTE> bytes;
  // The text is still null for a type the switch does not list, which makes it an invalid
  // parameter.
  if (!text || !size || !win::ParseSidString(text, &bytes)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Callers can ask for the size first: with a null sid the call fails but sets the size, 12 for
  // the world SID or 16 for the administrators. On success the size is set to the bytes written.
  if (!sid || *size < bytes.size()) {
    *size = static_cast<DWORD>(bytes.size());
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(sid, bytes.data(), bytes.size());
  *size = static_cast<DWORD>(bytes.size());
  return TRUE;
}

BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text) {
  if (!IsValidSid(sid) || !text) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  std::u16string wide = win::Utf8ToUtf16(win::SidToString(sid));
  // Sized in bytes, with one extra character for the terminator that the copy below includes.
  auto* out = static_cast<char16_t*>(LocalAlloc(LMEM_FIXED, (wide.size() + 1) * sizeof(char16_t)));
  if (!out) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  *text = out;
  return TRUE;
}

// Parses into a temporary vector first, so nothing is allocated for bad text and the output is set
// only on success.
BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid) {
  std::vector<BYTE> bytes;
  if (!text || !sid || !win::ParseSidString(win::Utf16ToUtf8(text), &bytes)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  void* out = LocalAlloc(LMEM_FIXED, bytes.size());
  if (!out) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::memcpy(out, bytes.data(), bytes.size());
  *sid = out;
  return TRUE;
}
