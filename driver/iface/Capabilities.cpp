// Device capabilities and device-mode conversion.
#include "driver/iface/Capabilities.h"

#include <cstring>

#include "driver/iface/CallerScope.h"
#include "driver/iface/DevModeCache.h"
#include "driver/iface/DriverLink.h"
#include "driver/shared/DevMode.h"
#include "driver/shared/Forms.h"
#include "driver/shared/JobContext.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/Status.h"

namespace iface {

namespace {

// Answers queries about what the device offers and converts device modes to this driver's layout.
// Paper queries go through one function that lays the caller's device mode over the built-in
// defaults to see whether a custom size joins the known forms; the other capabilities are answered
// on the spot. Callers commonly ask once with a null output for the count and again with a buffer
// sized from it, so the count returned and the entries written have to agree. Conversion likewise
// starts from complete defaults and merges the source on top.
struct Resolution {
  int id;
  int32_t x;
  int32_t y;
};
constexpr Resolution kResolutions[] = {{31, 96, 96},
                                       {32, 150, 150},
                                       {33, 296, 192},
                                       {34, 300, 300},
                                       {35, 600, 600}};

// Win32 fixes these entry sizes: the caller allocates count * 64 units for paper names and count *
// 24 for bin names, and finds each name by its position.
constexpr size_t kPaperNameChars = 64;
constexpr size_t kBinNameChars = 24;

// Zeroes the whole entry first, so a short name is padded; a long one is cut to capacity - 1 units
// and stays terminated.
void WriteName(char16_t* out, const char16_t* name, size_t capacity) {
  std::memset(out, 0, capacity * sizeof(char16_t));
  for (size_t i = 0; i + 1 < capacity && name[i] != 0; ++i)
    out[i] = name[i];
}

// The caller's device mode merged over the built-in defaults.
struct QueryDevMode {
  explicit QueryDevMode(const DEVMODEW* devmode) {
    CompleteDriverDevMode(&holder);
    // A null device mode has length 0, which leaves the plain defaults in the holder.
    if (size_t length = DevModeLength(devmode)) {
      DevModeHolder source(const_cast<DEVMODEW*>(devmode), length, 0);
      MergeDevMode(&holder, &source, kMergeSettings);
      holder.Invalidate();
    }
  }
  bool UserSize() { return holder.ResolvePaper() && holder.form_id() == kCustomFormId; }
  DevModeHolder holder{nullptr, 0, 0};
};

DWORD Papers(WORD capability, void* output, const DEVMODEW* devmode) {
  QueryDevMode query(devmode);
  bool user_size = query.UserSize();
  std::vector<FormDatabase::Form> forms = FormDatabase::Instance().Forms();
  // The custom size counts as one more entry, written after the forms: 12 forms and a custom size
  // give 13. Each case below has to write exactly this many.
  DWORD count = static_cast<DWORD>(forms.size()) + (user_size ? 1 : 0);
  if (!output)
    return count;
  switch (capability) {
    case DC_PAPERS: {
      auto* ids = static_cast<WORD*>(output);
      for (const auto& form : forms)
        *ids++ = form->id;
      if (user_size)
        *ids = kCustomFormId;
      break;
    }
    case DC_PAPERSIZE: {
      // Two values for each paper, width before height.
      auto* sizes = static_cast<int32_t*>(output);
      for (const auto& form : forms) {
        PaperLength width, height;
        *sizes++ = static_cast<int32_t>(width.Set(form->unit, form->width));
        *sizes++ = static_cast<int32_t>(height.Set(form->unit, form->height));
      }
      if (user_size) {
        bool known = query.holder.ResolvePaper();
        *sizes++ = known ? static_cast<int32_t>(query.holder.x_length().length) : 0;
        *sizes = known ? static_cast<int32_t>(query.holder.y_length().length) : 0;
      }
      break;
    }
    default: {  // DC_PAPERNAMES, DC_MEDIAREADY
      auto* names = static_cast<char16_t*>(output);
      for (const auto& form : forms) {
        WriteName(names, form->name.c_str(), kPaperNameChars);
        names += kPaperNameChars;
      }
      if (user_size)
        WriteName(names, u"Custom size", kPaperNameChars);
      break;
    }
  }
  return count;
}

template <typename T>
void Put(void* output, T value) {
  // A null output is a query for the return value alone. The copy also works when the caller's
  // buffer is not aligned for T.
  if (output)
    std::memcpy(output, &value, sizeof(T));
}

}  // namespace

size_t DevModeLength(const DEVMODEW* devmode) {
  // Zero tells the callers here that there is nothing to merge. For other input the length is what
  // the header claims, not a measured size.
  if (!devmode)
    return 0;
  return static_cast<size_t>(devmode->dmSize) + devmode->dmDriverExtra;
}

DWORD DeviceCapabilities(HANDLE,
                         const char16_t*,
                         WORD capability,
                         void* output,
                         const DEVMODEW* devmode) {
  // Lives until the function returns, so the caller record covers the whole query and is cleared
  // on every way out.
  CallerScope caller;
  switch (capability) {
    case DC_FIELDS:
      return 0x16D0F;
    case DC_PAPERS:
    case DC_PAPERSIZE:
    case DC_PAPERNAMES:
    case DC_MEDIAREADY:
      return Papers(capability, output, devmode);
    case DC_MINEXTENT:
      // Width in the low word and length in the high word, in tenths of a millimetre: 0x64 is 100,
      // so the smallest paper is 10 by 10 mm.
      Put<DWORD>(output, 0x00640064);
      return 0x00640064;
    case DC_MAXEXTENT:
      Put<DWORD>(output, 0x7FFF7FFF);
      return 0x7FFF7FFF;
    case DC_BINS:
      Put<WORD>(output, 7);  // DMBIN_AUTO
      return 1;
    case DC_DUPLEX:
      return 0;
    case DC_SIZE:
      return sizeof(DEVMODEW);
    case DC_EXTRA:
      return kPrivateDevModeSize;
    case DC_VERSION:
      return 0x401;
    case DC_DRIVER:
      return 0x504;
    case DC_BINNAMES:
      if (output)
        WriteName(static_cast<char16_t*>(output), u"Auto bin", kBinNameChars);
      return 1;
    case DC_ENUMRESOLUTIONS:
      if (output) {
        auto* pairs = static_cast<int32_t*>(output);
        for (const Resolution& r : kResolutions) {
          *pairs++ = r.x;
          *pairs++ = r.y;
        }
      }
      // Has to match the number of rows in kResolutions, since the caller sizes its buffer for
      // this many pairs.
      return 5;
    case DC_FILEDEPENDENCIES:
      Put<char16_t>(output, 0);
      return 0;
    case DC_ORIENTATION:
      return 90;
    case DC_COPIES:
      return 32767;
    case DC_COLLATE:
    case DC_PRINTRATEUNIT:
    case DC_COLORDEVICE:
      return 1;
    case DC_PRINTRATE:
    case DC_PRINTRATEPPM:
      return 12;
    case DC_PRINTERMEM:
    case DC_STAPLE:
      return 0;
    case DC_NUP:
      Put<DWORD>(output, 1);
      return 1;
    default:
      // Read as a signed value this is -1, the Win32 answer for a capability that is not
      // supported.
      return 0xFFFFFFFF;
  }
}

BOOL ConvertDevMode(const char16_t* printer_name,
                    const DEVMODEW* in,
                    DEVMODEW* out,
                    LONG* needed,
                    DWORD mode) {
  if (!needed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // `needed` carries the buffer size in and the required size out, so the old value is saved
  // before it is overwritten. A caller with a null or short buffer gets the size together with
  // ERROR_INSUFFICIENT_BUFFER, whatever mode it passed.
  LONG available = *needed;
  *needed = static_cast<LONG>(kDriverDevModeSize);
  if (!out || available < static_cast<LONG>(kDriverDevModeSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (mode != CDM_CONVERT && mode != CDM_CONVERT351 && mode != CDM_DRIVER_DEFAULT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DevModeHolder target(out, kDriverDevModeSize, static_cast<int16_t>(sizeof(DEVMODEW)));
  // The defaults go in before any merge, so settings that the source does not supply still hold
  // usable values.
  CompleteDriverDevMode(&target);
  StampJobContext(target.private_part());
  if (mode == CDM_DRIVER_DEFAULT) {
    HANDLE printer = nullptr;
    // If the printer cannot be opened or has no readable device mode, the built-in defaults stand
    // and the call still succeeds.
    if (printer_name && OpenPrinterW(printer_name, &printer, nullptr)) {
      CachedDevMode global(false);
      if (ReadPrinterDevMode(&global, printer, /*global=*/true))
        MergeDevMode(&target, &global.holder, kMergeAll);
      ClosePrinter(printer);
    }
  } else if (size_t length = DevModeLength(in)) {
    // Both convert modes end up here. With a null `in` the length is 0, this branch is skipped and
    // the caller receives the defaults.
    DevModeHolder source(const_cast<DEVMODEW*>(in), length, 0);
    MergeDevMode(&target, &source, kMergeSettings);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL DevQueryPrintEx(DEVQUERYPRINT_INFO* info) {
  // No job is refused: the answer is TRUE even for a null `info`, and a zero length says that
  // there is no message text to fetch.
  if (info)
    info->cchNeeded = 0;
  return TRUE;
}

BOOL UpgradePrinter(DWORD level, LPBYTE) {
  // Levels 1 and 2 are acknowledged without any work being done; other levels fail.
  return level == 1 || level == 2;
}

}  // namespace iface
