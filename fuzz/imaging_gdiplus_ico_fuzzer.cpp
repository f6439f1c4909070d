// Any bytes as an icon file through GDI+ and the imaging library's codec provider: the
// directory, the PNG and DIB entries and the AND mask must neither crash nor read outside the
// file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/scratch_folder.h"
#include "imaging/base/DecoderLimits.h"
#include "imaging/formats/ImageFunctions.h"
#include "imaging/pixmap/CreateFromEMF.h"
#include "platform/gdi/gdiplus/GdiplusFlat.h"
#include "platform/win/CodePage.h"

// Spool files and their folder are made in the scratch folder. As in the format targets, a low
// decoder limit keeps the blank rows a cut picture may be completed with (up to the limit)
// within one input's time; the default limit gives such pictures 16M pixels.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tsl::fuzz::UseScratchFolderAsTemp();
  glib::SetDecoderByteLimit(uint64_t{1} << 24);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    glib::BindImageFormats();
    static glib::GdiPlusInit gdiplus;
    gdiplus.Startup();
    return tsl::fuzz::ScratchFile("in.ico");
  }();
  // The directory comes first, so every input is read as an icon.
  std::string bytes("\0\0\1\0", 4);
  bytes.append(reinterpret_cast<const char*>(data), size);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    return 0;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  GpImage* image = nullptr;
  if (GdipLoadImageFromFile(win::Utf8ToUtf16(path).c_str(), &image) == Ok) {
    UINT w = 0;
    GdipGetImageWidth(image, &w);
    GdipDisposeImage(image);
  }
  std::remove(path.c_str());
  return 0;
}
