// The spooler daemon's port, monitor and driver routines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

#include "platform/spooler/daemon/DaemonState.h"
#include "platform/win/CodePage.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"

namespace spooler::daemon {

namespace fs = std::filesystem;

// Serves the calls that talk to port monitors, list ports and monitors, and add, look up and
// delete monitors and drivers. The shared records are in g_state and are read and changed under
// its lock; routines that change them first require an administrator, then edit the map and call
// Persist. Driver files are copied into the "/3" folder of their environment while records keep
// bare file names, so SGetPrinterDriver puts the folder back in front for the client. DriverEvent
// runs with the lock released, so whatever was found before it has to be looked up again.
DWORD SXcvData(Writer& out,
               const rpc::ContextId& id,
               const std::u16string& name,
               std::vector<uint8_t>& input,
               uint32_t out_max) {
  // The bound is tested before the buffer below is allocated, because the client chooses out_max.
  if (out_max > kMaxDataValue)
    return Reply(out, ERROR_INVALID_PARAMETER);
  Handle* h = nullptr;
  // The kind is tested before h->monitor is followed, and a monitor without a function table is
  // answered like a bad handle.
  if (LookupHandle(id, &h) != RPC_S_OK || h->kind != Handle::kXcv || !h->monitor->table)
    return Reply(out, ERROR_INVALID_HANDLE);
  auto xcv_data = h->monitor->table->pfnXcvDataPort;
  if (!xcv_data)
    return Reply(out, ERROR_INVALID_FUNCTION);
  std::vector<uint8_t> output(out_max);
  DWORD needed = 0;
  DWORD status;
  {
    // The monitor runs as the calling client, so it can check who asks.
    Impersonation imp;
    // An empty buffer goes to the monitor as null with size 0.
    status = xcv_data(h->xcv, name.c_str(), input.empty() ? nullptr : input.data(),
                      static_cast<DWORD>(input.size()), output.empty() ? nullptr : output.data(),
                      out_max, &needed);
  }
  // Two statuses go back: this one says the call reached the monitor, the next is the monitor's
  // own answer.
  out.U32(ERROR_SUCCESS);
  out.U32(status);
  out.U32(needed);
  // Monitors report success in their own terms (TRUE/FALSE commands return 1 with output), so
  // the output goes back whatever the status, unless the monitor said it did not fit.
  uint32_t returned = status == ERROR_INSUFFICIENT_BUFFER || status == ERROR_MORE_DATA
                          ? 0
                          : std::min<uint32_t>(needed, out_max);
  // At most out_max bytes are sent, even when the monitor asks for more: with out_max 8 and needed
  // 12, 8 bytes go back, or none if the status said the output did not fit. The client still gets
  // needed = 12 and can size its next call by it.
  out.Block(output.data(), returned);
  return RPC_S_OK;
}

DWORD SEnumPorts(Writer& out) {
  std::lock_guard<std::mutex> guard(g_state->lock);
  std::vector<PortRecord> list;
  for (auto& [key, port] : g_state->ports)
    list.push_back(port);
  return ReplyList(out, list);
}

DWORD SEnumMonitors(Writer& out) {
  std::lock_guard<std::mutex> guard(g_state->lock);
  std::vector<MonitorRecord> list;
  // Only the record is copied out; the loaded monitor itself stays in the daemon.
  for (auto& [key, m] : g_state->monitors)
    list.push_back(m->rec);
  return ReplyList(out, list);
}

DWORD SAddMonitor(Writer& out, MonitorRecord& rec) {
  Impersonation imp;
  if (!CallerIsAdmin())
    return Reply(out, ERROR_ACCESS_DENIED);
  // The library must be a plain file name: either kind of slash is refused, so a client cannot
  // choose the folder through it.
  if (!ValidName(rec.name) || rec.dll.empty() || rec.dll.find(u'/') != std::u16string::npos ||
      rec.dll.find(u'\\') != std::u16string::npos)
    return Reply(out, ERROR_INVALID_PARAMETER);
  if (rec.environment.empty())
    rec.environment = kEnvironmentX64;
  if (rec.environment != kEnvironmentX64)
    return Reply(out, ERROR_INVALID_ENVIRONMENT);
  std::lock_guard<std::mutex> guard(g_state->lock);
  // Keys go through Upper, so names that differ only in case count as the same monitor.
  if (g_state->monitors.count(Upper(rec.name)))
    return Reply(out, ERROR_PRINT_MONITOR_ALREADY_INSTALLED);
  auto m = std::make_unique<Monitor>();
  m->rec = rec;
  {
    // The monitor starts as the spooler, not as whoever added it.
    RpcRevertToSelf();
    // Loading comes before the insertion into the map, so a monitor that fails to load is never
    // listed or saved.
    DWORD st = LoadMonitor(m.get());
    RpcImpersonateClient(nullptr);
    if (st != ERROR_SUCCESS)
      return Reply(out, st);
  }
  g_state->monitors[Upper(rec.name)] = std::move(m);
  return Reply(out, Persist());
}

DWORD SDeleteMonitor(Writer& out, std::u16string& name) {
  Impersonation imp;
  if (!CallerIsAdmin())
    return Reply(out, ERROR_ACCESS_DENIED);
  std::lock_guard<std::mutex> guard(g_state->lock);
  auto it = g_state->monitors.find(Upper(name));
  if (it == g_state->monitors.end())
    return Reply(out, ERROR_UNKNOWN_PRINT_MONITOR);
  // A printer names a port, not a monitor, so use is traced from printer to port to monitor. A
  // printer whose port is not in the map does not block the deletion.
  for (auto& [key, p] : g_state->printers) {
    auto port = g_state->ports.find(Upper(p->rec.port));
    if (port != g_state->ports.end() && Upper(port->second.monitor) == Upper(name))
      return Reply(out, ERROR_PRINT_MONITOR_IN_USE);
  }
  // Unloading must come before the erase, which destroys the Monitor object.
  UnloadMonitor(it->second.get());
  g_state->monitors.erase(it);
  return Reply(out, Persist());
}

DWORD SGetDriverDirectory(Writer& out, std::u16string& env) {
  if (env.empty())
    env = kEnvironmentX64;
  if (!KnownEnvironment(env))
    return Reply(out, ERROR_INVALID_ENVIRONMENT);
  out.U32(ERROR_SUCCESS);
  // This is the folder in which SAddPrinterDriver looks for files named without a path, not the
  // "/3" folder that holds the installed copies.
  out.String(win::Utf8ToUtf16(DriverFolder(env)));
  return RPC_S_OK;
}

// The result can be empty, "." or "..", which CopyDriverFile and DependentNames test for before
// using it as a file name.
std::string BaseName(const std::u16string& path) {
  return win::FileNameOf(Narrow(path));
}

// Copies a driver file (named by the caller, read with the caller's rights) into the
// spooler's driver folder with mode 0644, or 0755 for a program.
DWORD CopyDriverFile(const std::u16string& source, const std::string& folder) {
  // Optional files, such as a help file, may be unset; that counts as success so the caller can
  // pass every field.
  if (source.empty())
    return ERROR_SUCCESS;
  std::string name = BaseName(source);
  if (name.empty() || name == "." || name == "..")
    return ERROR_INVALID_PARAMETER;
  // Opened as the caller (the thread has the caller's file rights): a client cannot have the
  // spooler copy what it may not read.
  int in_fd = open(Narrow(source).c_str(), O_RDONLY | O_CLOEXEC);
  if (in_fd < 0)
    return win::Win32FromErrno(errno);
  mode_t mode = 0644;
  {
    const rpc::CallerIdentity* caller = rpc::CurrentCallIdentity();
    struct stat st;
    // The test uses the open descriptor, so it concerns the very file that is copied. A caller
    // other than root must own the file or find it readable by everyone: for uid 1000, a
    // root-owned file of mode 0644 passes and one of mode 0640 is refused, even if a group would
    // grant access.
    if (fstat(in_fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (caller && caller->uid != 0 && st.st_uid != caller->uid && !(st.st_mode & S_IROTH))) {
      close(in_fd);
      return ERROR_ACCESS_DENIED;
    }
    // Programs among the driver's files (its engine) stay programs.
    if (st.st_mode & S_IXUSR)
      mode = 0755;
  }
  // The copy in the driver folder is the spooler's.
  rpc::ServerFileRights self;
  std::string target = folder + "/" + name;
  // The data goes to a temporary name and is renamed at the end, so the target is either the old
  // file or the complete new one.
  std::string temp = target + ".tmp";
  int out_fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (out_fd < 0) {
    close(in_fd);
    return win::Win32FromErrno(errno);
  }
  // The mode given to open is cut by the process's umask and ignored for a temporary file that
  // already exists, so it is set here explicitly.
  fchmod(out_fd, mode);
  char buffer[65536];
  ssize_t n;
  bool ok = true;
  // A short write counts as a failure. After one, ok stays false and the rest of the source is
  // read without being written.
  while ((n = read(in_fd, buffer, sizeof(buffer))) > 0)
    ok = ok && write(out_fd, buffer, static_cast<size_t>(n)) == n;
  // The loop ends with n at 0 for end of file and at -1 for a read error, which must not pass for
  // a complete copy.
  ok = ok && n == 0;
  close(in_fd);
  close(out_fd);
  if (!ok || rename(temp.c_str(), target.c_str()) != 0) {
    unlink(temp.c_str());
    return ERROR_WRITE_FAULT;
  }
  return ERROR_SUCCESS;
}

// The plain file names of a driver's dependent files (names that could leave the folder are
// skipped).
std::vector<std::string> DependentNames(const DriverRecord& rec) {
  std::vector<std::string> names;
  size_t start = 0;
  // Names are separated by NUL characters, and the last one may lack its own: "a\0b" and "a\0b\0"
  // both give a and b. Empty pieces are skipped and do not end the list.
  while (start < rec.dependent_files.size()) {
    size_t end = rec.dependent_files.find(u'\0', start);
    if (end == std::u16string::npos)
      end = rec.dependent_files.size();
    std::string name = BaseName(rec.dependent_files.substr(start, end - start));
    if (!name.empty() && name != "." && name != "..")
      names.push_back(name);
    start = end + 1;
  }
  return names;
}

DWORD SAddPrinterDriver(Writer& out, DriverRecord& rec, uint32_t flags) {
  Impersonation imp;
  if (!CallerIsAdmin())
    return Reply(out, ERROR_ACCESS_DENIED);
  if (rec.environment.empty())
    rec.environment = kEnvironmentX64;
  if (!KnownEnvironment(rec.environment))
    return Reply(out, ERROR_INVALID_ENVIRONMENT);
  if (!ValidName(rec.name) || rec.driver_path.empty())
    return Reply(out, ERROR_INVALID_PARAMETER);
  std::string folder = DriverFolder(rec.environment) + "/3";
  std::error_code ec;
  {
    // The spooler's file rights last only for this block; the copying below must open its sources
    // with the caller's.
    rpc::ServerFileRights self;
    fs::create_directories(folder, ec);
  }
  // With neither flag nothing is copied, and the driver file must already be in the folder to pass
  // the existence test below.
  if (flags & (APD_COPY_ALL_FILES | APD_COPY_NEW_FILES)) {
    std::vector<std::u16string> files = {rec.driver_path, rec.data_file, rec.config_file,
                                         rec.help_file};
    size_t start = 0;
    while (start < rec.dependent_files.size()) {
      size_t end = rec.dependent_files.find(u'\0', start);
      if (end == std::u16string::npos)
        end = rec.dependent_files.size();
      if (end > start)
        files.push_back(rec.dependent_files.substr(start, end - start));
      start = end + 1;
    }
    // A name without a folder is one the installer staged in the environment's driver folder.
    const std::u16string staging = win::Utf8ToUtf16(DriverFolder(rec.environment) + "/");
    for (const std::u16string& file : files) {
      const bool bare = file.find(u'/') == std::u16string::npos;
      // A bare "x.so" is read from the staging folder, "/home/x.so" from where it is. The first
      // failure ends the call before any record is stored.
      if (DWORD st = CopyDriverFile(bare && !file.empty() ? staging + file : file, folder);
          st != ERROR_SUCCESS)
        return Reply(out, st);
    }
  }
  // The record keeps file names; the files themselves live in the driver folder.
  for (std::u16string* f : {&rec.driver_path, &rec.data_file, &rec.config_file, &rec.help_file})
    if (!f->empty())
      *f = win::Utf8ToUtf16(BaseName(*f));
  if (!fs::exists(folder + "/" + Narrow(rec.driver_path)))
    return Reply(out, ERROR_FILE_NOT_FOUND);
  rec.version = 3;
  if (rec.default_datatype.empty())
    rec.default_datatype = kDatatypeEmf;
  // The lock is taken only now, so the file copying above does not hold up other calls.
  std::unique_lock<std::mutex> guard(g_state->lock);
  // This has to be asked before the next line stores the record, after which the driver would
  // always be found.
  const bool upgrade = g_state->drivers.count({Upper(rec.environment), Upper(rec.name)}) != 0;
  g_state->drivers[{Upper(rec.environment), Upper(rec.name)}] = rec;
  DWORD status = Persist();
  // Names are collected rather than pointers, since a printer may be gone once the lock is
  // released.
  std::vector<std::u16string> printers;
  if (upgrade && rec.environment == kEnvironmentX64)
    for (auto& [key, p] : g_state->printers)
      if (Upper(p->rec.driver) == Upper(rec.name))
        printers.push_back(p->rec.name);
  guard.unlock();
  DriverEvent(rec, DRIVER_EVENT_INITIALIZE);
  for (const std::u16string& printer : printers)
    UpgradePrinter(rec, printer);
  // The result is that of the save; the driver's events above run whether or not it succeeded.
  return Reply(out, status);
}

DWORD SGetPrinterDriver(Writer& out, const rpc::ContextId& id, std::u16string& env) {
  if (env.empty())
    env = kEnvironmentX64;
  std::lock_guard<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  if (call.status != ERROR_SUCCESS)
    return Reply(out, call.status);
  // The driver is the printer's, but the environment is the one the client asked for, so a
  // printer's driver can be unknown here for one environment and found for another.
  auto it = g_state->drivers.find({Upper(env), Upper(call.printer->rec.driver)});
  if (it == g_state->drivers.end())
    return Reply(out, ERROR_UNKNOWN_PRINTER_DRIVER);
  // The folder is added to a copy; the stored record must keep its bare names.
  DriverRecord rec = it->second;
  std::u16string folder = win::Utf8ToUtf16(DriverFolder(rec.environment) + "/3/");
  for (std::u16string* f : {&rec.driver_path, &rec.data_file, &rec.config_file, &rec.help_file})
    if (!f->empty())
      *f = folder + *f;
  out.U32(ERROR_SUCCESS);
  Put(out, rec);
  return RPC_S_OK;
}

DWORD SEnumPrinterDrivers(Writer& out, std::u16string& env) {
  if (env.empty())
    env = kEnvironmentX64;
  if (env != kEnvironmentAll && !KnownEnvironment(env))
    return Reply(out, ERROR_INVALID_ENVIRONMENT);
  std::lock_guard<std::mutex> guard(g_state->lock);
  std::vector<DriverRecord> list;
  for (auto& [key, rec] : g_state->drivers)
    if (env == kEnvironmentAll || key.first == Upper(env))
      list.push_back(rec);
  return ReplyList(out, list);
}

DWORD SDeletePrinterDriver(Writer& out, std::u16string& env, std::u16string& name, uint32_t flags) {
  Impersonation imp;
  if (!CallerIsAdmin())
    return Reply(out, ERROR_ACCESS_DENIED);
  if (env.empty())
    env = kEnvironmentX64;
  std::unique_lock<std::mutex> guard(g_state->lock);
  auto it = g_state->drivers.find({Upper(env), Upper(name)});
  if (it == g_state->drivers.end())
    return Reply(out, ERROR_UNKNOWN_PRINTER_DRIVER);
  // Only the x64 driver counts as in use by printers; a driver of the same name for another
  // environment can be deleted.
  for (auto& [key, p] : g_state->printers)
    if (Upper(p->rec.driver) == Upper(name) && env == kEnvironmentX64)
      return Reply(out, ERROR_PRINTER_DRIVER_IN_USE);
  // The driver hears of its deletion first; the state is looked at again afterwards.
  DriverRecord driver = it->second;
  guard.unlock();
  DriverEvent(driver, DRIVER_EVENT_DELETE);
  guard.lock();
  // The old iterator may be invalid, as another call can have removed the driver while the lock
  // was released. Printers are checked again too, since one may have begun to use it.
  it = g_state->drivers.find({Upper(env), Upper(name)});
  if (it == g_state->drivers.end())
    return Reply(out, ERROR_UNKNOWN_PRINTER_DRIVER);
  for (auto& [key, p] : g_state->printers)
    if (Upper(p->rec.driver) == Upper(name) && env == kEnvironmentX64)
      return Reply(out, ERROR_PRINTER_DRIVER_IN_USE);
  if (flags & DPD_DELETE_ALL_FILES) {
    // The thread still acts for the client here, and the files in the driver folder belong to the
    // spooler.
    rpc::ServerFileRights self;
    std::string folder = DriverFolder(env) + "/3/";
    for (const std::u16string& f : {it->second.driver_path, it->second.data_file,
                                    it->second.config_file, it->second.help_file})
      if (!f.empty())
        unlink((folder + Narrow(f)).c_str());
    // Dependent files go too, unless another driver of the environment lists them.
    for (const std::string& name : DependentNames(it->second)) {
      bool shared = false;
      // The driver itself is left out by its full key, and only drivers with the same environment
      // part are compared, because each environment has its own folder.
      for (auto& [key, other] : g_state->drivers)
        if (key != it->first && key.first == it->first.first)
          for (const std::string& other_name : DependentNames(other))
            shared = shared || Upper(win::Utf8ToUtf16(other_name)) == Upper(win::Utf8ToUtf16(name));
      if (!shared)
        unlink((folder + name).c_str());
    }
  }
  // The erase comes last because the file names above are read through this iterator.
  g_state->drivers.erase(it);
  return Reply(out, Persist());
}

}  // namespace spooler::daemon
