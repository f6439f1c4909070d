// The per-user set-up of the settings profiles behind EngineControl procedure 11. Stand-ins
// until the profile reader exists: the set-up answers failure and unpacks nothing.
#pragma once

#include <string>

#include "engine/api/FormsCache.h"
#include "platform/win/Types.h"

namespace engine {

// Unpacks every entry of the archive into the target folder; true only when all went well.
// Entries whose names would leave the folder are refused.
bool UnzipProfiles(const std::u16string& archive, const std::u16string& target);

// 1 when every step of the set-up succeeded, else 0.
long EngineSetupUserProfiles(const std::u16string& printer);

}  // namespace engine
