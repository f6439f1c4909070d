// The language reader, the Localizer, window translation and message formatting.
#include "driver/shared/Localizer.h"

#include <cstring>

#include "driver/shared/FileNames.h"
#include "driver/shared/ProductSettings.h"
#include "driver/shared/Xml.h"
#include "platform/shell/Files.h"
#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"
#include "platform/win/Memory.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"

// ---- Packs ----

const char16_t* LanguageModule::String(int32_t id) const {
  auto it = strings.find(id);
  return it != strings.end() ? it->second.c_str() : nullptr;
}

const DialogText* LanguageModule::Dialog(int32_t id) const {
  auto it = dialogs.find(id);
  return it != dialogs.end() ? &it->second : nullptr;
}

LanguagePack::LanguagePack() {
  Reset();
}

void LanguagePack::Reset() {
  product_id.clear();
  product_version.clear();
  version.clear();
  english_name.clear();
  own_name.clear();
  preferred_font.clear();
  lcid = -1;
  ResetToHeader();
}

void LanguagePack::ResetToHeader() {
  modules.clear();
  auto common = std::make_unique<LanguageModule>();
  common->name.assign(1, u'*');
  modules.push_back(std::move(common));
  current_module = 0;
  header_only = true;
}

bool LanguagePack::HeaderComplete() const {
  return !product_id.empty() && !english_name.empty() && lcid != -1;
}

namespace {

bool Attr(const XmlNode& node, const char16_t* name, std::u16string* out) {
  WideText value;
  if (!node.GetAttribute(name, &value)) {
    return false;
  }
  *out = value.str();
  return true;
}

DWORD WalkModuleContent(const XmlNode& parent, LanguageModule* module) {
  for (size_t i = 0; i < parent.child_count(); ++i) {
    const XmlNode& section = *parent.child(i);
    if (section.kind() != XmlNode::kElement) {
      continue;
    }
    bool commands = section.Is(u"commands");
    bool dialogs = section.Is(u"dialogs");
    bool strings = section.Is(u"strings");
    if (!commands && !dialogs && !strings) {
      continue;
    }
    for (size_t j = 0; j < section.child_count(); ++j) {
      const XmlNode& item = *section.child(j);
      if (item.kind() != XmlNode::kElement) {
        continue;
      }
      int32_t id = 0;
      if (!item.GetAttributeInt(u"id", &id)) {
        return kLangInvalidData;
      }
      if (commands) {
        CommandText command;
        if (!Attr(item, u"title", &command.title) || !Attr(item, u"tooltip", &command.tooltip) ||
            !Attr(item, u"status", &command.status)) {
          return kLangInvalidData;
        }
        Attr(item, u"short", &command.short_text);
        module->commands[id] = std::move(command);
      } else if (dialogs) {
        DialogText dialog;
        if (!Attr(item, u"text", &dialog.caption)) {
          return kLangInvalidData;
        }
        for (size_t k = 0; k < item.child_count(); ++k) {
          const XmlNode& control = *item.child(k);
          if (control.kind() != XmlNode::kElement) {
            continue;
          }
          int32_t control_id = 0;
          ControlText text;
          if (!control.GetAttributeInt(u"id", &control_id) || !Attr(control, u"text", &text.text) ||
              !Attr(control, u"tooltip", &text.tooltip)) {
            return kLangInvalidData;
          }
          dialog.controls[control_id] = std::move(text);
        }
        module->dialogs[id] = std::move(dialog);
      } else {
        std::u16string text;
        if (!Attr(item, u"text", &text)) {
          return kLangInvalidData;
        }
        // String ids index the driver's string list: anything outside 0..65535 is not one.
        if (id < 0 || id > kMaxStringId) {
          return kLangInvalidData;
        }
        if (text.empty()) {
          module->strings.erase(id);
        } else {
          module->strings[id] = std::move(text);
        }
      }
    }
  }
  return 0;
}

DWORD WalkRoot(const XmlNode& root, LanguagePack* pack, bool header_only) {
  WalkModuleContent(root, pack->modules[pack->current_module].get());
  bool product_seen = false;
  bool language_seen = false;
  for (size_t i = 0; i < root.child_count(); ++i) {
    const XmlNode& child = *root.child(i);
    if (child.kind() != XmlNode::kElement) {
      continue;
    }
    if (child.Is(u"Product")) {
      if (!Attr(child, u"id", &pack->product_id) ||
          !Attr(child, u"version", &pack->product_version) ||
          !Attr(child, u"productVersion", &pack->version)) {
        return kLangInvalidData;
      }
      product_seen = true;
      if (header_only && language_seen) {
        break;
      }
    } else if (child.Is(u"language")) {
      int32_t lcid = 0;
      if (!Attr(child, u"eName", &pack->english_name) || !Attr(child, u"lName", &pack->own_name) ||
          !Attr(child, u"prefFont", &pack->preferred_font) ||
          !child.GetAttributeInt(u"lcid", &lcid)) {
        return kLangInvalidData;
      }
      pack->lcid = lcid;
      language_seen = true;
      if (header_only && product_seen) {
        break;
      }
    } else if (child.Is(u"module") && !header_only) {
      std::u16string name;
      if (!Attr(child, u"name", &name)) {
        continue;
      }
      auto module = std::make_unique<LanguageModule>();
      module->name = name.substr(0, 31);
      if (WalkModuleContent(child, module.get()) == 0 && !module->empty()) {
        pack->modules.push_back(std::move(module));
      }
    }
  }
  if (!product_seen || !language_seen) {
    return kLangInvalidData;
  }
  return 0;
}

}  // namespace

