// tslwin: looks up status codes and converts text between UTF-8 and UTF-16.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"
#include "tools/cli/Cli.h"

namespace {

const char kUsage[] =
    "usage: tslwin error <code>...\n"
    "       tslwin text --from utf-8|utf-16le|utf-16be --to utf-8|utf-16le|utf-16be [file]\n"
    "\n"
    "error  prints the name and text of Win32, RPC and HRESULT codes (decimal or 0x hex)\n"
    "text   converts standard input (or file) to standard output; a byte-order mark on\n"
    "       UTF-16 input is honoured and dropped\n";

int Fail(DWORD code, const std::string& detail) {
  return cli::FailSystem(detail, code);
}

int RunError(int argc, char** argv) {
  if (argc < 3)
    return cli::Usage();
  int rc = 0;
  for (int i = 2; i < argc; ++i) {
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(argv[i], &end, 0);
    if (errno != 0 || end == argv[i] || *end != '\0' || value > 0xFFFFFFFFull) {
      rc = cli::Usage(std::string("not a code: ") + argv[i]);
      continue;
    }
    DWORD code = static_cast<DWORD>(value);
    const win::StatusInfo* info = win::LookupStatus(code);
    if (!info) {
      std::printf("%u (0x%08X): unknown code\n", code, code);
      rc = 1;
      continue;
    }
    std::printf("%u (0x%08X) %s: %s\n", code, code, win::StatusName(code).c_str(), info->text);
  }
  return rc;
}

bool ParseEncoding(const std::string& name, win::TextEncoding* out) {
  if (name == "utf-8" || name == "utf8")
    *out = win::TextEncoding::kUtf8;
  else if (name == "utf-16le" || name == "utf16le")
    *out = win::TextEncoding::kUtf16LE;
  else if (name == "utf-16be" || name == "utf16be")
    *out = win::TextEncoding::kUtf16BE;
  else
    return false;
  return true;
}

int RunText(int argc, char** argv) {
  std::string from, to, file;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--from" && i + 1 < argc)
      from = argv[++i];
    else if (arg == "--to" && i + 1 < argc)
      to = argv[++i];
    else if (file.empty() && arg[0] != '-')
      file = arg;
    else
      return cli::Usage("unexpected argument " + arg);
  }
  win::TextEncoding in_enc, out_enc;
  if (!ParseEncoding(from, &in_enc) || !ParseEncoding(to, &out_enc))
    return cli::Usage("--from and --to take utf-8, utf-16le or utf-16be");
  std::string bytes;
  if (file.empty()) {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f)
      return Fail(win::Win32FromErrno(errno), file);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
      bytes.append(buf, n);
    std::fclose(f);
  }
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t bom = 0;
  win::TextEncoding marked = win::DetectTextEncoding(data, bytes.size(), &bom);
  if (bom != 0 && marked != in_enc)
    return Fail(ERROR_INVALID_DATA, "the byte-order mark contradicts --from " + from);
  std::u16string text;
  if (in_enc == win::TextEncoding::kUtf8)
    text = win::Utf8ToUtf16(std::string_view(bytes).substr(bom));
  else
    text = win::DecodeUtf16(data + bom, bytes.size() - bom, in_enc == win::TextEncoding::kUtf16BE);
  std::string out = out_enc == win::TextEncoding::kUtf8
                        ? win::Utf16ToUtf8(text)
                        : win::EncodeUtf16(text, out_enc == win::TextEncoding::kUtf16BE);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int done = cli::Start("tslwin", kUsage, &argc, argv); done >= 0)
    return done;
  if (argc < 2)
    return cli::Usage();
  if (!std::strcmp(argv[1], "error"))
    return RunError(argc, argv);
  if (!std::strcmp(argv[1], "text"))
    return RunText(argc, argv);
  return cli::Usage(std::string("unknown command ") + argv[1]);
}
