// Security descriptors and ACLs: building them, reading their SDDL form, and the object
// security calls.
#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/security/Descriptor.h"
#include "platform/security/Security.h"
#include "platform/win/CodePage.h"
#include "platform/win/Memory.h"
#include "platform/win/Status.h"

namespace win {

// Turns a descriptor into uids by way of text: each SID goes through SidToString and
// UidForSidString, so only SIDs under this machine's prefix yield a uid. The info is reset first,
// and a failure part way through the DACL can leave the entries read so far in it, so use it only
// when the result is true.
bool ReadDescriptor(PSECURITY_DESCRIPTOR sd, DescriptorInfo* info) {
  *info = {};
  const Descriptor* d = static_cast<const Descriptor*>(sd);
  if (!d || d->magic != kDescriptorMagic) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  // The owner is optional. A valid owner SID that is no local account, such as S-1-5-18, leaves
  // info->owner empty and the call still succeeds, while a malformed SID fails it.
  if (d->owner) {
    if (!IsValidSid(d->owner)) {
      SetLastError(ERROR_INVALID_SECURITY_DESCR);
      return false;
    }
    info->owner = UidForSidString(SidToString(d->owner));
  }
  // The flag and the pointer must both be set. A DACL marked present but null adds no uid, exactly
  // like an absent one.
  if ((d->flags & kDaclPresent) && d->dacl) {
    bool ok = ForEachAce(d->dacl, [&](DWORD, PSID sid) {
      // Entries for groups and well-known SIDs have no uid here and are passed over. An entry for
      // S-1-1-0 therefore adds nothing to the allowed list; it does not stand for all accounts.
      if (std::optional<uid_t> uid = UidForSidString(SidToString(sid)))
        info->allowed.push_back(*uid);
    });
    if (!ok) {
      SetLastError(ERROR_INVALID_SECURITY_DESCR);
      return false;
    }
  }
  return true;
}

}  // namespace win

// Prepares a caller's buffer, which must have room for a whole win::Descriptor. The magic set here
// is what the setters and ReadDescriptor check, so this call has to come before them; calling it
// again drops the owner and DACL set earlier.
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR sd, DWORD revision) {
  if (!sd || revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memset(sd, 0, sizeof(win::Descriptor));
  static_cast<win::Descriptor*>(sd)->magic = win::kDescriptorMagic;
  return TRUE;
}

// Stores the pointer, not a copy, so the SID must stay alive and unchanged as long as the
// descriptor is in use. A null owner is accepted and removes the one set before.
BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR sd, PSID owner, BOOL) {
  auto* d = static_cast<win::Descriptor*>(sd);
  if (!d || d->magic != win::kDescriptorMagic || (owner && !IsValidSid(owner))) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  d->owner = owner;
  return TRUE;
}

// Keeps only a pointer to the ACL, which must outlive the descriptor. When present is false the
// dacl argument is ignored and any earlier ACL is detached.
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR sd, BOOL present, PACL dacl, BOOL) {
  auto* d = static_cast<win::Descriptor*>(sd);
  if (!d || d->magic != win::kDescriptorMagic) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  d->flags = present ? win::kDaclPresent : 0;
  d->dacl = present ? dacl : nullptr;
  return TRUE;
}

// Size is the whole buffer, header included, and all of it is cleared. AclSize is a 16-bit field,
// hence the upper limit of 0xFFFF.
BOOL InitializeAcl(PACL acl, DWORD size, DWORD revision) {
  if (!acl || size < sizeof(ACL) || size > 0xFFFF || revision < 2 || revision > 4) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memset(acl, 0, size);
  acl->AclRevision = static_cast<BYTE>(revision);
  // Rounds down to a multiple of four, so the ACL never claims bytes beyond the buffer: a size of
  // 30 gives 28 usable bytes.
  acl->AclSize = static_cast<WORD>(size & ~3u);
  return TRUE;
}

