// Builds dialog templates in both layouts for the tests.
#pragma once

#include <string>
#include <vector>

#include "platform/user/User.h"

// Appends the fields of a dialog template to a byte vector in the order the dialog manager reads
// them. The constructor writes the header with a zero item count, and Item adds a control and
// patches that count, so bytes() is a complete template after any call.
class TemplateBuilder {
 public:
  TemplateBuilder(bool extended,
                  DWORD style,
                  DWORD ex_style,
                  short cx,
                  short cy,
                  const std::u16string& title)
      : extended_(extended) {
    if (extended_) {
      // Version 1 and the 0xFFFF signature mark the extended layout, which also puts the extended
      // style before the style.
      Word(1);
      Word(0xFFFF);
      Dword(0);
      Dword(ex_style);
      Dword(style | DS_SETFONT);
    } else {
      Dword(style | DS_SETFONT);
      Dword(ex_style);
    }
    // Remembers where the item count lies, since its offset differs between the layouts.
    count_at_ = bytes_.size();
    Word(0);
    Word(0);
    Word(0);
    Word(static_cast<WORD>(cx));
    Word(static_cast<WORD>(cy));
    Word(0);  // no menu
    Word(0);  // default class
    String(title);
    // DS_SETFONT promises a font: point size 8, then for the extended layout weight, italic and
    // character set.
    Word(8);
    if (extended_) {
      Word(400);
      bytes_.push_back(0);
      bytes_.push_back(1);
    }
    String(u"MS Shell Dlg");
  }

  // `cls` is a predefined ordinal (0x80..0x85) or 0 with `class_name`.
  TemplateBuilder& Item(DWORD id,
                        WORD cls,
                        const std::u16string& class_name,
                        DWORD style,
                        short x,
                        short y,
                        short cx,
                        short cy,
                        const std::u16string& text) {
    // Items must start on a DWORD boundary: at size 54, two zero bytes are added.
    Align();
    if (extended_) {
      Dword(0);
      Dword(0);
      Dword(style | WS_CHILD | WS_VISIBLE);
    } else {
      Dword(style | WS_CHILD | WS_VISIBLE);
      Dword(0);
    }
    Word(static_cast<WORD>(x));
    Word(static_cast<WORD>(y));
    Word(static_cast<WORD>(cx));
    Word(static_cast<WORD>(cy));
    // The id is 32 bits wide in the extended layout, 16 in the other.
    if (extended_)
      Dword(id);
    else
      Word(static_cast<WORD>(id));
    if (cls) {
      Word(0xFFFF);
      Word(cls);
    } else {
      String(class_name);
    }
    String(text);
    Word(0);
    ++count_;
    // Low byte first, like Word.
    bytes_[count_at_] = static_cast<BYTE>(count_);
    bytes_[count_at_ + 1] = static_cast<BYTE>(count_ >> 8);
    return *this;
  }

  const std::vector<BYTE>& bytes() const { return bytes_; }

 private:
  void Word(WORD w) {
    bytes_.push_back(static_cast<BYTE>(w));
    bytes_.push_back(static_cast<BYTE>(w >> 8));
  }
  void Dword(DWORD d) {
    Word(static_cast<WORD>(d));
    Word(static_cast<WORD>(d >> 16));
  }
  void String(const std::u16string& s) {
    for (char16_t c : s)
      Word(c);
    Word(0);
  }
  void Align() {
    while (bytes_.size() % 4)
      bytes_.push_back(0);
  }
  bool extended_;
  size_t count_at_ = 0;
  int count_ = 0;
  std::vector<BYTE> bytes_;
};
