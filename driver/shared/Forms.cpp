// The paper-form database and the favourites.
#include "driver/shared/Forms.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/shared/ProductSettings.h"
#include "platform/registry/Registry.h"
#include "platform/win/Format.h"

namespace {

struct BuiltInForm {
  uint16_t id;
  const char16_t* name;
  uint8_t unit;
  int32_t width;
  int32_t height;
};

constexpr BuiltInForm kBuiltInForms[] = {
    {1, u"Letter/ANSI A", 0, 8500, 11000},
    {3, u"Tabloid/ANSI B", 0, 11000, 17000},
    {24, u"ANSI C", 0, 17000, 22000},
    {25, u"ANSI D", 0, 22000, 34000},
    {26, u"ANSI E", 0, 34000, 44000},
    {5, u"US Legal", 0, 8500, 14000},
    {6, u"Statement", 0, 5500, 8500},
    {7, u"Executive", 0, 7250, 10500},
    {259, u"A0", 1, 8410, 11890},
    {260, u"A1", 1, 5940, 8410},
    {66, u"A2", 1, 4200, 5940},
    {8, u"A3", 1, 2970, 4200},
    {9, u"A4", 1, 2100, 2970},
    {11, u"A5", 1, 1480, 2100},
    {261, u"B0", 1, 10000, 14140},
    {262, u"B1", 1, 7070, 10000},
    {263, u"B2", 1, 5000, 7070},
    {12, u"B4", 1, 2500, 3540},
    {13, u"B5", 1, 1820, 2570},
    {14, u"Folio", 0, 8500, 13000},
    {15, u"Quarto", 1, 2150, 2750},
    {18, u"Note", 0, 8500, 11000},
    {19, u"Envelope #9", 0, 3875, 8875},
    {20, u"Envelope #10", 0, 4125, 9500},
    {21, u"Envelope #11", 0, 4500, 10375},
    {23, u"Envelope #14", 0, 5000, 11500},
    {27, u"Envelope DL", 1, 1100, 2200},
    {29, u"Envelope C3", 1, 3240, 4580},
    {30, u"Envelope C4", 1, 2290, 3240},
    {28, u"Envelope C5", 1, 1620, 2290},
    {31, u"Envelope C6", 1, 1140, 1620},
    {32, u"Envelope C65", 1, 1140, 2290},
    {33, u"Envelope B4", 1, 2500, 3530},
    {34, u"Envelope B5", 1, 1760, 2500},
    {35, u"Envelope B6", 1, 1760, 1250},
    {38, u"Envelope Personal", 0, 3625, 6500},
    {37, u"Envelope Monarch", 0, 3875, 7500},
    {264, u"ARCH A", 0, 9000, 12000},
    {265, u"ARCH B", 0, 12000, 18000},
    {266, u"ARCH C", 0, 18000, 24000},
    {267, u"ARCH D", 0, 24000, 36000},
    {268, u"ARCH E", 0, 36000, 48000},
    {269, u"ARCH E1", 0, 30000, 42000},
};
static_assert(std::size(kBuiltInForms) == kBuiltInFormCount);

constexpr REGSAM kReadWrite = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;
// Favourites beyond every possible form id are not a list anyone made.
constexpr DWORD kMaxFavoritesBytes = 65536 * 2;

// The stored favourites' form ids; empty when none are stored or the value is unusable.
std::vector<uint16_t> ReadStoredFavorites() {
  std::vector<uint16_t> ids;
  const DWORD size = ReadProductSetting(u"Favorites", nullptr, 0);
  if (size >= 2 && size <= kMaxFavoritesBytes) {
    std::vector<uint8_t> bytes(size);
    if (ReadProductSetting(u"Favorites", bytes.data(), size) == size) {
      ids.resize(size / 2);
      std::memcpy(ids.data(), bytes.data(), ids.size() * 2);
    }
  }
  return ids;
}

}  // namespace

void FormFavorites::Insert(uint16_t id, int position) {
  if (std::find(ids_.begin(), ids_.end(), id) != ids_.end()) {
    return;
  }
  size_t at = position < 0 ? ids_.size() : std::min<size_t>(position, ids_.size());
  ids_.insert(ids_.begin() + static_cast<long>(at), id);
}

void FormFavorites::Remove(uint16_t id) {
  auto it = std::find(ids_.begin(), ids_.end(), id);
  if (it != ids_.end()) {
    ids_.erase(it);
  }
}

StoredForm EncodeStoredForm(const FormRecord& form) {
  StoredForm stored;
  std::memset(&stored, 0, sizeof(stored));
  stored.id = form.id;
  stored.unit = form.unit;
  stored.width = form.width;
  stored.height = form.height;
  size_t n = std::min(form.name.size(), kFormNameChars - 1);
  std::memcpy(stored.name, form.name.data(), n * sizeof(char16_t));
  return stored;
}

