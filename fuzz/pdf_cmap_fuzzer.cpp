// A cmap table read through its best subtable and through all of them, then written.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pdf/core/runtime/Exception.h"
#include "pdf/render/fontfile/CmapTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    pdf::TCharInfoList list;
    pdf::TCMap_table best(&list);
    best.Read(data, size);
  } catch (const pdf::TException&) {
  }
  try {
    pdf::TCharInfoList list;
    pdf::TCMap_table all(&list);
    all.ReadAll(data, size);
    for (auto& sub : all.format4)
      sub->Finish();
    all.Layout();
    std::vector<uint8_t> out(pdf::Pad4(all.GetSize()));
    all.Write(out.data());
  } catch (const pdf::TException&) {
  }
  return 0;
}