bool DecodeLanguageText(const uint8_t* bytes, size_t size, std::u16string* text) {
  text->clear();
  if (size >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] != 0 && bytes[1] == 0))) {
    *text = win::DecodeUtf16(bytes, size & ~size_t{1}, false);
  } else if (size >= 2 &&
             ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0 && bytes[1] != 0))) {
    *text = win::DecodeUtf16(bytes, size & ~size_t{1}, true);
  } else if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    size_t n = DecodeUtf8(bytes, static_cast<long>(size), nullptr, 0);
    text->resize(n);
    DecodeUtf8(bytes, static_cast<long>(size), text->data(), n);
    if (text->empty()) {
      return false;
    }
  } else {
    *text = win::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes), size));
  }
  if (!text->empty() && (*text)[0] == 0xFEFF) {
    text->erase(0, 1);
  }
  return true;
}

DWORD ReadLanguageBytes(const uint8_t* bytes, size_t size, LanguagePack* pack, bool header_only) {
  std::u16string path = pack->path;
  pack->Reset();
  pack->path = path;
  DWORD result = size < kMinLanguageFileSize ? kLangInvalidData : 0;
  std::u16string text;
  if (!DecodeLanguageText(bytes, size, &text)) {
    result = kLangInvalidData;
  }
  XmlDocument document;
  if (!document.Parse(text.c_str(), text.size())) {
    result = kLangInvalidData;
  }
  if (result == 0) {
    result = WalkRoot(document.root(), pack, header_only);
  }
  if (result != 0) {
    pack->Reset();
    pack->path = path;
    return result;
  }
  pack->header_only = header_only;
  return 0;
}

DWORD ReadLanguageFile(const std::u16string& path, LanguagePack* pack, bool header_only) {
  pack->path = path;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD code = kLangSystemError | (GetLastError() & 0xFFFF);
    if (header_only) {
      pack->Reset();
      pack->path = path;
    }
    return code;
  }
  LARGE_INTEGER size{};
  DWORD result = 0;
  std::vector<uint8_t> bytes;
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 ||
      static_cast<uint64_t>(size.QuadPart) > kMaxLanguageFileSize) {
    result = kLangInvalidData;
  } else {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    if (!bytes.empty() &&
        (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
         got != bytes.size())) {
      result = kLangSystemError | (GetLastError() & 0xFFFF);
    }
  }
  CloseHandle(file);
  if (result != 0) {
    pack->Reset();
    pack->path = path;
    return result;
  }
  return ReadLanguageBytes(bytes.data(), bytes.size(), pack, header_only);
}

// ---- Dialog templates ----

