// A stand-in for tslcore in tests. With the ready-event name and the endpoint it serves
// EngineControl and JobStream on ncalrpc and ncacn_np, sets the event and logs every call with
// its arguments to $TSL_FAKE_ENGINE_LOG. With --listen SERVER it is a listener engine: it starts
// the server's port monitor (XcvData "6"), keeps one ListenForEngine call open, logs and answers
// every ConnectToEngine with 1, and calls again a second after a call ends. Jobs are checked
// against the driver's rules (broken ones are logged as "violation") and every reassembled page
// is written as job<N>-page<M>.png beside the log. $TSL_FAKE_ENGINE_REFUSE_ADDREF refuses the
// use count; $TSL_FAKE_ENGINE_CANCEL_STRIPE=N cancels the job at the Nth band;
// $TSL_FAKE_ENGINE_START_DELAY_MS holds the start that long before it serves;
// $TSL_FAKE_ENGINE_STOP_AT_END_PAGE stops the whole process (SIGSTOP) when a page ends, as a
// stopped engine that answers nothing; $TSL_FAKE_ENGINE_EXIT_AT_END_PAGE ends it there, as an
// engine that dies. It ends by itself
// after $TSL_FAKE_ENGINE_LIFETIME_MS (default 30000), so that no test leaves it behind; with
// "-regserver" or "-unregserver" alone it logs "exit" and the switch and ends at once.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "driver/shared/rpc/EngineRpc.h"
#include "driver/shared/rpc/Interfaces.h"
#include "driver/shared/rpc/MonitorRpc.h"
#include "platform/kernel/Mapping.h"
#include "platform/kernel/Sync.h"
#include "platform/rpc/Runtime.h"
#include "platform/security/Security.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"

namespace {

std::mutex g_log_lock;
std::atomic<long> g_use_count{0};

std::string N(const std::u16string& text) {
  return win::Utf16ToUtf8(text);
}

// $TSL_FAKE_ENGINE_LOG, else "fake-engine.log" in the machine root: an engine that the port
// monitor starts gets the user's environment, which carries only the root.
std::string LogPath() {
  if (const char* path = std::getenv("TSL_FAKE_ENGINE_LOG"))
    return path;
  if (const char* root = std::getenv("TSL_ROOT"))
    return std::string(root) + "/fake-engine.log";
  return {};
}

void Log(const std::string& line) {
  std::string path = LogPath();
  if (path.empty())
    return;
  std::lock_guard<std::mutex> guard(g_log_lock);
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%d %s\n", static_cast<int>(getpid()), line.c_str());
    std::fclose(f);
  }
}

int EnvInt(const char* name);

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

uint32_t CallerUid() {
  const rpc::CallerIdentity* id = rpc::CurrentCallIdentity();
  return id ? id->uid : 0xFFFFFFFF;
}

std::string Caller() {
  return " caller=" + std::to_string(CallerUid());
}

long AddRef() {
  if (EnvInt("TSL_FAKE_ENGINE_REFUSE_ADDREF")) {
    Log("EngineAddRef refused" + Caller());
    return 0;
  }
  long count = ++g_use_count;
  Log("EngineAddRef " + std::to_string(count) + Caller());
  return count;
}
long Release() {
  long count = --g_use_count;
  Log("EngineRelease " + std::to_string(count) + Caller());
  return count;
}
long ProcessId() {
  Log("EngineGetProcessId" + Caller());
  return static_cast<long>(getpid());
}
long Grant(const std::vector<uint8_t>& sid, uint32_t length, uint32_t access) {
  // Only the spooler (the driver's job side) may widen the engine's process access.
  uint32_t spooler = 0;
  bool allowed = spooler::SpoolerUid(&spooler) && CallerUid() == spooler;
  Log("EngineGrantProcessAccess " + Hex(sid) + " " + std::to_string(length) + " " +
      std::to_string(access) + Caller() + (allowed ? " granted" : " refused"));
  return allowed ? 1 : 0;
}
long CopyText(const char16_t* text, char16_t* buffer, uint32_t length) {
  if (!length)
    return 0;
  size_t n = std::min<size_t>(std::char_traits<char16_t>::length(text), length - 1);
  std::memcpy(buffer, text, n * sizeof(char16_t));
  buffer[n] = u'\0';
  return 1;
}
long Description(char16_t* buffer, uint32_t length) {
  Log("EngineGetDescription " + std::to_string(length) + Caller());
  return CopyText(u"Fake engine", buffer, length);
}
long About(uint16_t kind, char16_t* buffer, uint32_t length) {
  Log("EngineGetAboutText " + std::to_string(kind) + " " + std::to_string(length) + Caller());
  if (kind != 0 && kind != 1 && kind != 2 && kind != 5)
    return 0;
  return CopyText(u"About", buffer, length);
}
void WebPage(uint16_t kind) {
  Log("EngineOpenWebPage " + std::to_string(kind) + Caller());
}
long AddConnection(const std::u16string& printer) {
  Log("EngineAddPrinterConnection " + N(printer) + Caller());
  return 1;
}
long SetupProfiles(const std::u16string& printer) {
  Log("EngineSetupUserProfiles " + N(printer) + Caller());
  return 1;
}

