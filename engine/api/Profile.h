// The profile object: a printer's device mode shown to automation clients through IProfile and
// its property objects, each of which reads and writes one field and commits the change to the
// spooler (at once, or when DelayChanges is cleared).
#pragma once

#include <memory>
#include <string>

#include "platform/com/Com.h"
#include "platform/win/Types.h"

namespace TSL::API {

inline constexpr LONG kProfileGlobal = 1;   // pm_Global: the printer's global defaults
inline constexpr LONG kProfilePerUser = 2;  // pm_dpus: DocumentProperties modes carry 0x100

class Profile;

// Where a printer's profile lives: the owner's count is the profile's, and the owner's handle
// and full name reach the spooler.
struct ProfileOwner {
  IUnknown* object = nullptr;
  HANDLE printer = nullptr;
  std::u16string name;
};

// The profile of a printer object, loaded from the spooler; null when no device mode could be
// had. Destroying it writes back pending changes.
std::unique_ptr<Profile, void (*)(Profile*)> CreateContainedProfile(const ProfileOwner& owner,
                                                                    LONG mode);
// The profile's IDispatch (no reference taken).
IDispatch* ProfileDispatch(Profile* profile);
// A free-standing profile over the default device mode, queried for IDispatch: its properties,
// Load, Save and Reset work in memory and nothing reaches a spooler.
HRESULT CreateFreeProfile(IDispatch** profile);

}  // namespace TSL::API