bool DecodeStoredForm(const void* data, size_t size, FormRecord* form) {
  if (data == nullptr || size != sizeof(StoredForm)) {
    return false;
  }
  StoredForm stored;
  std::memcpy(&stored, data, sizeof(stored));
  // Ids of 32768 and above lie outside the range the database hands out; built-in ids cannot
  // be stored.
  if (stored.id < kFirstUserFormId || stored.id > 32767 || stored.unit > 1) {
    return false;
  }
  form->id = stored.id;
  form->unit = stored.unit;
  form->width = stored.width;
  form->height = stored.height;
  form->name.clear();
  for (size_t i = 0; i < kFormNameChars && stored.name[i] != 0; ++i) {
    form->name.push_back(stored.name[i]);
  }
  if (form->name.size() > kFormNameChars - 1) {
    form->name.resize(kFormNameChars - 1);
  }
  return true;
}

FormDatabase& FormDatabase::Instance() {
  static FormDatabase database;
  database.Reload(false);
  return database;
}

FormDatabase::FormDatabase() : list_(std::make_shared<List>()) {}

bool FormDatabase::loaded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loaded_;
}

void FormDatabase::Index(List* list) {
  list->index.clear();
  list->names.clear();
  for (size_t i = 0; i < list->forms.size(); ++i) {
    list->index.emplace_back(list->forms[i]->id, i);
    list->names.try_emplace(list->forms[i]->name, i);
  }
  std::stable_sort(list->index.begin(), list->index.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

void FormDatabase::Append(List* list, Form form) {
  auto it = std::lower_bound(
      list->index.begin(), list->index.end(), form->id,
      [](const std::pair<uint16_t, size_t>& e, uint16_t id) { return e.first < id; });
  list->index.insert(it, {form->id, list->forms.size()});
  list->names.try_emplace(form->name, list->forms.size());
  list->forms.push_back(std::move(form));
}

FormDatabase::Form FormDatabase::FindName(const List& list, const std::u16string& name) {
  auto it = list.names.find(name);
  return it == list.names.end() ? nullptr : list.forms[it->second];
}

uint32_t FormDatabase::FirstFreeId(const List& list) {
  // Ids are unique and sorted, so entry k past the first user id holds kFirstUserFormId + k
  // exactly while there is no gap: the first gap is found by bisection.
  auto first = std::lower_bound(
      list.index.begin(), list.index.end(), kFirstUserFormId,
      [](const std::pair<uint16_t, size_t>& e, uint16_t id) { return e.first < id; });
  auto gap = std::partition_point(first, list.index.end(), [&](const auto& e) {
    return e.first == kFirstUserFormId + (&e - &*first);
  });
  return kFirstUserFormId + static_cast<uint32_t>(gap - first);
}

FormDatabase::List* FormDatabase::WritableListLocked() {
  if (list_.use_count() != 1) {
    list_ = std::make_shared<List>(*list_);
  }
  // Every list is made as a non-const List; only this database holds it now.
  return const_cast<List*>(list_.get());
}

void FormDatabase::Reload(bool force) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (loaded_ && !force) {
    return;
  }
  LoadLocked();
}

void FormDatabase::LoadLocked() {
  auto list = std::make_shared<List>();
  favorites_loaded_ = false;
  loaded_ = true;
  dirty_ = false;
  added_.clear();
  removed_.clear();
  favorite_changes_.clear();
  favorites_replaced_ = false;
  for (const BuiltInForm& b : kBuiltInForms) {
    auto form = std::make_shared<FormRecord>();
    form->name = b.name;
    form->id = b.id;
    form->unit = b.unit;
    form->width = b.width;
    form->height = b.height;
    list->forms.push_back(std::move(form));
  }
  Index(list.get());

  HKEY product = OpenProductKey(false, kReadWrite);
  HKEY forms = product != nullptr ? OpenSubKey(product, u"Forms", true) : nullptr;
  if (forms != nullptr) {
    EnumSubKeys keys{forms};
    char16_t name[5];
    for (;;) {
      // Form keys are four hexadecimal digits; anything else ends the list.
      if (keys.Next(name, 5) != 5) {
        break;
      }
      HKEY key = OpenSubKey(forms, name, false);
      if (key == nullptr) {
        continue;
      }
      uint8_t data[sizeof(StoredForm)];
      DWORD size = sizeof(data);
      DWORD type = 0;
      FormRecord record;
      if (RegQueryValueExW(key, nullptr, nullptr, &type, data, &size) == ERROR_SUCCESS &&
          DecodeStoredForm(data, size, &record)) {
        auto it = std::lower_bound(
            list->index.begin(), list->index.end(), record.id,
            [](const std::pair<uint16_t, size_t>& e, uint16_t id) { return e.first < id; });
        if (it == list->index.end() || it->first != record.id) {
          Append(list.get(), std::make_shared<FormRecord>(std::move(record)));
        }
      }
      RegCloseKey(key);
    }
    RegCloseKey(forms);
  }
  if (product != nullptr) {
    RegCloseKey(product);
  }
  list_ = std::move(list);
}

FormDatabase::ListPtr FormDatabase::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return list_;
}

