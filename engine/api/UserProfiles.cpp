#include "engine/api/UserProfiles.h"

namespace engine {

bool UnzipProfiles(const std::u16string&, const std::u16string&) {
  // No archive reader yet: nothing is extracted, so nothing can land outside the target.
  return false;
}

long EngineSetupUserProfiles(const std::u16string&) {
  return 0;
}

}  // namespace engine
