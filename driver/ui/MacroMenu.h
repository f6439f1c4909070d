// Popup menus of file-name macros. Choosing a row inserts its macro text into a field; every
// row shows the value its macro has right now, so the user sees what the template will give.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/user/User.h"

namespace ui {

class MacroExpander;

// One row of a static menu table: an item (text and macro), a submenu (text and its own table,
// or no table when its rows follow inline) or an include row (no text; the table's rows are
// placed here).
struct MacroMenuEntry {
  const char16_t* text;
  const char16_t* macro;
  const MacroMenuEntry* table;
  uint32_t flags;
};

inline constexpr uint32_t kMenuLast = 0x1;       // the last row of its level
inline constexpr uint32_t kMenuSubmenu = 0x2;    // a submenu
inline constexpr uint32_t kMenuSeparator = 0x4;  // a separator comes before this row
inline constexpr uint32_t kMenuNoPreview = 0x8;  // the label shows no value

// The menu tables.
extern const MacroMenuEntry kWatermarkMacroMenu[];
extern const MacroMenuEntry kFileNameMacroMenu[];
extern const MacroMenuEntry kOutputFolderMenu[];
extern const MacroMenuEntry kParameterMacroMenu[];
extern const MacroMenuEntry kTempFolderMenu[];

// A label holds the row's text, " / " and up to 260 characters of preview.
inline constexpr size_t kMenuLabelCapacity = 400;

class MacroMenu {
 public:
  MacroMenu() = default;
  ~MacroMenu() { Destroy(); }
  MacroMenu(const MacroMenu&) = delete;
  MacroMenu& operator=(const MacroMenu&) = delete;

  // Fills `root` (a new popup when null) from `table`; items take command ids from `first_id`.
  // `expander` gives the previews; without one the labels show the row texts alone.
  HMENU Build(MacroExpander* expander, const MacroMenuEntry* table, HMENU root, int first_id);
  // The row of a chosen command id, or null when no menu of this builder holds it.
  const MacroMenuEntry* FindEntry(UINT id) const;
  // Destroys the menus made here (the root only when the builder made it).
  void Destroy();

  HMENU root() const { return menus_.empty() ? nullptr : menus_.front(); }
  int next_id() const { return next_id_; }

 private:
  const MacroMenuEntry* Fill(HMENU menu, const MacroMenuEntry* row);
  void Label(const MacroMenuEntry& row, char16_t* label) const;

  int first_id_ = 0;
  int next_id_ = 0;
  bool owns_root_ = false;
  std::vector<HMENU> menus_;
  MacroExpander* expander_ = nullptr;
};

// Shows `table` under `button` (at its bottom-right corner) and returns the chosen row, or null.
const MacroMenuEntry* ShowMacroMenu(HWND button,
                                    MacroExpander* expander,
                                    const MacroMenuEntry* table);
// Shows the menu under `button` and puts the chosen macro in place of the selection of `edit`
// as one undoable change. True when a row was chosen.
bool InsertMacroFromMenu(HWND button,
                         HWND edit,
                         MacroExpander* expander,
                         const MacroMenuEntry* table);

}  // namespace ui