// One job: the band view it was given and the page being reassembled. The driver's calls are
// checked against the job road's rules; a broken rule is logged as "violation ...".
struct Job {
  int id = 0;
  uint32_t depth = 24;
  const uint8_t* view = nullptr;
  size_t view_bytes = 0;
  HANDLE section = nullptr;
  bool page_open = false;
  uint32_t width = 0, height = 0, stride = 0, band_bytes = 0;
  uint32_t rows = 0;
  int pages = 0;
  uint32_t result = 0;
  std::vector<uint8_t> page;
};
std::atomic<int> g_next_job{1};
std::atomic<int> g_stripes{0};

void Violation(const Job& job, const std::string& what) {
  Log("violation job " + std::to_string(job.id) + ": " + what);
}

// A test setting: the environment's, else a "NAME=value" line of fake-engine.control in the
// machine root (an engine the port monitor starts gets only the root from the environment).
int EnvInt(const char* name) {
  if (const char* value = std::getenv(name))
    return std::atoi(value);
  const char* root = std::getenv("TSL_ROOT");
  if (!root)
    return 0;
  FILE* f = std::fopen((std::string(root) + "/fake-engine.control").c_str(), "r");
  if (!f)
    return 0;
  char line[256];
  int found = 0;
  std::string prefix = std::string(name) + "=";
  while (std::fgets(line, sizeof(line), f))
    if (std::strncmp(line, prefix.c_str(), prefix.size()) == 0)
      found = std::atoi(line + prefix.size());
  std::fclose(f);
  return found;
}

// Output folder of the reassembled pages: $TSL_FAKE_ENGINE_PAGES, else beside the log.
std::string PageFolder() {
  if (const char* folder = std::getenv("TSL_FAKE_ENGINE_PAGES"))
    return folder;
  std::string log = LogPath();
  size_t slash = log.rfind('/');
  return slash == std::string::npos ? "." : log.substr(0, slash);
}

void PutU32(std::string* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out->push_back(static_cast<char>((v >> shift) & 0xFF));
}

bool WriteChunk(FILE* f, const char* type, const uint8_t* data, size_t size) {
  std::string head;
  PutU32(&head, static_cast<uint32_t>(size));
  head.append(type, 4);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  if (size)
    crc = crc32(crc, data, static_cast<uInt>(size));
  std::string tail;
  PutU32(&tail, static_cast<uint32_t>(crc));
  return std::fwrite(head.data(), 1, head.size(), f) == head.size() &&
         (size == 0 || std::fwrite(data, 1, size, f) == size) &&
         std::fwrite(tail.data(), 1, tail.size(), f) == tail.size();
}