namespace {

class TemplateReader {
 public:
  TemplateReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
  bool Word(uint16_t* v) {
    if (pos_ + 2 > size_) {
      return false;
    }
    std::memcpy(v, bytes_ + pos_, 2);
    pos_ += 2;
    return true;
  }
  bool Dword(uint32_t* v) {
    if (pos_ + 4 > size_) {
      return false;
    }
    std::memcpy(v, bytes_ + pos_, 4);
    pos_ += 4;
    return true;
  }
  bool Skip(size_t n) {
    if (n > size_ - pos_) {
      return false;
    }
    pos_ += n;
    return true;
  }
  void AlignDword() { pos_ = std::min(size_, (pos_ + 3) & ~size_t{3}); }
  // A string, or an ordinal (0xFFFF and a word: *ordinal set), or nothing (0x0000).
  bool SzOrOrd(std::u16string* text, bool* ordinal) {
    text->clear();
    *ordinal = false;
    uint16_t first;
    if (!Word(&first)) {
      return false;
    }
    if (first == 0xFFFF) {
      uint16_t ord;
      *ordinal = true;
      return Word(&ord);
    }
    uint16_t c = first;
    while (c != 0) {
      if (text->size() < 4096) {
        text->push_back(c);
      }
      if (!Word(&c)) {
        return false;
      }
    }
    return true;
  }

 private:
  const uint8_t* bytes_;
  size_t size_;
  size_t pos_ = 0;
};

constexpr uint32_t DS_SETFONT = 0x40;

}  // namespace

bool ReadDialogTemplateTexts(const uint8_t* bytes,
                             size_t size,
                             std::map<int32_t, std::u16string>* texts) {
  if (bytes == nullptr) {
    return false;
  }
  TemplateReader r(bytes, size);
  uint16_t version = 0;
  uint16_t signature = 0;
  if (!r.Word(&version) || !r.Word(&signature)) {
    return false;
  }
  bool extended = signature == 0xFFFF;
  uint32_t style = 0;
  uint16_t count = 0;
  if (extended) {
    uint32_t help, ex_style;
    if (!r.Dword(&help) || !r.Dword(&ex_style) || !r.Dword(&style) || !r.Word(&count) ||
        !r.Skip(8)) {
      return false;
    }
  } else {
    // The first two words were the style.
    style = static_cast<uint32_t>(version) | (static_cast<uint32_t>(signature) << 16);
    uint32_t ex_style;
    if (!r.Dword(&ex_style) || !r.Word(&count) || !r.Skip(8)) {
      return false;
    }
  }
  std::u16string text;
  bool ordinal;
  if (!r.SzOrOrd(&text, &ordinal) || !r.SzOrOrd(&text, &ordinal)) {  // menu, class
    return false;
  }
  if (!r.SzOrOrd(&text, &ordinal)) {  // caption
    return false;
  }
  if (!ordinal && !text.empty()) {
    (*texts)[-1] = text;
  }
  if ((style & DS_SETFONT) != 0) {
    uint16_t point;
    if (!r.Word(&point) || (extended && !r.Skip(4)) || !r.SzOrOrd(&text, &ordinal)) {
      return false;
    }
  }
  for (uint16_t i = 0; i < count; ++i) {
    r.AlignDword();
    int32_t id;
    if (extended) {
      uint32_t help, ex_style, item_style, id32;
      if (!r.Dword(&help) || !r.Dword(&ex_style) || !r.Dword(&item_style) || !r.Skip(8) ||
          !r.Dword(&id32)) {
        return false;
      }
      id = static_cast<int32_t>(id32);
    } else {
      uint32_t item_style, ex_style;
      uint16_t id16;
      if (!r.Dword(&item_style) || !r.Dword(&ex_style) || !r.Skip(8) || !r.Word(&id16)) {
        return false;
      }
      id = id16;
    }
    if (!r.SzOrOrd(&text, &ordinal)) {  // class
      return false;
    }
    if (!r.SzOrOrd(&text, &ordinal)) {  // title
      return false;
    }
    if (!ordinal) {
      (*texts)[id] = text;
    }
    uint16_t extra;
    if (!r.Word(&extra) || !r.Skip(extra)) {
      return false;
    }
  }
  return true;
}

// ---- Localizer ----

Localizer& Localizer::Instance() {
  static Localizer localizer;
  return localizer;
}

Localizer::Localizer() {
  skipped_classes_.emplace_back(u"edit");
}

DWORD Localizer::Open() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (use_count_++ != 0 || loaded_) {
      return use_count_ - 1;
    }
    loaded_ = true;
  }
  char16_t folder[520];
  if (GetEngineDirectory(folder, 520) == 0) {
    return 0;
  }
  LoadLanguageFiles(folder, kProductName, kLanguageFileName);
  DWORD result = SelectLanguage(0);
  if (result != 0) {
    return result;
  }
  return SelectModule(u"Driver");
}

