/*
 * Reads a language file into name and value pairs and puts the values into the components of a
 * form. LoadLanguageFile reads the bytes, Parse decodes and splits them, and ApplyLanguage then
 * walks the component tree, looking up each component's name. List view columns and status bar
 * panels are looked up by index instead. Texts for status messages go into the caller's table
 * rather than into a component.
 */
#include "hotfolder/console/Language.h"

#include <fstream>

#include "platform/vcl/ActnList.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/CodePage.h"

namespace sg {

namespace {

// `start` must not exceed the size, or the subtraction in reserve would wrap; the callers test for
// two bytes first. An odd last byte is dropped. In little-endian order the bytes 41 00 give
// 0x0041, the letter A.
String Utf16(const std::string& bytes, size_t start, bool big_endian) {
  String text;
  text.reserve((bytes.size() - start) / 2);
  for (size_t i = start; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<uint8_t>(bytes[i]);
    const auto b = static_cast<uint8_t>(bytes[i + 1]);
    text.push_back(static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a)));
  }
  return text;
}

}  // namespace

String DecodeText(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
      static_cast<uint8_t>(bytes[1]) == 0xFE)
    return Utf16(bytes, 2, false);
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFE &&
      static_cast<uint8_t>(bytes[1]) == 0xFF)
    return Utf16(bytes, 2, true);
  // The mark is cut off because it would otherwise become part of the first line's name, which
  // would then never be found.
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
    return win::Utf8ToUtf16(bytes.substr(3));
  return win::Utf8ToUtf16(bytes);
}

namespace {

// Empty pieces are kept, so positions hold: "a,,b" gives "a", "" and "b", and an empty value gives
// one empty piece. A comma cannot be part of a piece.
std::vector<String> Pieces(const String& value) {
  std::vector<String> pieces;
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(u',', start);
    pieces.push_back(value.substr(start, comma == String::npos ? String::npos : comma - start));
    if (comma == String::npos)
      return pieces;
    start = comma + 1;
  }
}

// Fills the table from `first` on; pieces beyond its end are dropped.
void FillTexts(TStatusTexts& texts, size_t first, const std::vector<String>& pieces) {
  for (size_t i = 0; i < pieces.size() && first + i < texts.size(); ++i)
    texts[first + i] = pieces[i];
}

// The order of the tests matters. The status line is recognised by name before the label test
// could use it as a caption, and a tool button with an action is caught before the general caption
// case. Values shorter than two characters change nothing.
void ApplyToComponent(vcl::TComponent* c, const TLanguageLines& lines, TStatusTexts& texts) {
  using namespace vcl;
  String value;
  if (c->Name().empty() || !lines.Find(c->Name(), &value) || value.size() < 2)
    return;
  if (vcl::UpperCase(c->Name()) == u"LBSTATUS") {
    FillTexts(texts, 0, Pieces(value));
  } else if (auto* combo = dynamic_cast<TComboBox*>(c)) {
    // The selection is carried over by position, since the texts change with the language. A
    // position beyond the new list becomes -1, no selection.
    const int index = combo->ItemIndex();
    combo->SetItems(Pieces(value));
    combo->SetItemIndex(index < combo->ItemCount() ? index : -1);
  } else if (auto* item = dynamic_cast<TMenuItem*>(c)) {
    // A command's caption lives in its action, which would otherwise put it back.
    if (item->Action())
      item->Action()->SetCaption(value);
    else
      item->Caption = value;
  } else if (auto* button = dynamic_cast<TToolButton*>(c); button && button->Action()) {
    button->Action()->SetCaption(value);
    FitToolButton(button);
  } else if (auto* labelled = dynamic_cast<TLabeledEdit*>(c)) {
    labelled->EditLabel()->SetCaption(value);
  } else if (dynamic_cast<TButton*>(c) || dynamic_cast<TCheckBox*>(c) || dynamic_cast<TLabel*>(c) ||
             dynamic_cast<TToolButton*>(c) || dynamic_cast<TPanel*>(c) || dynamic_cast<TForm*>(c) ||
             dynamic_cast<TSpeedButton*>(c)) {
    // The cast is unchecked, so each class listed in the condition must derive from TControl.
    static_cast<TControl*>(c)->SetCaption(value);
    if (auto* tool_button = dynamic_cast<TToolButton*>(c))
      FitToolButton(tool_button);
  } else if (auto* dialog = dynamic_cast<TOpenDialog*>(c)) {
    dialog->Title = value;
  }
}

}  // namespace

