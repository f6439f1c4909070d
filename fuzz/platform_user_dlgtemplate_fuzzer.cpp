// Decodes arbitrary bytes as a dialog template in either layout.
#include <cstdint>
#include <string>

#include "platform/user/DialogTemplate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20))
    return 0;
  user::DialogTemplateInfo info;
  std::string error;
  if (!user::ParseDialogTemplate(data, size, &info, &error))
    return 0;
  // Touches every decoded string so that a bad length shows up under the sanitizers.
  size_t total = info.title.size() + info.font.size();
  for (const user::DialogItem& item : info.items) {
    if (item.class_name.is_id)
      total += user::PredefinedClassName(item.class_name.id).size();
    total += item.title.name.size() + item.creation_data.size();
  }
  return total > info.items.size() * 0x100000 ? -1 : 0;
}