FormDatabase::Form FormDatabase::FindById(uint16_t id) const {
  return Find(Snapshot(), id);
}

FormDatabase::Form FormDatabase::FindByIdLocked(uint16_t id) const {
  return Find(list_, id);
}

FormDatabase::Form FormDatabase::Find(const ListPtr& list, uint16_t id) {
  auto it = std::lower_bound(
      list->index.begin(), list->index.end(), id,
      [](const std::pair<uint16_t, size_t>& e, uint16_t key) { return e.first < key; });
  if (it == list->index.end() || it->first != id) {
    return nullptr;
  }
  return list->forms[it->second];
}

FormDatabase::Form FormDatabase::FindByName(const std::u16string& name) const {
  return FindName(*Snapshot(), name);
}

FormDatabase::Form FormDatabase::FindBySize(const PaperLength& x, const PaperLength& y) const {
  ListPtr list = Snapshot();
  for (const Form& form : list->forms) {
    if (x.Get(form->unit) == form->width && y.Get(form->unit) == form->height) {
      return form;
    }
  }
  return nullptr;
}

uint16_t FormDatabase::NextFreeId() const {
  uint32_t candidate = FirstFreeId(*Snapshot());
  return candidate <= kLastUserFormId ? static_cast<uint16_t>(candidate) : 0;
}

std::vector<FormDatabase::Form> FormDatabase::Forms() const {
  return Snapshot()->forms;
}

FormDatabase::Form FormDatabase::AddForm(const std::u16string& name,
                                         int32_t width,
                                         int32_t height,
                                         uint8_t unit) {
  // Names are kept cut, so a longer name is compared by the part that would be stored.
  std::u16string cut = name.substr(0, kFormNameChars - 1);
  std::lock_guard<std::mutex> lock(mutex_);
  if (FindName(*list_, cut) != nullptr) {
    return nullptr;
  }
  uint32_t id = FirstFreeId(*list_);
  if (id > kLastUserFormId) {
    return nullptr;
  }
  auto form = std::make_shared<FormRecord>();
  form->name = cut;
  form->id = static_cast<uint16_t>(id);
  form->unit = unit;
  form->width = width;
  form->height = height;
  Append(WritableListLocked(), form);
  LoadFavoritesLocked();
  favorites_.Insert(form->id, -1);
  favorite_changes_.push_back({true, form->id});
  std::erase(removed_, form->id);
  added_.push_back(form->id);
  dirty_ = true;
  return form;
}

