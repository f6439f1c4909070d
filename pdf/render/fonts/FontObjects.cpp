// Loading referenced values of font dictionaries through the document's object table.
#include "pdf/render/fonts/FontObjects.h"

#include <vector>

#include "pdf/core/objects/Objects.h"
#include "pdf/core/objects/Parser.h"

namespace pdf {
namespace {

struct SScope {
  IObjectTable* table;
  std::vector<SPDFObject*> held;
};

thread_local SScope* t_scope = nullptr;

// A reference to a reference is followed this many times at most.
constexpr int kMaxIndirections = 8;

}  // namespace

SFontObjectScope::SFontObjectScope(IObjectTable* table) : previous_(t_scope) {
  t_scope = new SScope{table, {}};
}

SFontObjectScope::~SFontObjectScope() {
  for (SPDFObject* o : t_scope->held)
    ReleaseObject(o);
  delete t_scope;
  t_scope = static_cast<SScope*>(previous_);
}

const SPDFObject* FontValue(const SPDFObject* value) {
  for (int i = 0; i < kMaxIndirections; ++i) {
    if (value == nullptr || value->type != kObjRef || t_scope == nullptr ||
        t_scope->table == nullptr)
      return value;
    const SPDFObject* target = static_cast<const SIndirectObj*>(value)->target;
    if (target == nullptr)
      return nullptr;
    SPDFObject* loaded = t_scope->table->LoadObject(target->number, target->generation);
    if (loaded != nullptr)
      t_scope->held.push_back(loaded);
    value = loaded;
  }
  return value != nullptr && value->type == kObjRef ? nullptr : value;
}

}  // namespace pdf
