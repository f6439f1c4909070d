// The per-user set-up of the settings profiles behind EngineControl procedure 11: the user's
// profile folder, its registry record, the shipped profiles unpacked into it and the default
// profile loaded into the printer's per-user defaults.
#pragma once

#include <string>

#include "engine/api/FormsCache.h"
#include "platform/win/Types.h"

namespace engine {

// Unpacks every entry of the archive into the target folder; true only when all went well.
// Entries whose names would leave the folder are refused.
bool UnzipProfiles(const std::u16string& archive, const std::u16string& target);

// 1 when every step of the set-up succeeded, else 0. The archive "tsl_profiles.zip" and the
// default profile "TSLDefault.xml" are taken from the engine program's folder.
long EngineSetupUserProfiles(const std::u16string& printer);

// The set-up with the folder that holds the archive and the default profile (native path).
long SetupUserProfilesFrom(const std::string& engine_folder, const std::u16string& printer);

}  // namespace engine
