/*
 * Creates, finds and deletes printers that are recognised by a marker in their printer data.
 * Adding first lists the existing printers to choose a free name, then creates the printer and
 * writes the marker. Every later change goes through OpenTemporaryPrinter, which hands out a
 * handle only after checking that marker. The add, delete and device mode commands run as the
 * spooler for their whole length, while the clean-up of all temporary printers uses the identity
 * its caller already has.
 */
#include "portmon/TempPrinters.h"

#include <cstring>
#include <vector>

#include "driver/shared/FileNames.h"
#include "platform/registry/Registry.h"
#include "platform/spooler/WinSpool.h"
#include "portmon/XcvInput.h"

namespace {

constexpr char16_t kMarkerValue[] = u"Extra1";
constexpr char16_t kPortName[] = u"TSL";
// A printer list larger than this is not a list this spooler gives.
constexpr DWORD kMaxEnumBytes = 16u << 20;

bool Enumerate(DWORD level, std::vector<uint8_t>* buffer, DWORD* count) {
  DWORD needed = 0;
  *count = 0;
  // Success with no buffer means the list is empty. Otherwise this call is expected to fail and
  // report the bytes needed.
  if (EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, level, nullptr, 0, &needed, count))
    return true;  // no printers
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0 || needed > kMaxEnumBytes)
    return false;
  buffer->assign(needed, 0);
  // The list can grow between the two calls. This one then fails and the caller sees an error, not
  // a partial list.
  return EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, level, buffer->data(), needed, &needed, count);
}

std::vector<std::u16string> PrinterNames(DWORD level, bool* ok) {
  std::vector<uint8_t> buffer;
  DWORD count = 0;
  std::vector<std::u16string> names;
  *ok = Enumerate(level, &buffer, &count);
  if (!*ok)
    return names;
  size_t record = level == 4 ? sizeof(PRINTER_INFO_4W) : sizeof(PRINTER_INFO_2W);
  // The records lie back to back at the start of the buffer, so the count is checked before any is
  // read: with 24-byte records, 240 bytes hold at most 10.
  if (count > buffer.size() / record) {
    *ok = false;
    return names;
  }
  for (DWORD i = 0; i < count; ++i) {
    const uint8_t* entry = buffer.data() + i * record;
    LPWSTR name = level == 4 ? reinterpret_cast<const PRINTER_INFO_4W*>(entry)->pPrinterName
                             : reinterpret_cast<const PRINTER_INFO_2W*>(entry)->pPrinterName;
    // The name points into the buffer, so it is copied before the buffer goes.
    if (name)
      names.emplace_back(name);
  }
  return names;
}

// Runs as the spooler itself for the length of a scope, then as the client again.
class AsSpooler {
 public:
  AsSpooler() : token_(RevertToPrinterSelf()) {}
  ~AsSpooler() {
    // A null token means there was no client to return to.
    if (token_)
      ImpersonatePrinterClient(token_);
  }

 private:
  HANDLE token_;
};

}  // namespace

HANDLE OpenTemporaryPrinter(const std::u16string& name) {
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  if (!OpenPrinterW(name.c_str(), &printer, &defaults))
    return nullptr;
  DWORD type = 0, value = 0, needed = 0;
  // The type is checked as well as the value, so other data under the same name does not pass as
  // the marker.
  if (GetPrinterDataW(printer, kMarkerValue, &type, reinterpret_cast<LPBYTE>(&value), sizeof(value),
                      &needed) != ERROR_SUCCESS ||
      type != REG_DWORD || value != 1) {
    ClosePrinter(printer);
    // Set after ClosePrinter, so that the close cannot replace the error the caller reads.
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return printer;
}

void DeleteTemporaryPrinters() {
  bool ok = false;
  for (const std::u16string& name : PrinterNames(2, &ok)) {
    if (HANDLE printer = OpenTemporaryPrinter(name)) {
      DeletePrinter(printer);
      ClosePrinter(printer);
    }
  }
}

DWORD AddTemporaryPrinter(const std::u16string& name,
                          bool share,
                          char16_t* out,
                          size_t out_chars,
                          DWORD* needed) {
  AsSpooler self;
  bool ok = false;
  std::vector<std::u16string> existing = PrinterNames(4, &ok);
  if (!ok)
    return 0;
  std::u16string unique;
  if (!MakeUniquePrinterName(name, existing, out_chars, &unique)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // MakeUniquePrinterName has already counted the terminator against out_chars. "abc" needs 4
  // characters, and `needed` receives its size in bytes, 8.
  std::memcpy(out, unique.c_str(), (unique.size() + 1) * sizeof(char16_t));
  if (needed)
    *needed = static_cast<DWORD>((unique.size() + 1) * sizeof(char16_t));
  std::u16string driver = kProductName, processor = u"WINPRINT", datatype = u"NT EMF 1.003",
                 port = kPortName;
  PRINTER_INFO_2W info{};
  // The structure only borrows these strings, so they must live until AddPrinterW returns.
  info.pPrinterName = unique.data();
  info.pShareName = share ? unique.data() : nullptr;
  info.pPortName = port.data();
  info.pDriverName = driver.data();
  info.pPrintProcessor = processor.data();
  info.pDatatype = datatype.data();
  info.Attributes = share ? 0x49 : 0x41;
  HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  if (!printer)
    return 0;
  DWORD one = 1;
  SetPrinterDataW(printer, kMarkerValue, REG_DWORD, reinterpret_cast<LPBYTE>(&one), sizeof(one));
  return ClosePrinter(printer) ? 1 : 0;
}

DWORD DeleteTemporaryPrinter(const std::u16string& name) {
  AsSpooler self;
  HANDLE printer = OpenTemporaryPrinter(name);
  if (!printer)
    return 0;
  BOOL result = DeletePrinter(printer);
  ClosePrinter(printer);
  return result ? 1 : 0;
}

DWORD SetTemporaryPrinterDevMode(const std::u16string& name, const void* devmode) {
  AsSpooler self;
  HANDLE printer = OpenTemporaryPrinter(name);
  if (!printer)
    return 0;
  PRINTER_INFO_8W info{reinterpret_cast<LPDEVMODEW>(const_cast<void*>(devmode))};
  BOOL result = SetPrinterW(printer, 8, reinterpret_cast<LPBYTE>(&info), 0);
  ClosePrinter(printer);
  return result ? 1 : 0;
}