int FormDatabase::DeleteForm(uint16_t id) {
  if (id < kFirstUserFormId) {
    return 0;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto list = std::make_shared<List>(*list_);
  auto it = std::find_if(list->forms.begin(), list->forms.end(),
                         [id](const Form& form) { return form->id == id; });
  if (it == list->forms.end()) {
    return 0;
  }
  list->forms.erase(it);
  Index(list.get());
  list_ = std::move(list);
  LoadFavoritesLocked();
  favorites_.Remove(id);
  favorite_changes_.push_back({false, id});
  // A form added and deleted before a save never reached the registry.
  if (std::find(added_.begin(), added_.end(), id) != added_.end()) {
    std::erase(added_, id);
  } else {
    removed_.push_back(id);
  }
  dirty_ = true;
  return 1;
}

void FormDatabase::LoadFavoritesLocked() {
  if (favorites_loaded_) {
    return;
  }
  favorites_loaded_ = true;
  std::vector<uint16_t> ids = ReadStoredFavorites();
  if (ids.empty()) {
    for (const Form& form : list_->forms) {
      ids.push_back(form->id);
    }
  }
  favorites_.Assign(std::move(ids));
}

std::vector<uint16_t> FormDatabase::Favorites() {
  std::lock_guard<std::mutex> lock(mutex_);
  LoadFavoritesLocked();
  return favorites_.ids();
}

void FormDatabase::SetFavorites(std::vector<uint16_t> ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  favorites_loaded_ = true;
  favorites_.Assign(std::move(ids));
  favorites_replaced_ = true;
  favorite_changes_.clear();
  dirty_ = true;
}

bool FormDatabase::CanSave() const {
  HKEY key = OpenProductKey(false, kReadWrite);
  if (key == nullptr) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

void FormDatabase::MoveFormLocked(uint16_t id, uint16_t new_id) {
  auto list = std::make_shared<List>(*list_);
  for (Form& form : list->forms) {
    if (form->id == id) {
      auto moved = std::make_shared<FormRecord>(*form);
      moved->id = new_id;
      form = std::move(moved);
    }
  }
  Index(list.get());
  list_ = std::move(list);
  std::vector<uint16_t> ids = favorites_.ids();
  std::replace(ids.begin(), ids.end(), id, new_id);
  favorites_.Assign(std::move(ids));
  for (FavoriteChange& change : favorite_changes_) {
    if (change.id == id) {
      change.id = new_id;
    }
  }
}

void FormDatabase::SaveFormsLocked(HKEY forms) {
  for (uint16_t id : removed_) {
    char16_t name[8];
    wsprintfW(name, u"%04x", id);
    RegDeleteTreeW(forms, name);
  }
  removed_.clear();
  std::vector<uint16_t> added = std::move(added_);
  added_.clear();
  for (uint16_t id : added) {
    Form form = FindByIdLocked(id);
    if (form == nullptr) {
      continue;
    }
    // An id is claimed by creating its subkey; one another writer created meanwhile is theirs,
    // and the form moves on to the next id free both here and in the registry.
    uint32_t candidate = id;
    for (; candidate <= kLastUserFormId; ++candidate) {
      if (candidate != id && FindByIdLocked(static_cast<uint16_t>(candidate)) != nullptr) {
        continue;
      }
      char16_t name[8];
      wsprintfW(name, u"%04x", candidate);
      HKEY key = nullptr;
      DWORD disposition = 0;
      if (RegCreateKeyExW(forms, reinterpret_cast<LPCWSTR>(name), 0, nullptr, 0,
                          KEY_READ | KEY_WRITE, nullptr, &key, &disposition) != ERROR_SUCCESS) {
        candidate = kLastUserFormId + 1;
        break;
      }
      if (disposition != REG_CREATED_NEW_KEY) {
        RegCloseKey(key);
        continue;
      }
      if (candidate != id) {
        MoveFormLocked(id, static_cast<uint16_t>(candidate));
      }
      FormRecord stored_form = *form;
      stored_form.id = static_cast<uint16_t>(candidate);
      StoredForm stored = EncodeStoredForm(stored_form);
      RegSetValueExW(key, nullptr, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&stored),
                     sizeof(stored));
      RegCloseKey(key);
      break;
    }
  }
}

void FormDatabase::SaveFavoritesLocked() {
  if (!favorites_loaded_) {
    return;
  }
  if (!favorites_replaced_) {
    // Another writer may have changed the stored list since it was read: apply this process's
    // insertions and removals to what is stored now.
    std::vector<uint16_t> stored = ReadStoredFavorites();
    if (!stored.empty()) {
      FormFavorites merged;
      merged.Assign(std::move(stored));
      for (const FavoriteChange& change : favorite_changes_) {
        if (change.insert) {
          merged.Insert(change.id, -1);
        } else {
          merged.Remove(change.id);
        }
      }
      favorites_ = merged;
    }
  }
  favorite_changes_.clear();
  favorites_replaced_ = false;
  const auto& ids = favorites_.ids();
  WriteProductSetting(u"Favorites", ids.data(), static_cast<DWORD>(ids.size() * 2), false);
}

int FormDatabase::Save() {
  std::lock_guard<std::mutex> lock(mutex_);
  HKEY product = OpenProductKey(false, kReadWrite | DELETE);
  if (product != nullptr) {
    HKEY forms = OpenSubKey(product, u"Forms", true);
    if (forms != nullptr) {
      SaveFormsLocked(forms);
      RegCloseKey(forms);
    }
    RegCloseKey(product);
  }
  SaveFavoritesLocked();
  dirty_ = false;
  return 1;
}

void FormDatabase::SaveAtUnload() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loaded_ || !dirty_) {
      return;
    }
  }
  Save();
}

uint8_t PaperSettings::SetOrientation(uint8_t new_orientation) {
  if (new_orientation == orientation) {
    return orientation;
  }
  orientation = new_orientation;
  DWORD old_x = x.dpi;
  DWORD old_y = y.dpi;
  if (unit == PaperLength::kPixels) {
    x.length = static_cast<DWORD>(
        MulDiv(static_cast<int>(x.length), static_cast<int>(old_x), static_cast<int>(old_y)));
    y.length = static_cast<DWORD>(
        MulDiv(static_cast<int>(y.length), static_cast<int>(old_y), static_cast<int>(old_x)));
  }
  x.dpi = old_y;
  y.dpi = old_x;
  x.Clamp();
  y.Clamp();
  return orientation;
}

FormDatabase::Form PaperSettings::GetForm() const {
  return FormDatabase::Instance().FindById(form_id);
}