void FitToolButton(vcl::TToolButton* button) {
  vcl::TToolBar* bar = button->ToolBar();
  if (!bar || !bar->AutoSize || button->Style == vcl::TToolButtonStyle::tbsSeparator ||
      vcl::SameText(bar->Name(), u"tbEdit") || vcl::SameText(bar->Name(), u"tbLogFiles"))
    return;
  // An action's button shows the action's caption: the blanks go there, so that they stay.
  vcl::TAction* action = button->Action();
  String caption = action ? action->Caption() : button->Caption();
  auto show = [&] {
    if (action)
      action->SetCaption(caption);
    else
      button->SetCaption(caption);
    bar->Arrange();
  };
  // The target width is taken before the first Arrange and stays fixed. With a width of 100, a
  // button of 90 and blanks 4 wide, the button grows to 94, 98 and 102, and then loses one blank
  // to end at 98.
  const int width = bar->Width();
  bar->Arrange();
  // A bound keeps a toolbar of no width, or a font of no width, from looping.
  for (int i = 0; i < 1000 && button->Width() < width; ++i) {
    caption += u' ';
    show();
  }
  // Stops at an empty caption, so a button that cannot get narrow enough does not loop forever.
  while (button->Width() > width && !caption.empty()) {
    caption.pop_back();
    show();
  }
}

void TLanguageLines::Parse(const std::string& bytes) {
  lines_.clear();
  const String text = DecodeText(bytes);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of(u"\r\n", start);
    if (end == String::npos)
      end = text.size();
    const String line = text.substr(start, end - start);
    // The first "=" splits the line, so "a=b=c" gives the name "A" and the value "b=c". Blanks
    // around it are kept as part of the name or value.
    const size_t equals = line.find(u'=');
    if (equals != String::npos)
      lines_.emplace_back(vcl::UpperCase(line.substr(0, equals)), line.substr(equals + 1));
    // In a "\r\n" pair the second character ends an empty line, which has no "=" and is ignored.
    start = end + 1;
  }
}

// `value` is left untouched when nothing is found. ApplyLanguage relies on this to get an empty
// text for a missing line.
bool TLanguageLines::Find(std::u16string_view name, String* value) const {
  const String key = vcl::UpperCase(name);
  for (const auto& [line_name, line_value] : lines_) {
    if (line_name == key) {
      *value = line_value;
      return true;
    }
  }
  return false;
}

bool LoadLanguageFile(const String& path, TLanguageLines* lines) {
  std::ifstream in(win::Utf16ToUtf8(path), std::ios::binary);
  if (!in)
    return false;
  std::string bytes;
  char buffer[65536];
  // The last block is usually short, which makes read fail although bytes arrived; gcount keeps
  // them.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<size_t>(in.gcount()));
    // Checked before Parse, so a refused file leaves `lines` as they were. Exactly 1048576 bytes
    // are still accepted.
    if (bytes.size() > kMaxLanguageFileBytes)
      return false;
  }
  lines->Parse(bytes);
  return true;
}

void ApplyLanguage(vcl::TComponent* component, const TLanguageLines& lines, TStatusTexts& texts) {
  ApplyToComponent(component, lines, texts);
  for (int i = 0; i < component->ComponentCount(); ++i) {
    vcl::TComponent* owned = component->Components(i);
    // The column names carry no list name, so each list view under the component gets the same
    // "Columns[0]" text for its first column.
    if (auto* list = dynamic_cast<vcl::TListView*>(owned)) {
      // Column and panel lines apply whatever their value; a missing line empties the text.
      for (size_t k = 0; k < list->Columns.size(); ++k) {
        String value;
        lines.Find(u"Columns[" + vcl::IntToStr(static_cast<int64_t>(k)) + u"]", &value);
        list->Columns[k].Caption = value;
      }
      list->Repaint();
    } else if (auto* bar = dynamic_cast<vcl::TStatusBar*>(owned)) {
      for (size_t k = 0; k < bar->Panels.size(); ++k) {
        String value;
        lines.Find(u"Panels[" + vcl::IntToStr(static_cast<int64_t>(k)) + u"]", &value);
        // Panel 0 shows entry 11 of the status table, so its line may hold several pieces and the
        // first is displayed. The table must have more than 11 entries.
        if (k == 0) {
          const std::vector<String> pieces = Pieces(value);
          FillTexts(texts, 11, pieces);
          value = texts[11];
        }
        bar->SetPanelText(static_cast<int>(k), value);
      }
    } else if (!dynamic_cast<vcl::TForm*>(owned)) {
      // An owned form is a dialog of its own, translated (or not) by its owner's choice.
      ApplyLanguage(owned, lines, texts);
    }
  }
}

}  // namespace sg