void Localizer::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (use_count_ != 0) {
    --use_count_;
  }
}

void Localizer::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  packs_.clear();
  current_ = -1;
  use_count_ = 0;
  loaded_ = false;
}

DWORD Localizer::LoadLanguageFiles(const std::u16string& folder,
                                   const std::u16string& product,
                                   const std::u16string& file) {
  std::lock_guard<std::mutex> lock(mutex_);
  packs_.clear();
  current_ = -1;
  if (folder.empty()) {
    return kLangNoMemory;
  }
  std::u16string base = folder;
  if (base.back() != u'\\' && base.back() != u'/') {
    base += u'\\';
  }
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((base + file).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    return kLangSystemError | (GetLastError() & 0xFFFF);
  }
  do {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        (data.nFileSizeHigh == 0 && data.nFileSizeLow < kMinLanguageFileSize)) {
      continue;
    }
    auto pack = std::make_unique<LanguagePack>();
    if (ReadLanguageFile(base + data.cFileName, pack.get(), true) == 0 &&
        lstrcmpiW(pack->product_id.c_str(), product.c_str()) == 0 && !pack->english_name.empty()) {
      packs_.push_back(std::move(pack));
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return 0;
}

void Localizer::AddPack(std::unique_ptr<LanguagePack> pack) {
  std::lock_guard<std::mutex> lock(mutex_);
  packs_.push_back(std::move(pack));
}

DWORD Localizer::SelectLanguage(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index == -1) {
    if (current_ >= 0) {
      packs_[static_cast<size_t>(current_)]->ResetToHeader();
    }
    current_ = -1;
    return 0;
  }
  if (index < 0 || static_cast<size_t>(index) >= packs_.size()) {
    return kLangNoPack;
  }
  LanguagePack* pack = packs_[static_cast<size_t>(index)].get();
  if (pack->header_only) {
    DWORD result = ReadLanguageFile(pack->path, pack, false);
    if (result != 0) {
      ReadLanguageFile(pack->path, pack, true);
      if (!pack->HeaderComplete()) {
        packs_.erase(packs_.begin() + index);
        if (current_ > index) {
          --current_;
        } else if (current_ == index) {
          current_ = -1;
        }
      }
      return result;
    }
  }
  if (current_ >= 0 && current_ != index) {
    packs_[static_cast<size_t>(current_)]->ResetToHeader();
  }
  current_ = index;
  return 0;
}

DWORD Localizer::SelectModule(const std::u16string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (current_ < 0) {
    return kLangNoPack;
  }
  LanguagePack* pack = packs_[static_cast<size_t>(current_)].get();
  for (size_t i = 0; i < pack->modules.size(); ++i) {
    if (pack->modules[i]->name == name) {
      pack->current_module = i;
      return 0;
    }
  }
  pack->current_module = 0;
  return kLangNoModule;
}

int Localizer::current_index() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

size_t Localizer::pack_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return packs_.size();
}

const LanguagePack* Localizer::pack(size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index < packs_.size() ? packs_[index].get() : nullptr;
}

const LanguageModule* Localizer::CurrentModuleLocked() const {
  if (current_ < 0) {
    return nullptr;
  }
  const LanguagePack* pack = packs_[static_cast<size_t>(current_)].get();
  return pack->modules[pack->current_module].get();
}

const LanguageModule* Localizer::CommonModuleLocked() const {
  if (current_ < 0) {
    return nullptr;
  }
  return packs_[static_cast<size_t>(current_)]->modules[0].get();
}

const char16_t* Localizer::GetString(uint32_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index > static_cast<uint32_t>(kMaxStringId)) {
    return nullptr;
  }
  for (const LanguageModule* module : {CurrentModuleLocked(), CommonModuleLocked()}) {
    if (module != nullptr) {
      if (const char16_t* text = module->String(static_cast<int32_t>(index))) {
        return text;
      }
    }
  }
  return nullptr;
}

