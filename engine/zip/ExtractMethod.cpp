#include "engine/zip/ExtractMethod.h"

#include <vector>

#include "imaging/base/ZlibInflate.h"

namespace Zlib {

namespace {

glib::ERetcode WriterResult(const EntryWriter& out) {
  if (out.overflow()) {
    return glib::kBADD;
  }
  return out.failed() ? glib::kWERR : glib::kRCOK;
}

}  // namespace

std::unique_ptr<ExtractMethod> ExtractMethod::For(uint16_t method) {
  switch (method) {
    case 0:
      return std::make_unique<Store>();
    case 1:
      return std::make_unique<Shrink>();
    case 8:
      return std::make_unique<Flate>();
    case 9:
      return std::make_unique<Squash>();
    default:
      return nullptr;
  }
}

glib::ERetcode Store::Run(EntryReader* in, EntryWriter* out) {
  std::vector<uint8_t> block(32767);
  while (in->left() > 0) {
    const size_t got = in->Read(block.data(), 1, block.size());
    if (got == 0) {
      return glib::kBADD;  // the archive ends inside the entry
    }
    if (out->Write(block.data(), 1, got) != got) {
      return WriterResult(*out);
    }
  }
  return glib::kRCOK;
}

glib::ERetcode Flate::Run(EntryReader* in, EntryWriter* out) {
  glib::InflateOptions options;
  options.raw = true;
  options.input_length = in->left();
  const glib::ERetcode code = glib::InflateStream(in, out, options);
  if (code == glib::kWERR) {
    return WriterResult(*out);
  }
  if (code == glib::kOMEM) {
    return glib::kOMEM;
  }
  return code.ok() ? glib::kRCOK : glib::kBADD;
}

}  // namespace Zlib
