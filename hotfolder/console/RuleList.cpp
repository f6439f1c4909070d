/*
 * Shows the rules stored in the registry as rows of a list view and acts on single rows.
 * FillRuleList reads the subkeys of the rules key and keeps the full key path in a hidden sub-item
 * of the row. RuleKeyOf reads that path back, so DeleteRule and ExportRule find the rule however
 * the rows are sorted. The registry object is shared with the caller, so a key opened here is
 * closed again before the next is opened.
 */
#include "hotfolder/console/RuleList.h"

#include <set>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Dialogs.h"

namespace sg {

namespace {

constexpr char16_t kNotAssigned[] = u"Not assigned !";

// A text of blanks counts as unassigned, but other text is returned untrimmed.
String Shown(const String& text) {
  return vcl::Trim(text).empty() ? String(kNotAssigned) : text;
}

// Column 2 reads SubItems[1], the input folder. The empty string is static because a reference to
// it is returned.
const String& ColumnText(const vcl::TListItem& item, int column) {
  static const String empty;
  if (column == 0)
    return item.Caption;
  const size_t index = static_cast<size_t>(column - 1);
  return index < item.SubItems.size() ? item.SubItems[index] : empty;
}

}  // namespace

String FormatShortName(int32_t format) {
  static const char16_t* const kNames[] = {u"BMP", u"GIF", u"JPEG", u"TIFF",
                                           u"PCX", u"DCX", u"PNG",  u"PDF"};
  if (format < 0 || format > 7)
    return u"Unknown";
  return kNames[format];
}

void SetUpRuleColumns(vcl::TListView& list, int total_width) {
  // A total_width of 500 gives the last column 500 - 355 = 145; with 400 the remainder of 45 is
  // raised to 60.
  list.Columns = {{u"Rule name ", 150},
                  {u"Format", 45},
                  {u"Input folder", 160},
                  {u"Output folder", std::max(60, total_width - 150 - 45 - 160)}};
}

String NewRuleKey(vcl::TRegistry& reg) {
  if (!reg.KeyExists(kRulesKey) && !reg.CreateKey(kRulesKey))
    return {};
  std::set<String> taken;
  if (reg.OpenKeyReadOnly(kRulesKey)) {
    vcl::TStringList names;
    reg.GetKeyNames(&names);
    // Registry key names ignore case, so an existing "RULE1" must rule out "Rule1".
    for (int i = 0; i < names.Count(); ++i)
      taken.insert(vcl::UpperCase(names[i]));
    reg.CloseKey();
  }
  // Gaps are reused: with Rule1 and Rule3 taken, the result is Rule2. The new key is not created
  // here, so a second call before saving returns the same path.
  for (int n = 1;; ++n) {
    const String name = u"Rule" + vcl::IntToStr(n);
    if (!taken.count(vcl::UpperCase(name)))
      return String(kRulesKey) + u"\\" + name;
  }
}

void FillRuleList(vcl::TRegistry& reg, vcl::TListView& list) {
  list.Clear();
  if (!reg.KeyExists(kRulesKey))
    return;
  vcl::TStringList names;
  if (!reg.OpenKeyReadOnly(kRulesKey))
    return;
  reg.GetKeyNames(&names);
  // The names are already copied, and the same object is needed to open the subkeys.
  reg.CloseKey();
  for (int i = 0; i < names.Count(); ++i) {
    const String key = String(kRulesKey) + u"\\" + names[i];
    if (!reg.OpenKeyReadOnly(key))
      continue;
    const String rule_name = reg.ValueExists(u"RuleName") ? reg.ReadString(u"RuleName") : u"";
    // A rule without its format stops the refresh, as a broken rule must be seen.
    int32_t format = 0;
    try {
      format = reg.ReadInteger(u"ImageFileFormat");
    } catch (...) {
      // Closes the key before passing the exception on, so the shared object is not left on this
      // rule.
      reg.CloseKey();
      throw;
    }
    const String input = reg.ValueExists(u"InputFolder") ? reg.ReadString(u"InputFolder") : u"";
    const String output = reg.ValueExists(u"OutputFolder") ? reg.ReadString(u"OutputFolder") : u"";
    reg.CloseKey();
    vcl::TListItem* item = list.AddItem();
    item->Caption = Shown(rule_name);
    // The positions matter elsewhere: RuleKeyOf takes index 3, and the rule editor's duplicate
    // check takes 1 and 2.
    item->SubItems = {FormatShortName(format), Shown(input), Shown(output), key};
  }
  list.Repaint();
}

String RuleKeyOf(const vcl::TListItem& item) {
  return item.SubItems.size() > 3 ? item.SubItems[3] : String();
}

void SortRuleList(vcl::TListView& list, int column) {
  // The handler stays on the list after the sort and captures nothing; the column reaches it
  // through data.
  list.OnCompare = [](vcl::TObject*, vcl::TListItem* a, vcl::TListItem* b, int data, int& compare) {
    const String x = vcl::UpperCase(ColumnText(*a, data));
    const String y = vcl::UpperCase(ColumnText(*b, data));
    compare = x.compare(y);
  };
  list.CustomSort(column);
}

bool DeleteRule(vcl::TRegistry& reg, const vcl::TListItem& item) {
  const String question = u"Delete rule \"" + item.Caption + u"\"?";
  if (vcl::MessageDlg(question, vcl::TMsgDlgType::mtConfirmation, vcl::mbYesNo, 0) != vcl::mrYes)
    return false;
  const String key = RuleKeyOf(item);
  // Only a key below the rules key is ever deleted.
  const String prefix = String(kRulesKey) + u"\\";
  // The length test refuses an empty path and the bare prefix, and DeleteKey is not reached unless
  // both tests pass.
  if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0 ||
      !reg.DeleteKey(key)) {
    vcl::MessageDlg(u"Error deleting rule \"" + item.Caption + u"\"!", vcl::TMsgDlgType::mtError,
                    vcl::mbOK, 0);
    return false;
  }
  return true;
}

bool ExportRule(vcl::TRegistry& reg, const vcl::TListItem& item, const String& file_name) {
  try {
    // Reads the rule from the registry again, because the row holds just a few display texts.
    TLocalSettings rule;
    rule.LoadFromRegistry(reg, RuleKeyOf(item));
    rule.SaveToIniFile(file_name);
    return true;
  } catch (const std::exception&) {
    vcl::MessageDlg(u"Error copying to \"" + file_name + u"\"!", vcl::TMsgDlgType::mtError,
                    vcl::mbOK, 0);
    return false;
  }
}

}  // namespace sg
