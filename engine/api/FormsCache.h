// The engine's face over the process's paper-form store: the same store the driver's pages
// use, so forms added on either side appear on the other. Lookups return shared records from a
// snapshot of the list; a record dropped by a reload or a removal stays readable through every
// holder. Changes and their save run under one re-entrant lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "driver/shared/Forms.h"

namespace engine {

class FormsCache {
 public:
  using Form = FormDatabase::Form;

  // The process's cache, made on first use (loading is separate).
  static FormsCache& Get();

  // Rebuilds the list from the registry; nothing when loaded and `force` is not set.
  void Reload(bool force);
  // Each of these loads the list first.
  Form FindById(uint16_t id);
  Form FindByName(std::u16string_view name);
  // "#<digits>": a form id; "#<other>": the name after "#"; anything else: a name.
  Form FindByIdentity(std::u16string_view text);
  std::vector<Form> Forms();

  enum class AddResult { kAdded, kNameExists, kNoFreeId };
  // Adds a user form (name cut to 31 characters) with the next free id, appends it to the
  // favourites and saves.
  AddResult AddForm(std::u16string_view name,
                    int32_t width,
                    int32_t height,
                    uint8_t unit,
                    Form* added = nullptr);
  // Removes a user form and saves; false for built-in and unknown ids.
  bool RemoveForm(uint16_t id);

 private:
  FormsCache() = default;
  std::recursive_mutex lock_;
};

}  // namespace engine