// Writes a page of BGR (24) or BGRA (32) rows as an 8-bit RGB PNG, converting and deflating
// a few rows at a time, one IDAT chunk per megabyte of output.
bool WritePng(const std::string& path, const Job& job) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f)
    return false;
  std::string header;
  PutU32(&header, job.width);
  PutU32(&header, job.height);
  header += std::string("\x08\x02\x00\x00\x00", 5);
  bool ok = std::fwrite("\x89PNG\r\n\x1a\n", 1, 8, f) == 8 &&
            WriteChunk(f, "IHDR", reinterpret_cast<const uint8_t*>(header.data()), header.size());
  z_stream z{};
  ok = ok && deflateInit(&z, 1) == Z_OK;
  const size_t row_bytes = size_t(job.width) * 3 + 1, pixel = job.depth / 8;
  constexpr uint32_t kRowsPerStep = 64;
  std::vector<uint8_t> rows(row_bytes * kRowsPerStep), packed(1 << 20);
  size_t pending = 0;  // deflated bytes not yet written
  for (uint32_t y = 0; ok && y < job.height;) {
    const uint32_t n = std::min(kRowsPerStep, job.height - y);
    for (uint32_t r = 0; r < n; ++r) {
      uint8_t* out = rows.data() + r * row_bytes;
      const uint8_t* in = job.page.data() + size_t(y + r) * job.stride;
      *out++ = 0;
      for (uint32_t x = 0; x < job.width; ++x, in += pixel) {
        *out++ = in[2];
        *out++ = in[1];
        *out++ = in[0];
      }
    }
    y += n;
    z.next_in = rows.data();
    z.avail_in = static_cast<uInt>(n * row_bytes);
    const int flush = y == job.height ? Z_FINISH : Z_NO_FLUSH;
    int status = Z_OK;
    do {
      z.next_out = packed.data() + pending;
      z.avail_out = static_cast<uInt>(packed.size() - pending);
      status = deflate(&z, flush);
      if (status == Z_STREAM_ERROR) {
        ok = false;
        break;
      }
      pending = packed.size() - z.avail_out;
      if (pending == packed.size() || status == Z_STREAM_END) {
        ok = WriteChunk(f, "IDAT", packed.data(), pending);
        pending = 0;
      }
    } while (ok && (z.avail_in > 0 || (flush == Z_FINISH && status != Z_STREAM_END)));
  }
  deflateEnd(&z);
  ok = ok && WriteChunk(f, "IEND", nullptr, 0);
  return std::fclose(f) == 0 && ok;
}

void Unmap(Job* job) {
  if (job->view)
    UnmapViewOfFile(job->view);
  if (job->section)
    CloseHandle(job->section);
  job->view = nullptr;
  job->section = nullptr;
}

