// Interface language files: lines "name=value" that give components (found by their Name)
// new captions, combo box items, the status text table, list view column captions and status
// bar panel texts. The file's bytes change nothing else, whatever they hold.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "hotfolder/console/StatusLink.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Controls.h"

namespace sg {

// A language file over this size is treated like a missing one.
inline constexpr size_t kMaxLanguageFileBytes = 1 << 20;

// Text in the encoding its byte-order mark announces (UTF-16 either way, UTF-8), else UTF-8.
String DecodeText(const std::string& bytes);

class TLanguageLines {
 public:
  // Decodes the bytes (UTF-16 or UTF-8 as the byte-order mark says, else UTF-8) and splits
  // them into lines; a line without "=" is ignored.
  void Parse(const std::string& bytes);
  // The value of the first line with this name (ignoring case); false when there is none.
  bool Find(std::u16string_view name, String* value) const;

 private:
  std::vector<std::pair<String, String>> lines_;  // names upper-cased
};

// Reads "<folder><language>.lng"; false when it is missing, unreadable or too large.
bool LoadLanguageFile(const String& path, TLanguageLines* lines);

// Fits an auto-sized tool button outside the rule and log toolbars to its toolbar's width:
// blanks are appended while it is narrower, then characters removed while it is wider.
void FitToolButton(vcl::TToolButton* button);

// Applies the lines to the component and, recursively, to what it owns. The "lbStatus" line
// fills the status table from entry 0, the panel 0 line from entry 11; pieces beyond the
// table are dropped.
void ApplyLanguage(vcl::TComponent* component, const TLanguageLines& lines, TStatusTexts& texts);

}  // namespace sg
