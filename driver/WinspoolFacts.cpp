// The spooler facts the shared driver code asks for, answered by the spooler client: the
// printer-driver directory and the caller's account at a print server (XcvData "8").
#include "driver/WinspoolFacts.h"

#include <vector>

#include "driver/shared/Runtime.h"
#include "driver/shared/SpoolerFacts.h"
#include "platform/spooler/WinSpool.h"

namespace {

// Answers the shared code's questions through spooler client calls, with false standing for no
// answer. One static object without state of its own serves every request: binding stores its
// address and registers the function that clears it again at exit.
class WinspoolFacts : public SpoolerFacts {
 public:
  bool PrinterDriverDirectory(std::u16string* directory) override {
    DWORD needed = 0;
    GetPrinterDriverDirectoryW(nullptr, nullptr, 1, nullptr, 0, &needed);
    // `needed` counts bytes, so 4096 allows at most 2048 UTF-16 units including the terminator.
    if (needed < 2 || needed > 4096)
      return false;
    // The extra zero unit keeps the text terminated even if the call fills all the bytes it asked
    // for.
    std::vector<char16_t> buffer(needed / 2 + 1, u'\0');
    if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(buffer.data()),
                                    needed, &needed))
      return false;
    *directory = buffer.data();
    return true;
  }

  bool ServerUserName(const std::u16string& server, char16_t* out, size_t out_chars) override {
    if (out_chars == 0)
      return false;
    std::u16string name = server + u"\\,XcvPort TSL";
    HANDLE xcv = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, 0};
    if (!OpenPrinterW(name.c_str(), &xcv, &defaults))
      return false;
    DWORD needed = 0, status = 0;
    BOOL sent = XcvDataW(xcv, u"8", nullptr, 0, reinterpret_cast<LPBYTE>(out),
                         static_cast<DWORD>(out_chars * sizeof(char16_t)), &needed, &status);
    ClosePrinter(xcv);
    // Runs whether or not the call succeeded, so once the handle was opened the caller's buffer
    // ends in a terminator.
    out[out_chars - 1] = 0;
    return sent && status != 0;
  }

  bool PrintExecutionClientPid(DWORD*) override { return false; }
};

WinspoolFacts g_facts;

void Unbind(int) {
  SetSpoolerFacts(nullptr);
}

}  // namespace

void BindWinspoolFacts() {
  SetSpoolerFacts(&g_facts);
  RegisterExitFunction(Unbind);
}