void* JobCreate(const std::vector<uint8_t>& settings, uint32_t length) {
  auto* job = new Job;
  job->id = g_next_job++;
  if (settings.size() >= 0x1554)
    std::memcpy(&job->depth, settings.data() + 0x1550, 4);
  if (length != 5992 || settings.size() != 5992)
    Violation(*job, "settings of " + std::to_string(length) + " bytes");
  if (job->depth != 24 && job->depth != 32)
    Violation(*job, "engine depth " + std::to_string(job->depth));
  Log("JobCreate " + std::to_string(job->id) + " " + std::to_string(length) + " " + Hex(settings) +
      Caller());
  return job;
}
long JobClose(void* object) {
  auto* job = static_cast<Job*>(object);
  Log("JobClose " + std::to_string(job->id) + Caller());
  Unmap(job);
  delete job;
  return 1;
}
void JobRundown(void* object) {
  auto* job = static_cast<Job*>(object);
  Log("JobRundown " + std::to_string(job->id));
  Unmap(job);
  delete job;
}
long JobStartPage(void* object,
                  const std::vector<uint8_t>& record,
                  uint32_t length,
                  HANDLE section) {
  auto* job = static_cast<Job*>(object);
  Log("JobStartPage " + std::to_string(job->id) + " " + std::to_string(length) + " " + Hex(record) +
      (section ? " section" : " nosection"));
  if (length != 28 || record.size() != 28) {
    Violation(*job, "page record of " + std::to_string(length) + " bytes");
    if (section)
      CloseHandle(section);
    return 0;
  }
  uint32_t words[7];
  std::memcpy(words, record.data(), 28);
  if (job->page_open)
    Violation(*job, "page started while one is open");
  if (section) {
    Unmap(job);
    // The band surface must reach us read-only.
    if (void* writable = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, words[5])) {
      UnmapViewOfFile(writable);
      Violation(*job, "writable band section");
    }
    job->view = static_cast<const uint8_t*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, words[5]));
    job->section = section;
    job->view_bytes = job->view ? words[5] : 0;
    if (!job->view)
      Violation(*job, "band section does not map");
  } else if (!job->view) {
    Violation(*job, "first page without a band section");
  }
  job->width = words[0];
  job->height = words[1];
  job->stride = words[4];
  job->band_bytes = words[5];
  uint64_t rows_per_band = job->stride ? job->band_bytes / job->stride : 0;
  if (job->band_bytes > job->view_bytes || uint64_t(job->width) * job->depth / 8 > job->stride ||
      rows_per_band == 0 || job->band_bytes % job->stride != 0 ||
      words[6] != (job->height + rows_per_band - 1) / rows_per_band ||
      uint64_t(job->stride) * job->height > (uint64_t(1) << 31)) {
    Violation(*job, "bad page record");
    return 0;
  }
  job->page.assign(size_t(job->stride) * job->height, 0);
  job->rows = 0;
  job->page_open = true;
  return job->result >= 0xC0000000 ? 0 : 1;
}
long JobEndPage(void* object) {
  auto* job = static_cast<Job*>(object);
  Log("JobEndPage " + std::to_string(job->id));
  if (EnvInt("TSL_FAKE_ENGINE_STOP_AT_END_PAGE"))
    kill(getpid(), SIGSTOP);
  if (EnvInt("TSL_FAKE_ENGINE_EXIT_AT_END_PAGE"))
    _exit(1);
  if (!job->page_open) {
    Violation(*job, "page ended without an open page");
    return 0;
  }
  job->page_open = false;
  if (job->rows != job->height)
    Violation(*job, "page ended after " + std::to_string(job->rows) + " of " +
                        std::to_string(job->height) + " rows");
  ++job->pages;
  std::string path = PageFolder() + "/job" + std::to_string(job->id) + "-page" +
                     std::to_string(job->pages) + ".png";
  if (!WritePng(path, *job))
    Violation(*job, "cannot write " + path);
  // The buffer stays for the next page of the same size.
  return 1;
}
long JobAddStripe(void* object, int32_t bytes) {
  auto* job = static_cast<Job*>(object);
  Log("JobAddStripe " + std::to_string(job->id) + " " + std::to_string(bytes));
  if (!job->page_open) {
    Violation(*job, "band without an open page");
    return 0;
  }
  if (EnvInt("TSL_FAKE_ENGINE_CANCEL_STRIPE") == ++g_stripes) {
    job->result = 0x61000001;  // the user cancelled in the progress window
    return 0;
  }
  if (bytes <= 0 || uint32_t(bytes) > job->band_bytes || uint32_t(bytes) % job->stride != 0 ||
      job->rows + uint32_t(bytes) / job->stride > job->height) {
    Violation(*job, "band of " + std::to_string(bytes) + " bytes");
    return 0;
  }
  std::memcpy(job->page.data() + size_t(job->rows) * job->stride, job->view, size_t(bytes));
  job->rows += uint32_t(bytes) / job->stride;
  return 1;
}
long JobReportResult(void* object, const std::vector<uint8_t>& bytes, uint32_t length) {
  auto* job = static_cast<Job*>(object);
  Log("JobReportResult " + std::to_string(job->id) + " " + std::to_string(length) + " " +
      Hex(bytes));
  if (length != 4)
    Violation(*job, "result of " + std::to_string(length) + " bytes");
  return 1;
}

const tslrpc::EngineHandlers kHandlers = {
    AddRef,        Release,         ProcessId, Grant,    Description, About,        WebPage,
    AddConnection, SetupProfiles,   JobCreate, JobClose, JobRundown,  JobStartPage, JobEndPage,
    JobAddStripe,  JobReportResult, nullptr,   nullptr,  nullptr,
};

int Serve(const std::u16string& event_name, const std::u16string& endpoint) {
  tslrpc::SetEngineHandlers(&kHandlers);
  std::u16string lrpc = u"ncalrpc", np = u"ncacn_np", local = endpoint,
                 pipe = u"\\pipe\\" + endpoint;
  if (RpcServerUseProtseqEpW(lrpc.data(), kRpcMaxCallsPerEndpoint, local.data(),
                             rpc::kWorldAccess) != RPC_S_OK ||
      RpcServerUseProtseqEpW(np.data(), kRpcMaxCallsPerEndpoint, pipe.data(), rpc::kWorldAccess) !=
          RPC_S_OK ||
      RpcServerRegisterIf(&tslrpc::kEngineControlServer, nullptr, nullptr) != RPC_S_OK ||
      RpcServerRegisterIf(&tslrpc::kJobStreamServer, nullptr, nullptr) != RPC_S_OK ||
      RpcServerListen(1, kRpcMaxCallsPerEndpoint, TRUE) != RPC_S_OK) {
    Log("serve failed");
    return 3;
  }
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE | 0x00100000, FALSE, event_name.c_str());
  Log("ready " + N(event_name) + " " + N(endpoint) + " event=" + (event ? "1" : "0"));
  if (event)
    SetEvent(event);
  return 0;
}

