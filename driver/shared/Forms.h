// The paper forms: 43 built-in forms and the user's own, kept in the current user's product
// key, with the user's list of favourite form ids.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/shared/DevMode.h"
#include "driver/shared/Records.h"

struct FormRecord {
  std::u16string name;
  uint16_t id = 0;
  uint8_t unit = 0;  // 0 = 1/1000 inch, 1 = 1/10 mm
  int32_t width = 0;
  int32_t height = 0;
};

inline constexpr uint16_t kCustomFormId = 256;
inline constexpr uint16_t kFirstUserFormId = 270;
inline constexpr uint16_t kLastUserFormId = 32766;
inline constexpr size_t kFormNameChars = 32;
inline constexpr size_t kBuiltInFormCount = 43;

// The user's ordered short list of form ids.
class FormFavorites {
 public:
  // Nothing when the id is present; otherwise inserts at min(position, count) (-1 = end).
  void Insert(uint16_t id, int position);
  // Removes the first occurrence of the id.
  void Remove(uint16_t id);
  const std::vector<uint16_t>& ids() const { return ids_; }
  void Assign(std::vector<uint16_t> ids) { ids_ = std::move(ids); }

 private:
  std::vector<uint16_t> ids_;
};

// The record as stored in the registry, and back. Decode checks every field: the id must be a
// user form id and the unit 0 or 1.
StoredForm EncodeStoredForm(const FormRecord& form);
bool DecodeStoredForm(const void* data, size_t size, FormRecord* form);

// One database per process. Lookups return shared records from a consistent snapshot of the
// list, so a reload on another thread never frees a record a caller still holds.
class FormDatabase {
 public:
  using Form = std::shared_ptr<const FormRecord>;

  // The process's database, loaded on first use.
  static FormDatabase& Instance();

  FormDatabase();
  // Reloads from the registry; nothing when loaded and force is not set.
  void Reload(bool force);
  Form FindById(uint16_t id) const;
  Form FindByName(const std::u16string& name) const;
  Form FindBySize(const PaperLength& x, const PaperLength& y) const;
  uint16_t NextFreeId() const;
  // Adds a user form (name cut to 31 characters); null when the name exists or no id is
  // free. Nothing is written to the registry.
  Form AddForm(const std::u16string& name, int32_t width, int32_t height, uint8_t unit);
  // Deletes a user form; 0 for built-in or unknown ids.
  int DeleteForm(uint16_t id);
  // Writes this process's changes since the last load to the registry: the subkeys of the forms
  // it added (an id another writer took meanwhile moves the form on to a free one), the removal
  // of those it deleted, and its insertions into and removals from the stored favourites. Forms
  // and favourites another writer stored stay. Returns 1.
  int Save();
  // Saves at unload only when the database was loaded and changed since, so a process that
  // never looked at the forms cannot wipe the stored ones.
  void SaveAtUnload();
  bool CanSave() const;

  // The forms in list order.
  std::vector<Form> Forms() const;
  // The favourites, loaded once per load of the database.
  std::vector<uint16_t> Favorites();
  void SetFavorites(std::vector<uint16_t> ids);
  bool loaded() const;

 private:
  struct List {
    std::vector<Form> forms;
    // Sorted (id, position) pairs.
    std::vector<std::pair<uint16_t, size_t>> index;
    // Each name's first position.
    std::unordered_map<std::u16string, size_t> names;
  };
  using ListPtr = std::shared_ptr<const List>;

  void LoadLocked();
  void SaveFormsLocked(HKEY forms);
  void SaveFavoritesLocked();
  // Replaces the record of `id` by one with `new_id`, in the list and the favourites.
  void MoveFormLocked(uint16_t id, uint16_t new_id);
  void LoadFavoritesLocked();
  ListPtr Snapshot() const;
  Form FindByIdLocked(uint16_t id) const;
  static Form Find(const ListPtr& list, uint16_t id);
  static void Index(List* list);
  // Appends a form whose id is not in the list yet.
  static void Append(List* list, Form form);
  static Form FindName(const List& list, const std::u16string& name);
  // The lowest free user form id, or kLastUserFormId + 1.
  static uint32_t FirstFreeId(const List& list);
  // The list to change: this one while no snapshot of it is held elsewhere, else a copy.
  List* WritableListLocked();

  mutable std::mutex mutex_;
  bool loaded_ = false;
  bool dirty_ = false;
  ListPtr list_;
  bool favorites_loaded_ = false;
  FormFavorites favorites_;
  // Changes since the last load, applied by Save.
  std::vector<uint16_t> added_;
  std::vector<uint16_t> removed_;
  struct FavoriteChange {
    bool insert;
    uint16_t id;
  };
  std::vector<FavoriteChange> favorite_changes_;
  bool favorites_replaced_ = false;
};

// The piece of the settings model that works on paper settings.
struct PaperSettings {
  uint16_t form_id = 9;
  uint8_t unit = 1;
  PaperLength x;
  PaperLength y;
  uint8_t orientation = 1;  // 1 portrait, 0 landscape

  // Stores a new orientation and exchanges the two resolutions (rescaling pixel lengths).
  uint8_t SetOrientation(uint8_t new_orientation);
  FormDatabase::Form GetForm() const;
};
