// xcvdata: sends one XcvData command to the port "TSL" through the spooler and prints the
// status, the needed size and the output.
//   xcvdata [\\SERVER] CMD [--text T | --hex H] [--out N]
// --text sends T as UTF-16 with its terminator, --hex sends raw bytes; --out gives the output
// buffer's size in bytes (default 1024).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tools/cli/Cli.h"

namespace {

const char kUsage[] =
    "usage: xcvdata [\\\\SERVER] CMD [--text T | --hex H] [--out N]\n"
    "\n"
    "Sends CMD to the port \"TSL\" through the spooler and prints the status, the size needed\n"
    "and the output. --text sends T as UTF-16 with its terminator, --hex raw bytes; --out is\n"
    "the output buffer's size in bytes (1024).\n";

int Usage() {
  return cli::Usage();
}

bool ParseHex(const std::string& text, std::vector<uint8_t>* out) {
  if (text.size() % 2)
    return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    std::string pair = text.substr(i, 2);
    long value = std::strtol(pair.c_str(), &end, 16);
    if (*end)
      return false;
    out->push_back(static_cast<uint8_t>(value));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int done = cli::Start("xcvdata", kUsage, &argc, argv); done >= 0)
    return done;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string server, command;
  std::vector<uint8_t> input;
  long out_size = 1024;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--text" && i + 1 < args.size()) {
      std::u16string text = win::Utf8ToUtf16(args[++i]);
      const auto* bytes = reinterpret_cast<const uint8_t*>(text.c_str());
      input.assign(bytes, bytes + (text.size() + 1) * 2);
    } else if (a == "--hex" && i + 1 < args.size()) {
      if (!ParseHex(args[++i], &input))
        return Usage();
    } else if (a == "--out" && i + 1 < args.size()) {
      out_size = std::strtol(args[++i].c_str(), nullptr, 10);
      if (out_size < 0 || out_size > (1 << 20))
        return Usage();
    } else if (a.rfind("--", 0) == 0) {
      return cli::Usage("unknown option " + a);
    } else if (a.rfind("\\\\", 0) == 0 && server.empty() && command.empty()) {
      server = a;
    } else if (command.empty()) {
      command = a;
    } else {
      return cli::Usage("unexpected argument " + a);
    }
  }
  if (command.empty())
    return Usage();
  std::u16string name = win::Utf8ToUtf16(server) + (server.empty() ? u"" : u"\\") + u",XcvPort TSL";
  HANDLE xcv = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, 0};
  if (!OpenPrinterW(name.c_str(), &xcv, &defaults))
    return cli::FailSystem(win::Utf16ToUtf8(name), GetLastError());
  std::u16string wide_command = win::Utf8ToUtf16(command);
  std::vector<uint8_t> output(static_cast<size_t>(out_size));
  DWORD needed = 0, status = 0;
  BOOL ok = XcvDataW(xcv, wide_command.c_str(), input.empty() ? nullptr : input.data(),
                     static_cast<DWORD>(input.size()), output.empty() ? nullptr : output.data(),
                     static_cast<DWORD>(output.size()), &needed, &status);
  DWORD error = GetLastError();
  ClosePrinter(xcv);
  if (!ok)
    return cli::FailSystem("XcvData " + command, error);
  std::printf("status %u\nneeded %u\n", status, needed);
  size_t shown = std::min<size_t>(needed, output.size());
  std::printf("output ");
  for (size_t i = 0; i < shown; ++i)
    std::printf("%02x", output[i]);
  std::printf("\n");
  if (shown >= 2 && shown % 2 == 0) {
    std::u16string text(reinterpret_cast<const char16_t*>(output.data()), shown / 2);
    text = text.substr(0, text.find(u'\0'));
    std::printf("text %s\n", win::Utf16ToUtf8(text).c_str());
  }
  return 0;
}
