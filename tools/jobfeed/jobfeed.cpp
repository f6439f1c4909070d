// jobfeed: plays the printer driver against an engine. It optionally starts the engine as the
// driver does (ready event, tslcore from the driver folder with both names, wait), then sends
// one job over RPC: EngineAddRef, JobCreate, per page JobStartPage with a shared band surface,
// JobAddStripe per band and JobEndPage, then JobReportResult, JobClose and EngineRelease.
//
//   jobfeed [--start] [--endpoint E] [--event NAME] [--np] [--pages N] [--format F]
//           [--bits N] [--composition N] [--output TEMPLATE] [--output-flags N] [--temp DIR]
//           [--flags N] [--watermark TEXT] [--computer NAME] [--width W] [--height H]
//           [--band-rows N] [--pattern NAME] [--ppm FILE]... [--write-input DIR]
//           [--abort-after-bands N] [--report CODE] [--account NAME] [--notify MS]
//           [--band-delay MS]
//
// --computer and --account name the job's client (JobContext); --notify then calls
// ListenerNotify on this computer's port monitor before the job, as the driver does for a job
// from another computer, trying for up to MS milliseconds until a listener answers 1.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/shared/Records.h"
#include "driver/shared/rpc/EngineRpc.h"
#include "driver/shared/rpc/MonitorRpc.h"
#include "engine/server/InstanceNames.h"
#include "engine/settings/Settings.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Mapping.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"
#include "platform/rpc/Rpc.h"
#include "platform/rpc/Runtime.h"
#include "platform/shell/Path.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Status.h"
#include "tools/cli/Cli.h"

namespace {

struct Page {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // red, green, blue per pixel, rows top first
};

struct Options {
  bool start = false;
  std::string endpoint, event;
  bool np = false;
  int pages = 1;
  std::string format = "bmp";
  int bits = 24;
  int composition = 0;
  std::string output, temp, watermark, computer;
  uint32_t output_flags = 2;  // overwrite existing files
  uint32_t flags = 0;
  int width = 240, height = 180, band_rows = 64;
  std::string pattern = "gradient";
  std::vector<std::string> ppm;
  std::string write_input;
  int abort_after_bands = -1;
  uint32_t report = 0;
  std::string account;
  int notify_ms = -1;  // no ListenerNotify
  int band_delay_ms = 0;
};

const char kUsage[] =
    "usage: jobfeed [--start] [--endpoint E] [--event NAME] [--np] [--pages N] [--format F]\n"
    "               [--bits N] [--composition N] [--output TEMPLATE] [--output-flags N]\n"
    "               [--temp DIR] [--flags N] [--watermark TEXT] [--computer NAME]\n"
    "               [--width W] [--height H] [--band-rows N] [--pattern NAME] [--ppm FILE]...\n"
    "               [--write-input DIR] [--abort-after-bands N] [--report CODE]\n"
    "               [--account NAME] [--notify MS] [--band-delay MS]\n"
    "\n"
    "Sends one job to this session's engine as the printer driver does: --start starts the\n"
    "engine first; the pages are --ppm files or N generated ones; F is bmp, gif, jpeg, tiff,\n"
    "pcx, dcx, png or pdf.\n";

int Fail(const std::string& what) {
  return cli::FailText({}, what);
}

// An engine call that failed with the RPC status `status`.
int FailEngine(const std::string& call, DWORD status) {
  cli::Message(call, cli::SystemText(status), std::to_string(status));
  if (status == RPC_S_SERVER_UNAVAILABLE)
    cli::Hint("no engine runs for this session: start one with --start");
  return cli::kFailed;
}

void SetField(char16_t* field, size_t capacity, const std::u16string& text) {
  size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.begin(), n, field);
  field[n] = 0;
}

int FormatId(const std::string& name) {
  static const char* const kNames[] = {"bmp", "gif", "jpeg", "tiff", "pcx", "dcx", "png", "pdf"};
  for (int i = 0; i < 8; ++i) {
    if (name == kNames[i])
      return i;
  }
  return -1;
}

// A page of the named pattern, different for every page number.
Page Pattern(const std::string& name, int width, int height, int number) {
  Page page{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &page.rgb[(static_cast<size_t>(y) * width + x) * 3];
      if (name == "white") {
        std::memset(p, 255, 3);
      } else if (name == "bars") {
        uint8_t v = ((x / 16 + number) % 2) ? 255 : 0;
        p[0] = v;
        p[1] = static_cast<uint8_t>(255 - v);
        p[2] = static_cast<uint8_t>(number * 60);
      } else {
        p[0] = static_cast<uint8_t>(x * 7 + y + number * 40);
        p[1] = static_cast<uint8_t>(y * 3 + number);
        p[2] = static_cast<uint8_t>(x ^ (y + number));
      }
    }
  }
  return page;
}