// Appends one entry behind the existing ones. The ACL header holds the total size and the entry
// count but not the fill level, so the free offset is found by walking the entries on each call.
BOOL AddAccessAllowedAce(PACL acl, DWORD, DWORD mask, PSID sid) {
  if (!acl || !IsValidSid(sid)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t used = sizeof(ACL);
  if (!win::ForEachAce(acl, [&](DWORD, PSID entry) { used += 8 + GetLengthSid(entry); })) {
    SetLastError(ERROR_INVALID_ACL);
    return FALSE;
  }
  // An entry takes 4 bytes of header, 4 of mask and then the SID, which starts in place of
  // SidStart. For S-1-1-0, a 12-byte SID, that is 20 bytes; in an empty ACL it occupies offsets 8
  // to 27 and needs an AclSize of at least 28.
  size_t ace_size = 8 + GetLengthSid(sid);
  if (used + ace_size > acl->AclSize) {
    SetLastError(ERROR_ALLOTTED_SPACE_EXCEEDED);
    return FALSE;
  }
  ACCESS_ALLOWED_ACE* ace = win::AceAt(acl, used);
  ace->Header = {ACCESS_ALLOWED_ACE_TYPE, 0, static_cast<WORD>(ace_size)};
  ace->Mask = mask;
  std::memcpy(&ace->SidStart, sid, GetLengthSid(sid));
  // The count goes up only once the entry is complete, as the next walk relies on it to find the
  // entries.
  ++acl->AceCount;
  return TRUE;
}

// Builds a new ACL from the entries of old_acl with the changes applied in order. The old ACL is
// only read, and new_acl is written only on success. Errors come back as the return value.
DWORD SetEntriesInAclW(ULONG count, EXPLICIT_ACCESS_W* entries, PACL old_acl, PACL* new_acl) {
  if (!new_acl || (count && !entries))
    return ERROR_INVALID_PARAMETER;
  std::vector<std::pair<DWORD, std::vector<BYTE>>> aces;
  if (old_acl) {
    bool ok = win::ForEachAce(old_acl, [&](DWORD mask, PSID sid) {
      const BYTE* bytes = static_cast<const BYTE*>(sid);
      // The SID bytes are copied, so the working list does not depend on the old ACL's memory and
      // can be compared byte by byte below.
      aces.emplace_back(mask, std::vector<BYTE>(bytes, bytes + GetLengthSid(sid)));
    });
    if (!ok)
      return ERROR_INVALID_ACL;
  }
  for (ULONG i = 0; i < count; ++i) {
    const EXPLICIT_ACCESS_W& entry = entries[i];
    if (entry.Trustee.TrusteeForm != TRUSTEE_IS_SID)
      return ERROR_NOT_SUPPORTED;
    PSID sid = entry.Trustee.ptstrName;
    if (!IsValidSid(sid))
      return ERROR_INVALID_SID;
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    std::vector<BYTE> key(bytes, bytes + GetLengthSid(sid));
    // SET replaces all entries of the SID with one new entry, REVOKE removes them and adds none,
    // and GRANT adds an entry beside those already there. With masks 1 and 2 held for a SID, SET
    // of 4 leaves only 4, while GRANT of 4 leaves 1, 2 and 4 as separate entries.
    if (entry.grfAccessMode == SET_ACCESS || entry.grfAccessMode == REVOKE_ACCESS) {
      std::erase_if(aces, [&](const auto& ace) { return ace.second == key; });
    }
    if (entry.grfAccessMode == SET_ACCESS || entry.grfAccessMode == GRANT_ACCESS)
      aces.emplace_back(entry.grfAccessPermissions, std::move(key));
    else if (entry.grfAccessMode == DENY_ACCESS)
      return ERROR_NOT_SUPPORTED;  // allow entries only
  }
  size_t size = sizeof(ACL);
  for (const auto& ace : aces)
    size += 8 + ace.second.size();
  // 0xFFFC is the largest multiple of four that fits the 16-bit AclSize. SID lengths are multiples
  // of four, so the size computed here passes through InitializeAcl without being rounded.
  if (size > 0xFFFC)
    return ERROR_INVALID_PARAMETER;
  auto* acl = static_cast<PACL>(LocalAlloc(LMEM_FIXED, size));
  if (!acl)
    return ERROR_NOT_ENOUGH_MEMORY;
  InitializeAcl(acl, static_cast<DWORD>(size), ACL_REVISION);
  // The block was sized for exactly these entries and their SIDs were checked above, so the
  // additions have the room they need.
  for (auto& ace : aces)
    AddAccessAllowedAce(acl, ACL_REVISION, ace.first, ace.second.data());
  *new_acl = acl;
  return ERROR_SUCCESS;
}

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text,
                                                          DWORD revision,
                                                          PSECURITY_DESCRIPTOR* sd,
                                                          ULONG* size) {
  // The form we accept: "O:<sid>" and "D:" followed by "(A;;<rights>;;;<sid>)" entries; the
  // rights are GA, GR, GW, GX or a 0x number. Anything else is refused rather than guessed.
  if (!text || !sd || revision != SDDL_REVISION_1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string form = win::Utf16ToUtf8(text);
  std::vector<BYTE> owner;
  std::vector<std::pair<DWORD, std::vector<BYTE>>> aces;
  bool has_dacl = false;
  auto fail = [] {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  };
  // Accepts the two-letter aliases for the world, local system, administrators and interactive
  // SIDs, and passes other text on as a numeric SID. The aliases are case-sensitive.
  auto parse_sid = [](const std::string& value, std::vector<BYTE>* out) {
    if (value == "WD")
      return win::ParseSidString("S-1-1-0", out);
    if (value == "SY")
      return win::ParseSidString("S-1-5-18", out);
    if (value == "BA")
      return win::ParseSidString("S-1-5-32-544", out);
    if (value == "IU")
      return win::ParseSidString("S-1-5-4", out);
    return win::ParseSidString(value, out);
  };
  size_t pos = 0;
  // Each pass consumes one section and leaves pos at the start of the next. Text that begins
  // neither section, such as a G: group, ends in the final branch and fails the whole conversion.
  while (pos < form.size()) {
    if (form.compare(pos, 2, "O:") == 0) {
      size_t end = form.find_first_of("DG", pos + 2);
      // A SID contains no D or G, so the next section starts at the first one.
      std::string value = form.substr(pos + 2, end == std::string::npos ? end : end - pos - 2);
      if (!parse_sid(value, &owner))
        return fail();
      pos = end == std::string::npos ? form.size() : end;
    } else if (form.compare(pos, 2, "D:") == 0) {
      has_dacl = true;
      pos += 2;
      // Stops at the first character that opens no entry; the outer loop then accepts it only as
      // the start of a new section. A bare "D:" is valid and gives a DACL that is present but
      // empty.
      while (pos < form.size() && form[pos] == '(') {
        size_t close = form.find(')', pos);
        if (close == std::string::npos)
          return fail();
        std::vector<std::string> fields;
        std::stringstream stream(form.substr(pos + 1, close - pos - 1));
        std::string field;
        while (std::getline(stream, field, ';'))
          fields.push_back(field);
        // "A;;GR;;;S-1-1-0" splits into six fields, with the rights at index 2 and the SID at
        // index 5. If the SID is left out, getline yields no last field, so the count is five and
        // the entry is refused.
        if (fields.size() != 6 || fields[0] != "A")
          return fail();
        DWORD mask = 0;
        const std::string& rights = fields[2];
        if (rights == "GA")
          mask = GENERIC_ALL;
        else if (rights == "GR")
          mask = GENERIC_READ;
        else if (rights == "GW")
          mask = GENERIC_WRITE;
        else if (rights == "GX")
          mask = GENERIC_EXECUTE;
        else if (rights.rfind("0x", 0) == 0 && rights.size() > 2 && rights.size() <= 10)
          mask = static_cast<DWORD>(std::strtoul(rights.c_str() + 2, nullptr, 16));
        else
          return fail();
        std::vector<BYTE> sid;
        if (!parse_sid(fields[5], &sid))
          return fail();
        aces.emplace_back(mask, std::move(sid));
        pos = close + 1;
      }
    } else {
      return fail();
    }
  }
  size_t acl_size = sizeof(ACL);
  for (const auto& ace : aces)
    acl_size += 8 + ace.second.size();
  // One block holds the descriptor, a fixed 68-byte slot for the owner SID (8 + 4 * 15, the
  // longest possible) and the ACL, so that a single LocalFree releases everything the descriptor
  // points to.
  size_t total = sizeof(win::Descriptor) + SECURITY_MAX_SID_SIZE + acl_size;
  auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, total));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // Has to run before the owner and DACL are filled in, because it clears the descriptor part of
  // the block.
  InitializeSecurityDescriptor(block, SECURITY_DESCRIPTOR_REVISION);
  auto* d = reinterpret_cast<win::Descriptor*>(block);
  if (!owner.empty()) {
    std::memcpy(block + sizeof(win::Descriptor), owner.data(), owner.size());
    d->owner = block + sizeof(win::Descriptor);
  }
  // Without a "D:" section the flag stays clear and the ACL space at the end of the block is left
  // unused.
  if (has_dacl) {
    auto* acl = reinterpret_cast<PACL>(block + sizeof(win::Descriptor) + SECURITY_MAX_SID_SIZE);
    InitializeAcl(acl, static_cast<DWORD>(acl_size), ACL_REVISION);
    for (auto& ace : aces)
      AddAccessAllowedAce(acl, ACL_REVISION, ace.first, ace.second.data());
    d->flags = win::kDaclPresent;
    d->dacl = acl;
  }
  *sd = block;
  if (size)
    *size = static_cast<ULONG>(total);
  return TRUE;
}

// Kernel objects here carry no DACL: a handle reaches another process as a file descriptor,
// and who may use an object is decided by its owner's uid. Answering an empty DACL, or
// accepting one and changing nothing, would make a caller believe an entry was read or
// applied; both say plainly that this is not done.
DWORD GetSecurityInfo(HANDLE,
                      SE_OBJECT_TYPE,
                      SECURITY_INFORMATION,
                      PSID* owner,
                      PSID* group,
                      PACL* dacl,
                      PACL* sacl,
                      PSECURITY_DESCRIPTOR* sd) {
  // Each output is optional. Clearing those supplied means a caller that overlooks the return code
  // finds null instead of a leftover pointer.
  for (PSID* out : {owner, group})
    if (out)
      *out = nullptr;
  for (PACL* out : {dacl, sacl})
    if (out)
      *out = nullptr;
  if (sd)
    *sd = nullptr;
  return ERROR_CALL_NOT_IMPLEMENTED;
}

// The error is the return value only; the thread's last error is not set.
DWORD SetSecurityInfo(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL, PACL) {
  return ERROR_CALL_NOT_IMPLEMENTED;
}
