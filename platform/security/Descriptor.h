// Internal to platform/security: the layout of this layer's security descriptors, the walk
// over an ACL's entries and the SID text parser, shared by the identity code and the
// descriptor calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/security/Security.h"

namespace win {

// Our descriptor: a header in the caller's buffer (or a LocalAlloc block holding the owner SID
// and the ACL behind it).
struct Descriptor {
  uint32_t magic;
  uint32_t flags;
  PSID owner;
  PACL dacl;
  BYTE reserved[16];
};
static_assert(sizeof(Descriptor) == SECURITY_DESCRIPTOR_MIN_LENGTH);
constexpr uint32_t kDescriptorMagic = 0x44534C54;  // "TLSD"
constexpr uint32_t kDaclPresent = 1;

inline ACCESS_ALLOWED_ACE* AceAt(PACL acl, size_t offset) {
  return reinterpret_cast<ACCESS_ALLOWED_ACE*>(reinterpret_cast<BYTE*>(acl) + offset);
}

// Calls `visit(mask, sid)` for each allow entry of a checked ACL; false when it is malformed.
template <typename Visit>
bool ForEachAce(PACL acl, Visit visit) {
  if (acl->AclRevision < 2 || acl->AclSize < sizeof(ACL))
    return false;
  size_t offset = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    if (offset + sizeof(ACCESS_ALLOWED_ACE) > acl->AclSize)
      return false;
    ACCESS_ALLOWED_ACE* ace = AceAt(acl, offset);
    if (ace->Header.AceSize < sizeof(ACCESS_ALLOWED_ACE) ||
        offset + ace->Header.AceSize > acl->AclSize)
      return false;
    PSID sid = &ace->SidStart;
    if (!IsValidSid(sid) || 4 + GetLengthSid(sid) > ace->Header.AceSize - 4u)
      return false;
    visit(ace->Mask, sid);
    offset += ace->Header.AceSize;
  }
  return true;
}

// Parses "S-1-<authority>-<sub>..." into a binary SID in `out` (at least 68 bytes).
bool ParseSidString(const std::string& text, std::vector<BYTE>* out);

}  // namespace win
