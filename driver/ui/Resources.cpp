#include "driver/ui/Resources.h"

#include <mutex>
#include <set>

#include "platform/kernel/Resource.h"

extern const win::ResourceEntry tsl_driver_ui_resources[];
extern const size_t tsl_driver_ui_resources_count;

namespace ui {

bool RegisterSettingsResources(HINSTANCE module) {
  static std::mutex lock;
  static std::set<HINSTANCE> done;
  std::lock_guard<std::mutex> guard(lock);
  if (done.count(module))
    return true;
  // Replacing another table would drop its resources.
  if (win::HasResources(module))
    return false;
  if (!win::RegisterResources(module, tsl_driver_ui_resources, tsl_driver_ui_resources_count))
    return false;
  done.insert(module);
  return true;
}

}  // namespace ui
