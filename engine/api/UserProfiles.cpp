#include "engine/api/UserProfiles.h"

#include "engine/zip/Zip.h"

namespace engine {

bool UnzipProfiles(const std::u16string& archive, const std::u16string& target) {
  Zlib::Zip zip(archive);
  return zip.ExtractAll(u"*.*", target).ok();
}

long EngineSetupUserProfiles(const std::u16string&) {
  return 0;
}

}  // namespace engine