void Localizer::TranslateWindow(WindowWalker* walker,
                                HWND window,
                                int dialog_id,
                                DialogTemplateSource* templates) {
  if (walker == nullptr || window == nullptr) {
    return;
  }
  if (dialog_id == 0) {
    dialog_id = walker->GetDlgCtrlID(window);
    if (dialog_id == 0) {
      return;
    }
  }
  // A copy of the dialog's texts, so that no lock is held while calling into windows.
  DialogText dialog;
  bool have_dialog = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const LanguageModule* module : {CurrentModuleLocked(), CommonModuleLocked()}) {
      if (module != nullptr) {
        if (const DialogText* found = module->Dialog(dialog_id)) {
          dialog = *found;
          have_dialog = true;
          break;
        }
      }
    }
  }
  std::map<int32_t, std::u16string> template_texts;
  std::vector<uint8_t> bytes;
  if (templates != nullptr && templates->LoadDialogTemplate(dialog_id, &bytes)) {
    ReadDialogTemplateTexts(bytes.data(), bytes.size(), &template_texts);
  }
  if (have_dialog && !dialog.caption.empty()) {
    walker->SetWindowText(window, dialog.caption.c_str());
  } else if (auto it = template_texts.find(-1); it != template_texts.end()) {
    walker->SetWindowText(window, it->second.c_str());
  }
  for (HWND child : walker->Children(window)) {
    std::u16string text = walker->GetWindowText(child).substr(0, 31);
    if (!text.empty() && text.front() == u'<' && text.back() == u'>') {
      continue;
    }
    if ((walker->GetExStyle(child) & WS_EX_NOINHERITLAYOUT) != 0) {
      continue;
    }
    std::u16string class_name = walker->GetClassName(child);
    bool skipped = false;
    for (const std::u16string& skip : skipped_classes_) {
      skipped = skipped || class_name == skip;
    }
    int id = walker->GetDlgCtrlID(child);
    if (skipped || id == 0) {
      continue;
    }
    if (have_dialog) {
      auto it = dialog.controls.find(id);
      if (it != dialog.controls.end() && !it->second.text.empty()) {
        walker->SetWindowText(child, it->second.text.c_str());
        continue;
      }
    }
    if (auto it = template_texts.find(id); it != template_texts.end()) {
      walker->SetWindowText(child, it->second.c_str());
    }
  }
}

bool Localizer::ExcludeWindow(WindowWalker* walker, HWND window) {
  walker->SetExStyle(window, walker->GetExStyle(window) | WS_EX_NOINHERITLAYOUT);
  return true;
}

// ---- Formatting ----

DWORD FormatText(char16_t** out,
                 uintptr_t id_or_text,
                 const win::FormatArg* args,
                 size_t count,
                 TextResolver resolver) {
  if (out == nullptr || *out != nullptr) {
    return 0;
  }
  const char16_t* source = id_or_text > 0xFFFF   ? reinterpret_cast<const char16_t*>(id_or_text)
                           : resolver != nullptr ? resolver(id_or_text)
                                                 : nullptr;
  if (source == nullptr) {
    return 0;
  }
  // Inserts past the argument count are escaped so that they stay as written.
  std::u16string text;
  for (const char16_t* p = source; *p != 0; ++p) {
    if (*p != u'%') {
      text.push_back(*p);
      continue;
    }
    char16_t next = p[1];
    if (next >= u'1' && next <= u'9') {
      size_t number = next - u'0';
      size_t digits = 1;
      if (p[2] >= u'0' && p[2] <= u'9') {
        number = number * 10 + (p[2] - u'0');
        digits = 2;
      }
      text += number > count ? u"%%" : u"%";
      text.append(p + 1, digits);
      p += digits;
      continue;
    }
    text.push_back(u'%');
    if (next != 0) {
      text.push_back(next);
      ++p;
    }
  }
  win::FormatArgs arguments{args, count, win::FormatArgWidth::k64};
  char16_t* result = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      text.c_str(), 0, 0, reinterpret_cast<LPWSTR>(&result), 0, &arguments);
  if (length == 0) {
    if (result != nullptr) {
      LocalFree(result);
    }
    return 0;
  }
  *out = result;
  return length;
}

void LocalText::Free(char16_t* text) {
  if (text != nullptr) {
    LocalFree(text);
  }
}

size_t InstanceTable::Add(void* object) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = hint_; i < kSlots; ++i) {
    if (slots_[i] == nullptr) {
      slots_[i] = object;
      hint_ = i;
      return i;
    }
  }
  return kSlots;
}

void InstanceTable::Remove(size_t slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (slot < kSlots && slots_[slot] != nullptr) {
    slots_[slot] = nullptr;
    hint_ = slot;
  }
}

void* InstanceTable::Get(size_t slot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slot < kSlots ? slots_[slot] : nullptr;
}
