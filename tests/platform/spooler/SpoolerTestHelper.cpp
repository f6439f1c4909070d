// Helper program for the spooler tests: a process in the session its environment names
// (TSL_SESSION_ID), as the spooler reads it from the caller.
//   session-devmode PRINTER  gives its session a device mode of its own on PRINTER, prints the
//                            status (0 for success) and keeps the session running until its
//                            standard input closes
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "session-devmode") != 0) {
    std::fprintf(stderr, "usage: tsl_spooler_test_helper session-devmode PRINTER\n");
    return 2;
  }
  const std::u16string name = win::Utf8ToUtf16(argv[2]);
  HANDLE printer = nullptr;
  DWORD status = ERROR_SUCCESS;
  if (!OpenPrinterW(name.c_str(), &printer, nullptr) ||
      !SetPrinterW(printer, 0, nullptr, TSL_PRINTER_CONTROL_SESSION_DEVMODE))
    status = GetLastError();
  std::printf("%u\n", static_cast<unsigned>(status));
  std::fflush(stdout);
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
  if (printer)
    ClosePrinter(printer);
  return 0;
}
