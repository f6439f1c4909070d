// Merging one device mode into another by parts.
#include <cstring>

#include "driver/shared/DevMode.h"

namespace {

// Merges orientation and paper first, then the remaining public fields, and last the private parts
// the caller asked for. Each change to the target's paper is followed by Invalidate, so later
// steps see the new contents. Private bytes move just when the public merge succeeded and both
// sides have a private part.
uint8_t* Bytes(PrivateDevMode* part) {
  return reinterpret_cast<uint8_t*>(part);
}

}  // namespace

bool DevModeHolder::Merge(DevModeHolder& target, DevModeHolder& source, int parts) {
  DWORD src_fields = source.fields();
  SHORT orientation = 0;
  if ((src_fields & DM_ORIENTATION) != 0 &&
      source.Read(offsetof(DEVMODEW, dmOrientation), &orientation) &&
      target.Write(offsetof(DEVMODEW, dmOrientation), orientation)) {
    target.Write(offsetof(DEVMODEW, dmFields), target.fields() | DM_ORIENTATION);
  }
  // Even when this fails, the source's paper fields have been parsed, so paper_length() below is
  // current.
  if (source.ResolvePaper()) {
    SHORT form = static_cast<SHORT>(source.form_id());
    if (target.Write(offsetof(DEVMODEW, dmPaperSize), form)) {
      DWORD f = target.fields() | DM_PAPERSIZE;
      // A standard form carries its own size: explicit lengths would contradict it.
      if (form != 0 && form != 256)
        f &= ~(DM_PAPERLENGTH | DM_PAPERWIDTH);
      target.Write(offsetof(DEVMODEW, dmFields), f);
    }
    target.Invalidate();
  }
  // Comes after the form step, so a length that the source sets explicitly gets back the flag
  // cleared there.
  if (source.paper_length() != -1 &&
      target.Write(offsetof(DEVMODEW, dmPaperLength), SHORT{source.paper_length()})) {
    target.Write(offsetof(DEVMODEW, dmFields), target.fields() | DM_PAPERLENGTH);
    target.Invalidate();
  }
  bool merged = target.MergePublicFields(source);
  target.Invalidate();
  PrivateDevMode* to = target.private_part();
  PrivateDevMode* from = source.private_part();
  // Both holders may wrap the same block, in which case there is nothing to copy.
  if (merged && to != nullptr && from != nullptr && to != from) {
    if ((parts & kMergeJobBlock) != 0)
      std::memmove(Bytes(to) + kJobPartOffset, Bytes(from) + kJobPartOffset, kJobPartSize);
    if ((parts & kMergeBody) != 0)
      std::memmove(Bytes(to) + kSettingsPartOffset, Bytes(from) + kSettingsPartOffset,
                   kSettingsPartSize);
  }
  return merged;
}