// Reads a binary PPM (P6, maxval 255).
std::optional<Page> ReadPpm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maxval = 0;
  in >> magic >> width >> height >> maxval;
  in.get();
  if (!in || magic != "P6" || maxval != 255 || width <= 0 || height <= 0 || width > 20000 ||
      height > 20000)
    return std::nullopt;
  Page page{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  in.read(reinterpret_cast<char*>(page.rgb.data()), static_cast<std::streamsize>(page.rgb.size()));
  if (!in)
    return std::nullopt;
  return page;
}

bool WritePpm(const std::string& path, const Page& page) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << page.width << " " << page.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(page.rgb.data()),
            static_cast<std::streamsize>(page.rgb.size()));
  return static_cast<bool>(out);
}

std::u16string W(const std::string& text) {
  return win::Utf8ToUtf16(text);
}

JobSettings MakeSettings(const Options& o, int format) {
  JobSettings s{};
  s.format = static_cast<BYTE>(format);
  DWORD format_flags = 0;
  std::memcpy(s.format_block, &format_flags, 4);
  s.format_block[4] = static_cast<BYTE>(o.composition);
  DWORD bits = static_cast<DWORD>(o.bits);
  std::memcpy(s.format_block + 6, &bits, 4);
  std::u16string output = o.output.empty() ? u"&[TEMP]/jobfeed.&[EXT]" : W(o.output);
  SetField(s.output.path, 260, output);
  s.output.flags = o.output_flags;
  if (!o.temp.empty())
    SetField(s.options.temp_path, 260, W(o.temp));
  s.options.flags = o.flags;
  if (!o.watermark.empty()) {
    s.watermark_mode = 1;
    // The text of a text watermark sits 28 bytes into the watermark record, after its mode.
    auto* text = reinterpret_cast<char16_t*>(s.watermark_part + 26);
    SetField(text, 128, W(o.watermark));
  }
  SetField(s.job_context.application, 260, u"jobfeed");
  SetField(s.job_context.description, 260, u"jobfeed");
  const engine::SessionIdentity& me = engine::GetSessionIdentity();
  SetField(s.job_context.user, 257, o.account.empty() ? std::u16string(me.user) : W(o.account));
  std::u16string computer =
      o.computer.empty() ? std::u16string(me.computer) : u"\\\\" + W(o.computer);
  SetField(s.job_context.computer, 18, computer);
  s.job_context.session_id = me.session_id;
  SetField(s.document, 260, u"jobfeed document");
  s.job_id = 1;
  s.copies = 1;
  s.engine_depth = 24;
  s.x_resolution = 300;
  s.y_resolution = 300;
  SetField(s.printer, 260, u"Tessaline");
  return s;
}

// Starts tslcore from the driver folder with both names and waits for its ready event.
bool StartEngine(const std::u16string& event_name, const std::u16string& endpoint) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
  if (!event)
    return false;
  char16_t folder[520];
  std::u16string program;
  if (engine::GetDriverVersionFolder(folder, 520) != 0)
    program = folder;
  else
    program = W(win::MachineRoot()) + u"/spool/drivers/x64/3/";
  program += u"tslcore";
  std::u16string line = u"\"" + program + u"\" " + event_name + u" " + endpoint;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // The engine outlives jobfeed: it takes none of jobfeed's streams.
  bool ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                           nullptr, &startup, &info);
  if (ok) {
    HANDLE both[2] = {event, info.hProcess};
    ok = WaitForMultipleObjects(2, both, FALSE, 30000) == WAIT_OBJECT_0;
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
  CloseHandle(event);
  return ok;
}

// The driver's ListenerNotify for a job of another computer: the port monitor of this
// computer hands the engine's endpoint to the job user's listener there. Tries until a
// listener answers 1 or `ms` have passed; returns the last result.
long NotifyListener(const JobSettings& settings, const std::u16string& endpoint, int ms) {
  // XcvData "6" makes sure the port monitor's server runs.
  HANDLE xcv = nullptr;
  if (OpenPrinterW(u",XcvPort TSL", &xcv, nullptr)) {
    DWORD needed = 0, status = 0;
    XcvDataW(xcv, u"6", nullptr, 0, nullptr, 0, &needed, &status);
    ClosePrinter(xcv);
  }
  std::u16string text = u"ncalrpc:[tslport]";
  RPC_BINDING_HANDLE binding = nullptr;
  if (RpcBindingFromStringBindingW(text.data(), &binding) != RPC_S_OK)
    return 0;
  RpcBindingSetOption(binding, RPC_C_OPT_MACHINE_SERVICE, TRUE);
  long result = 0;
  DWORD st = 0;
  const uint64_t end = win::NowMilliseconds() + static_cast<uint64_t>(std::max(ms, 0));
  while (true) {
    result = 0;
    st = tslrpc::NotifyListeners(binding, settings.job_context.computer, settings.job_context.user,
                                 endpoint.c_str(), &result);
    if ((st == RPC_S_OK && result == 1) || win::NowMilliseconds() >= end)
      break;
    Sleep(200);
  }
  std::printf("ListenerNotify %lu %ld\n", static_cast<unsigned long>(st), result);
  std::fflush(stdout);
  RpcBindingFree(&binding);
  return result;
}

