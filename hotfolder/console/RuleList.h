// The control panel's rule list: the rules key's rules shown in a report view, the next free
// rule key, sorting by a column, and the Delete and Export commands.
#pragma once

#include "hotfolder/shared/Settings.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Registry.h"

namespace sg {

// 0 "BMP", 1 "GIF", 2 "JPEG", 3 "TIFF", 4 "PCX", 5 "DCX", 6 "PNG", 7 "PDF", else "Unknown".
String FormatShortName(int32_t format);

// The four visible columns, the last one taking the rest of `total_width`.
void SetUpRuleColumns(vcl::TListView& list, int total_width);

// The path of the first rule key "RuleN" (N from 1) not taken below the rules key, names
// compared without regard to case. The rules key is created when it is missing, so that a rule
// is only ever written below it; empty when it cannot be created.
String NewRuleKey(vcl::TRegistry& reg);

// Empties the list and adds a row per subkey of the rules key: rule name, format short name,
// input and output folder ("Not assigned !" for blank texts), and the key's path as the hidden
// fourth sub-item. A rule without ImageFileFormat raises; the rows before it stay.
void FillRuleList(vcl::TRegistry& reg, vcl::TListView& list);

// The key path stored with a row.
String RuleKeyOf(const vcl::TListItem& item);

// Sorts by `column` (0 the rule name, k the k-th sub-item), ignoring case, ascending.
void SortRuleList(vcl::TListView& list, int column);

// Asks "Delete rule "<name>"?" with Yes and No; on Yes deletes the row's key, and shows
// "Error deleting rule "<name>"!" when that fails. True when the key was deleted.
bool DeleteRule(vcl::TRegistry& reg, const vcl::TListItem& item);

// Writes the row's rule to `file_name` as INI; shows "Error copying to "<file>"!" on failure.
bool ExportRule(vcl::TRegistry& reg, const vcl::TListItem& item, const String& file_name);

}  // namespace sg
