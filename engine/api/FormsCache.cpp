#include "engine/api/FormsCache.h"

namespace engine {

FormsCache& FormsCache::Get() {
  static FormsCache cache;
  return cache;
}

void FormsCache::Reload(bool force) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  FormDatabase::Instance().Reload(force);
}

FormsCache::Form FormsCache::FindById(uint16_t id) {
  return FormDatabase::Instance().FindById(id);
}

FormsCache::Form FormsCache::FindByName(std::u16string_view name) {
  return FormDatabase::Instance().FindByName(std::u16string(name));
}

FormsCache::Form FormsCache::FindByIdentity(std::u16string_view text) {
  if (text.size() >= 2 && text[0] == u'#' && text[1] >= u'0' && text[1] <= u'9') {
    uint32_t id = 0;
    for (size_t i = 1; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
      id = id * 10 + static_cast<uint32_t>(text[i] - u'0');
      if (id > 0xFFFF)
        return nullptr;  // no 16-bit id reads this way
    }
    return FindById(static_cast<uint16_t>(id));
  }
  if (!text.empty() && text[0] == u'#')
    return FindByName(text.substr(1));
  return FindByName(text);
}

std::vector<FormsCache::Form> FormsCache::Forms() {
  return FormDatabase::Instance().Forms();
}

FormsCache::AddResult FormsCache::AddForm(std::u16string_view name,
                                          int32_t width,
                                          int32_t height,
                                          uint8_t unit,
                                          Form* added) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  FormDatabase& db = FormDatabase::Instance();
  std::u16string text(name);
  if (db.FindByName(text.substr(0, kFormNameChars - 1)) != nullptr)
    return AddResult::kNameExists;
  Form form = db.AddForm(text, width, height, unit);
  if (form == nullptr)
    return db.FindByName(text.substr(0, kFormNameChars - 1)) != nullptr ? AddResult::kNameExists
                                                                        : AddResult::kNoFreeId;
  db.Save();
  if (added)
    *added = db.FindByName(form->name);  // the save may have moved it to another id
  return AddResult::kAdded;
}

bool FormsCache::RemoveForm(uint16_t id) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  FormDatabase& db = FormDatabase::Instance();
  if (db.DeleteForm(id) == 0)
    return false;
  db.Save();
  return true;
}

}  // namespace engine
