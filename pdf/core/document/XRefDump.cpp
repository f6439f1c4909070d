// The object table of a document as text, one line per entry, for diagnosis.
#include <cstdint>

#include "pdf/core/document/Document.h"
#include "pdf/core/runtime/List.h"
#include "pdf/core/runtime/ListDump.h"

namespace pdf {

int FormatXRefEntry(char* buffer, int length, const void* item, int index) {
  if (item == nullptr)
    return FormatDumpLine(buffer, length, "NULL\n");
  const auto* e = static_cast<const XRefEntry*>(item);
  // Offsets past the int range show as its maximum.
  const int offset = e->offset > INT32_MAX ? INT32_MAX : static_cast<int>(e->offset);
  const unsigned flags = (e->present != 0 ? 1u : 0u) | (e->writable != 0 ? 2u : 0u) |
                         (e->written != 0 ? 4u : 0u) | (e->compressed != 0 ? 8u : 0u);
  return FormatDumpLine(buffer, length, "%u\t%i\t%i\t%c\t%p\t%i\t%x\t%i\n",
                        static_cast<unsigned>(index), offset, e->generation,
                        e->in_use != 0 ? 'n' : 'f', static_cast<const void*>(e->object),
                        e->container, flags, e->index);
}

void TPDFDoc::DumpXRefTable(const char* file_name) const {
  TList list(entry_count_ == 0 ? 1 : entry_count_, kNoMax, nullptr, kListNotOwner, 0);
  for (uint32_t i = 0; i < entry_count_; ++i)
    list.Append(entries_[i].present != 0 ? &entries_[i] : nullptr);
  list.SetFormatter(&FormatXRefEntry);
  // Each text ends its own line: no line length forces a break.
  list.DumpToFile(file_name, INT32_MAX, 128, 0);
}

}  // namespace pdf