bool ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--start")
      o->start = true;
    else if (a == "--endpoint")
      o->endpoint = next();
    else if (a == "--event")
      o->event = next();
    else if (a == "--np")
      o->np = true;
    else if (a == "--pages")
      o->pages = std::atoi(next().c_str());
    else if (a == "--format")
      o->format = next();
    else if (a == "--bits")
      o->bits = std::atoi(next().c_str());
    else if (a == "--composition")
      o->composition = std::atoi(next().c_str());
    else if (a == "--output")
      o->output = next();
    else if (a == "--output-flags")
      o->output_flags = static_cast<uint32_t>(std::strtoul(next().c_str(), nullptr, 0));
    else if (a == "--temp")
      o->temp = next();
    else if (a == "--flags")
      o->flags = static_cast<uint32_t>(std::strtoul(next().c_str(), nullptr, 0));
    else if (a == "--watermark")
      o->watermark = next();
    else if (a == "--computer")
      o->computer = next();
    else if (a == "--width")
      o->width = std::atoi(next().c_str());
    else if (a == "--height")
      o->height = std::atoi(next().c_str());
    else if (a == "--band-rows")
      o->band_rows = std::atoi(next().c_str());
    else if (a == "--pattern")
      o->pattern = next();
    else if (a == "--ppm")
      o->ppm.push_back(next());
    else if (a == "--write-input")
      o->write_input = next();
    else if (a == "--abort-after-bands")
      o->abort_after_bands = std::atoi(next().c_str());
    else if (a == "--report")
      o->report = static_cast<uint32_t>(std::strtoul(next().c_str(), nullptr, 0));
    else if (a == "--account")
      o->account = next();
    else if (a == "--notify")
      o->notify_ms = std::atoi(next().c_str());
    else if (a == "--band-delay")
      o->band_delay_ms = std::atoi(next().c_str());
    else
      return false;
  }
  return o->pages > 0 && o->width > 0 && o->height > 0 && o->band_rows > 0 && o->width <= 20000 &&
         o->height <= 20000;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int done = cli::Start("jobfeed", kUsage, &argc, argv); done >= 0)
    return done;
  Options o;
  if (!ParseArgs(argc, argv, &o))
    return cli::Usage();
  const int format = FormatId(o.format);
  if (format < 0)
    return cli::Usage("unknown format " + o.format +
                      " (bmp, gif, jpeg, tiff, pcx, dcx, png or pdf)");

  std::vector<Page> pages;
  if (!o.ppm.empty()) {
    for (const auto& path : o.ppm) {
      std::FILE* file = std::fopen(path.c_str(), "rb");
      if (file == nullptr)
        return cli::FailSystem(path, win::Win32FromErrno(errno));
      std::fclose(file);
      auto page = ReadPpm(path);
      if (!page)
        return Fail(path + ": no binary PPM image (P6, 255 levels) could be read");
      pages.push_back(std::move(*page));
    }
  } else {
    for (int n = 0; n < o.pages; ++n)
      pages.push_back(Pattern(o.pattern, o.width, o.height, n));
  }
  if (!o.write_input.empty()) {
    for (size_t n = 0; n < pages.size(); ++n) {
      if (!WritePpm(o.write_input + "/input-" + std::to_string(n + 1) + ".ppm", pages[n]))
        return Fail("cannot write the input pages");
    }
  }

  const engine::SessionIdentity& me = engine::GetSessionIdentity();
  const DWORD session = engine::InstanceSessionId();
  std::u16string endpoint =
      o.endpoint.empty() ? engine::FormatEndpointName(me.user, session) : W(o.endpoint);
  if (o.start) {
    std::u16string event =
        o.event.empty() ? engine::FormatReadyEventName(me.user, session, false) : W(o.event);
    if (!StartEngine(event, endpoint))
      return Fail("the engine did not get ready");
  }

  std::u16string text =
      o.np ? u"ncacn_np:" + rpc::LocalComputerName() + u"[\\pipe\\" + endpoint + u"]"
           : u"ncalrpc:[" + endpoint + u"]";
  RPC_BINDING_HANDLE binding = nullptr;
  if (RpcBindingFromStringBindingW(text.data(), &binding) != RPC_S_OK)
    return Fail("bad binding");

  long result = 0;
  DWORD st = tslrpc::EngineAddRef(binding, &result);
  std::printf("EngineAddRef %lu %ld\n", static_cast<unsigned long>(st), result);
  if (st != RPC_S_OK)
    return FailEngine("EngineAddRef", st);

  JobSettings settings = MakeSettings(o, format);
  if (o.notify_ms >= 0)
    NotifyListener(settings, endpoint, o.notify_ms);
  tslrpc::JobHandle job = nullptr;
  st = tslrpc::JobCreate(binding, &settings, sizeof(settings), &job);
  std::printf("JobCreate %lu %s\n", static_cast<unsigned long>(st), job ? "job" : "null");
  if (st != RPC_S_OK || !job)
    return Fail("no job");

  // One band surface for the job, as large as the largest page's band.
  uint32_t band_bytes = 0;
  for (const auto& page : pages) {
    uint32_t stride = ((static_cast<uint32_t>(page.width) * 24 + 31) / 32) * 4;
    band_bytes = std::max(band_bytes, stride * static_cast<uint32_t>(o.band_rows));
  }
  HANDLE section =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, band_bytes, nullptr);
  auto* view = static_cast<uint8_t*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, band_bytes));
  if (!view)
    return Fail("no band surface");

  int bands_sent = 0;
  bool ok = true;
  for (size_t n = 0; n < pages.size() && ok; ++n) {
    const Page& page = pages[n];
    const uint32_t stride = ((static_cast<uint32_t>(page.width) * 24 + 31) / 32) * 4;
    PageRecord record{};
    record.width = static_cast<DWORD>(page.width);
    record.height = static_cast<DWORD>(page.height);
    record.stride = stride;
    record.band_bytes = stride * static_cast<uint32_t>(o.band_rows);
    record.band_count = static_cast<DWORD>((page.height + o.band_rows - 1) / o.band_rows);
    st = tslrpc::JobStartPage(job, &record, sizeof(record), n == 0 ? section : nullptr, &result);
    std::printf("JobStartPage %zu %lu %ld\n", n + 1, static_cast<unsigned long>(st), result);
    ok = st == RPC_S_OK && result == 1;
    for (int top = 0; top < page.height && ok; top += o.band_rows) {
      const int rows = std::min(o.band_rows, page.height - top);
      for (int y = 0; y < rows; ++y) {
        uint8_t* row = view + static_cast<size_t>(y) * stride;
        const uint8_t* src = &page.rgb[(static_cast<size_t>(top + y) * page.width) * 3];
        for (int x = 0; x < page.width; ++x) {
          const size_t i = 3 * static_cast<size_t>(x);
          row[i] = src[i + 2];
          row[i + 1] = src[i + 1];
          row[i + 2] = src[i];
        }
      }
      st = tslrpc::JobAddStripe(job, static_cast<int32_t>(stride * static_cast<uint32_t>(rows)),
                                &result);
      ok = st == RPC_S_OK && result == 1;
      if (o.band_delay_ms > 0)
        Sleep(static_cast<DWORD>(o.band_delay_ms));
      if (++bands_sent == o.abort_after_bands) {
        // The driver's process dies mid-page: no end, no close, no release.
        std::printf("abort after %d bands\n", bands_sent);
        std::fflush(stdout);
        _exit(3);
      }
    }
    if (ok) {
      st = tslrpc::JobEndPage(job, &result);
      std::printf("JobEndPage %zu %lu %ld\n", n + 1, static_cast<unsigned long>(st), result);
      ok = st == RPC_S_OK && result == 1;
    }
  }
  UnmapViewOfFile(view);
  CloseHandle(section);

  st = tslrpc::JobReportResult(job, &o.report, sizeof(o.report), &result);
  std::printf("JobReportResult %lu %ld\n", static_cast<unsigned long>(st), result);
  st = tslrpc::JobClose(&job, &result);
  std::printf("JobClose %lu %ld\n", static_cast<unsigned long>(st), result);
  st = tslrpc::EngineRelease(binding, &result);
  std::printf("EngineRelease %lu %ld\n", static_cast<unsigned long>(st), result);
  RpcBindingFree(&binding);
  return ok ? 0 : 2;
}