long OnConnect(uint64_t cookie, const char16_t* endpoint) {
  Log("ConnectToEngine " + std::to_string(cookie) + " " +
      (endpoint ? N(endpoint) : std::string("(null)")));
  return 1;
}

// Keeps one ListenForEngine call open on the server's port monitor, calling again one second
// after a call ends.
void Listen(const std::string& server,
            const std::string& claim_computer,
            const std::string& claim_user) {
  bool local = server == "." || server.empty();
  std::u16string xcv_name =
      local ? u",XcvPort TSL" : u"\\\\" + win::Utf8ToUtf16(server) + u"\\,XcvPort TSL";
  win::Identity me = win::CurrentIdentity();
  std::u16string computer = claim_computer.empty() ? u"\\\\" + rpc::LocalComputerName()
                                                   : win::Utf8ToUtf16(claim_computer);
  std::u16string user =
      claim_user.empty() ? win::Utf8ToUtf16(me.account) : win::Utf8ToUtf16(claim_user);
  for (int round = 0;; ++round) {
    HANDLE xcv = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, 0};
    if (OpenPrinterW(xcv_name.c_str(), &xcv, &defaults)) {
      DWORD needed = 0, status = 0;
      XcvDataW(xcv, u"6", nullptr, 0, nullptr, 0, &needed, &status);
      ClosePrinter(xcv);
    }
    std::u16string binding_text =
        local ? u"ncalrpc:[tslport]"
              : u"ncacn_np:" + win::Utf8ToUtf16(server) + u"[\\pipe\\tslport]";
    RPC_BINDING_HANDLE binding = nullptr;
    if (RpcBindingFromStringBindingW(binding_text.data(), &binding) == RPC_S_OK) {
      Log("ListenForEngine " + std::to_string(round) + " " + N(computer) + " " + N(user));
      long result = 0;
      DWORD st = tslrpc::ListenForEngine(binding, static_cast<uint64_t>(round) + 1,
                                         computer.c_str(), user.c_str(), OnConnect, &result);
      Log("ListenForEngine ended " + std::to_string(st) + " " + std::to_string(result));
      RpcBindingFree(&binding);
    }
    // The pace of the retries while the monitor does not answer.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string listen_server, claim_computer, claim_user;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--listen" && i + 1 < args.size())
      listen_server = args[++i];
    else if (args[i] == "--claim-computer" && i + 1 < args.size())
      claim_computer = args[++i];
    else if (args[i] == "--claim-user" && i + 1 < args.size())
      claim_user = args[++i];
    else
      positional.push_back(args[i]);
  }
  const char* desktop = std::getenv("TSL_DESKTOP");
  Log("start uid=" + std::to_string(getuid()) + " desktop=" + (desktop ? desktop : "") +
      " args=" + std::to_string(positional.size()));
  // The driver's events run the engine with a registration switch: there is nothing to
  // register, so it ends at once, as tslcore does once the switch is handled.
  if (positional.size() == 1 &&
      (positional[0] == "-regserver" || positional[0] == "-unregserver")) {
    Log("exit " + positional[0]);
    return 0;
  }
  if (positional.size() == 2) {
    if (int delay = EnvInt("TSL_FAKE_ENGINE_START_DELAY_MS"); delay > 0) {
      Log("held " + std::to_string(delay) + " ms before serving");
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    if (int st = Serve(win::Utf8ToUtf16(positional[0]), win::Utf8ToUtf16(positional[1])))
      return st;
  }
  if (!listen_server.empty())
    std::thread(Listen, listen_server, claim_computer, claim_user).detach();
  const char* lifetime = std::getenv("TSL_FAKE_ENGINE_LIFETIME_MS");
  int ms = lifetime ? std::atoi(lifetime) : 30000;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? ms : 30000));
  Log("exit");
  _exit(0);
}
