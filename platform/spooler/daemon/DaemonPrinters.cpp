// The spooler daemon's printer routines: handles, printers, their data, change waits and the
// users' printer connections.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>

#include "platform/spooler/daemon/DaemonState.h"
#include "platform/spooler/daemon/SessionDevModes.h"
#include "platform/win/CodePage.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Status.h"

namespace spooler::daemon {

namespace fs = std::filesystem;

namespace {

// The caller's session, as the key of a device mode of its own; none for a caller on another
// computer, whose sessions are not this computer's.
std::optional<SessionKey> CallerSession() {
  const rpc::CallerIdentity* caller = rpc::CurrentCallIdentity();
  // Session numbers count only together with the uid, so the pair is the key. A call without an
  // identity is treated like a remote one and gets no session.
  if (caller == nullptr || caller->remote)
    return std::nullopt;
  return std::make_pair(caller->uid, caller->session_id);
}

// The caller's level-9 device mode: its session's own when it took one, else the user's; null
// when neither exists.
const std::vector<uint8_t>* CallerDevMode(const Printer* p) {
  // An entry counts even when its device mode is empty: a session that emptied its own gets that
  // empty one back, not the user's.
  if (auto session = CallerSession()) {
    auto own = p->session_devmodes.find(*session);
    if (own != p->session_devmodes.end())
      return &own->second;
  }
  auto it = p->user_devmodes.find(CallerUid());
  return it != p->user_devmodes.end() ? &it->second : nullptr;
}

// The session commands: they touch only the caller's own settings, so every local caller may.
DWORD SessionDevModeCommand(Printer* p, uint32_t command) {
  const auto session = CallerSession();
  // The settings are keyed by session, so a caller without one has nothing to take or give up.
  if (!session)
    return ERROR_NOT_SUPPORTED;
  if (command == TSL_PRINTER_CONTROL_USER_DEVMODE) {
    // Erasing is harmless when the session has no entry, so giving up twice still succeeds. From
    // then on CallerDevMode falls back to the user's device mode.
    p->session_devmodes.erase(*session);
    return ERROR_SUCCESS;
  }
  return TakeSessionDevMode(p, *session);
}

}  // namespace

// Parses the name into a Handle, checks the access asked for, ties the handle to its printer or
// monitor under the lock and wraps it in an RPC context that the later calls pass back.
DWORD SOpenPrinter(Writer& out, std::u16string& name, uint32_t access) {
  Impersonation imp;
  auto h = std::make_unique<Handle>();
  std::u16string xcv_object;
  if (name.size() > kMaxText)
    return Reply(out, ERROR_INVALID_PRINTER_NAME);
  if (DWORD st = ParseName(name, h.get(), &xcv_object); st != ERROR_SUCCESS)
    return Reply(out, st);
  bool admin = CallerIsAdmin();
  const DWORD admin_rights = PRINTER_ACCESS_ADMINISTER | SERVER_ACCESS_ADMINISTER | 0x000F0000;
  // A request for no particular access gets the plain right of its kind. Neither default holds an
  // administrator's bit, so an ordinary caller passes the check below.
  if (access == 0)
    access = h->kind == Handle::kServer ? SERVER_ACCESS_ENUMERATE : PRINTER_ACCESS_USE;
  if ((access & admin_rights) && !admin)
    return Reply(out, ERROR_ACCESS_DENIED);
  h->access = access;
  std::lock_guard<std::mutex> guard(g_state->lock);
  if (h->kind == Handle::kPrinter) {
    Printer* p = FindPrinter(h->printer);
    if (!p)
      return Reply(out, ERROR_INVALID_PRINTER_NAME);
    // The handle keeps the name as stored, whatever case the caller typed. It holds no Printer
    // pointer, so later calls look the printer up again and can find it deleted.
    h->printer = p->rec.name;
  } else if (h->kind == Handle::kXcv) {
    Monitor* monitor = nullptr;
    // The prefix with its space is 8 characters: "XcvPort LPT1:" leaves "LPT1:", whose port record
    // names the monitor. The "XcvMonitor " prefix is 11 and is followed by the monitor's name
    // directly.
    if (xcv_object.rfind(u"XcvPort ", 0) == 0) {
      auto port = g_state->ports.find(Upper(xcv_object.substr(8)));
      if (port != g_state->ports.end()) {
        auto m = g_state->monitors.find(Upper(port->second.monitor));
        if (m != g_state->monitors.end())
          monitor = m->second.get();
      }
    } else if (xcv_object.rfind(u"XcvMonitor ", 0) == 0) {
      auto m = g_state->monitors.find(Upper(xcv_object.substr(11)));
      if (m != g_state->monitors.end())
        monitor = m->second.get();
    }
    // A monitor that is not loaded, or whose table has no pfnXcvOpenPort, is answered like an
    // unknown name.
    if (!monitor || !monitor->table || !monitor->table->pfnXcvOpenPort)
      return Reply(out, ERROR_INVALID_PRINTER_NAME);
    // Cuts at the first space only, so an object name that has spaces itself stays whole.
    std::u16string object = xcv_object.substr(xcv_object.find(u' ') + 1);
    HANDLE xcv = nullptr;
    // A monitor may fail without setting an error. The fallback keeps the reply from carrying 0,
    // which the client would read as success.
    if (!monitor->table->pfnXcvOpenPort(monitor->handle, object.c_str(), access, &xcv))
      return Reply(out, GetLastError() ? GetLastError() : ERROR_INVALID_PRINTER_NAME);
    h->monitor = monitor;
    h->xcv = xcv;
  }
  rpc::ContextId id;
  // From here the context owns the handle: RundownHandle is registered to clean it up when the
  // client goes away without closing it.
  Handle* raw = h.release();
  if (DWORD st = rpc::NewContext(raw, RundownHandle, &id); st != RPC_S_OK) {
    delete raw;
    return st;
  }
  out.U32(ERROR_SUCCESS);
  out.Context(id);
  return RPC_S_OK;
}

DWORD SClosePrinter(Writer& out, const rpc::ContextId& id) {
  void* object = nullptr;
  // Taking the context away first means that no later call can reach the handle. The object then
  // goes through the same RundownHandle that serves a lost client, so both ways of closing clean
  // up alike.
  if (DWORD st = rpc::DestroyContext(id, &object); st != RPC_S_OK)
    return Reply(out, ERROR_INVALID_HANDLE);
  Impersonation imp;
  RundownHandle(object);
  return Reply(out, ERROR_SUCCESS);
}

DWORD SGetPrinter(Writer& out, const rpc::ContextId& id, uint32_t level) {
  std::lock_guard<std::mutex> guard(g_state->lock);
  // The pointers in the result hold only while the lock does, so it is taken first and kept until
  // the reply is written.
  PrinterCall call = ResolvePrinter(id);
  if (call.status != ERROR_SUCCESS)
    return Reply(out, call.status);
  if (level != 2 && level != 4 && level != 5 && level != 8 && level != 9)
    return Reply(out, ERROR_INVALID_LEVEL);
  // The counts are filled in before the record is copied, so the reply carries them. The changes
  // below touch the copy alone, never the stored record.
  FillPrinterCounts(call.printer);
  PrinterRecord rec = call.printer->rec;
  if (call.handle->named_with_server)
    NameWithServer(&rec);
  if (level == 9) {
    // Without a device mode of the caller's own the reply holds an empty one, not the printer's
    // defaults, so the client can tell the two apart. It is the caller's own setting, so nothing
    // in it is hidden.
    const std::vector<uint8_t>* own = CallerDevMode(call.printer);
    rec.devmode = own ? *own : std::vector<uint8_t>();
  } else if (!CallerIsAdmin()) {
    // The printer's own defaults are the administrator's: their private part is not shown.
    HidePrivatePart(&rec.devmode);
  }
  out.U32(ERROR_SUCCESS);
  Put(out, rec);
  return RPC_S_OK;
}

DWORD SSetPrinter(Writer& out,
                  const rpc::ContextId& id,
                  uint32_t level,
                  uint32_t command,
                  PrinterRecord& rec) {
  Impersonation imp;
  std::unique_lock<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  if (call.status != ERROR_SUCCESS)
    return Reply(out, call.status);
  Printer* p = call.printer;
  bool admin = CallerIsAdmin();
  // Checked before the level is looked at, so a malformed device mode is refused even with a level
  // 0 command that does not use it.
  if (!ValidDevMode(rec.devmode))
    return Reply(out, ERROR_INVALID_PARAMETER);
  // Level 0 runs a command, 2 replaces the settings, 8 sets the printer's default device mode and
  // 9 the caller's own. A case that breaks goes on to the notice and the save at the end; one that
  // returns skips both.
  switch (level) {
    case 0:
      // Stands before the administrator check because it concerns the caller alone. It returns
      // directly: session device modes live in memory, so there is nothing to save.
      if (command == TSL_PRINTER_CONTROL_SESSION_DEVMODE ||
          command == TSL_PRINTER_CONTROL_USER_DEVMODE)
        return Reply(out, SessionDevModeCommand(p, command));
      if (!admin)
        return Reply(out, ERROR_ACCESS_DENIED);
      if (command == PRINTER_CONTROL_PURGE) {
        // Works on a copy of the ids, since removing a job may change p->jobs during the loop.
        std::vector<uint32_t> ids(p->jobs.begin(), p->jobs.end());
        for (uint32_t job : ids) {
          Job& j = g_state->jobs[job];
          // A runner is still working on this job outside the lock, so it is only marked for
          // cancelling; a job that is not running can go at once.
          if (j.running)
            j.cancel = true;
          else
            RemoveJobLocked(p, job);
        }
      } else if (command == PRINTER_CONTROL_PAUSE) {
        p->rec.status |= PRINTER_STATUS_PAUSED;
      } else if (command == PRINTER_CONTROL_RESUME) {
        p->rec.status &= ~PRINTER_STATUS_PAUSED;
      } else {
        return Reply(out, ERROR_INVALID_PRINTER_COMMAND);
      }
      break;
    case 2:
      if (!admin)
        return Reply(out, ERROR_ACCESS_DENIED);
      // Port and driver are both checked before the first field is written, so a refused call
      // leaves the record as it was. An empty name means keep the present one.
      if (!rec.port.empty() && !g_state->ports.count(Upper(rec.port)))
        return Reply(out, ERROR_UNKNOWN_PORT);
      if (!rec.driver.empty() &&
          !g_state->drivers.count({Upper(kEnvironmentX64), Upper(rec.driver)}))
        return Reply(out, ERROR_UNKNOWN_PRINTER_DRIVER);
      if (!rec.port.empty())
        p->rec.port = rec.port;
      if (!rec.driver.empty())
        p->rec.driver = rec.driver;
      // Unlike port and driver, these are taken as they come: an empty comment clears the stored
      // one. A caller that wants to change one field has to send the others back too.
      p->rec.share = rec.share;
      p->rec.comment = rec.comment;
      p->rec.location = rec.location;
      p->rec.sep_file = rec.sep_file;
      p->rec.parameters = rec.parameters;
      p->rec.attributes = rec.attributes;
      p->rec.priority = rec.priority;
      p->rec.default_priority = rec.default_priority;
      // Here an empty device mode keeps the current defaults, while at level 8 it clears them.
      if (!rec.devmode.empty())
        p->rec.devmode = rec.devmode;
      break;
    case 8:
      if (!admin)
        return Reply(out, ERROR_ACCESS_DENIED);
      p->rec.devmode = rec.devmode;
      break;
    // Needs no administrator, as it changes only the caller's setting. Sending an empty device
    // mode erases the user's entry, but for a session with its own it stores the empty one.
    case 9:
      // A session's own device mode stays its own when emptied: the session keeps away from
      // the user's until it gives its own up.
      if (auto session = CallerSession(); session && p->session_devmodes.count(*session))
        p->session_devmodes[*session] = rec.devmode;
      else if (rec.devmode.empty())
        p->user_devmodes.erase(CallerUid());
      else
        p->user_devmodes[CallerUid()] = rec.devmode;
      break;
    default:
      return Reply(out, ERROR_INVALID_LEVEL);
  }
  Notify(kChangePrinter, nullptr);
  return Reply(out, Persist());
}

DWORD SEnumPrinters(Writer& out, uint32_t flags) {
  const rpc::CallerIdentity* caller = rpc::CurrentCallIdentity();
  const bool remote = caller && caller->remote;
  const bool admin = CallerIsAdmin();
  std::lock_guard<std::mutex> guard(g_state->lock);
  std::vector<PrinterRecord> list;
  // Any one of these flags lists all the local printers; the flags do not narrow the list further.
  // With no known flag the reply is an empty list and still a success.
  if (flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_NAME | PRINTER_ENUM_DEFAULT)) {
    for (auto& [key, p] : g_state->printers) {
      FillPrinterCounts(p.get());
      list.push_back(p->rec);
      if (!admin)
        HidePrivatePart(&list.back().devmode);
      // Another computer sees the names it can open.
      if (remote)
        NameWithServer(&list.back());
    }
  }
  // Connections belong to this computer's users; another computer has its own.
  if ((flags & PRINTER_ENUM_CONNECTIONS) && !remote) {
    const uint32_t uid = CallerUid();
    // The map is keyed by uid and name, so only the entries under the caller's uid are taken. They
    // follow the local printers in the same list.
    for (auto& [key, rec] : g_state->connections)
      if (key.first == uid)
        list.push_back(ConnectionView(rec));
  }
  return ReplyList(out, list);
}

// Checks the whole record, stores and saves the printer, and only then starts its runners and
// opens a handle for the caller. The driver hears of it last, outside the lock.
DWORD SAddPrinter(Writer& out, PrinterRecord& rec) {
  Impersonation imp;
  if (!CallerIsAdmin())
    return Reply(out, ERROR_ACCESS_DENIED);
  if (!ValidName(rec.name))
    return Reply(out, ERROR_INVALID_PRINTER_NAME);
  if (!ValidDevMode(rec.devmode))
    return Reply(out, ERROR_INVALID_PARAMETER);
  std::unique_lock<std::mutex> guard(g_state->lock);
  // The name check and the insertion below happen under one hold of the lock, so two callers
  // cannot both add the same name.
  if (FindPrinter(rec.name))
    return Reply(out, ERROR_PRINTER_ALREADY_EXISTS);
  if (!g_state->ports.count(Upper(rec.port)))
    return Reply(out, ERROR_UNKNOWN_PORT);
  if (!g_state->drivers.count({Upper(kEnvironmentX64), Upper(rec.driver)}))
    return Reply(out, ERROR_UNKNOWN_PRINTER_DRIVER);
  if (rec.processor.empty())
    rec.processor = u"WINPRINT";
  // The processor is compared without regard to case, so "winprint" passes; the datatype below
  // must match exactly.
  if (Upper(rec.processor) != u"WINPRINT")
    return Reply(out, ERROR_UNKNOWN_PRINTPROCESSOR);
  if (rec.datatype.empty())
    rec.datatype = kDatatypeEmf;
  if (rec.datatype != kDatatypeEmf && rec.datatype != kDatatypeRaw)
    return Reply(out, ERROR_INVALID_DATATYPE);
  // The descriptor a caller may pass is ignored: printers follow the spooler's own rules.
  rec.status = 0;
  rec.jobs = 0;
  // Status and job count start from zero whatever the caller sent. These two bits are added to the
  // caller's attributes, the others stay.
  rec.attributes |= PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_QUEUED;
  auto p = std::make_unique<Printer>();
  p->rec = rec;
  // Taken before the move empties p. The map owns the printer through a pointer, so this address
  // stays good when other printers come and go.
  Printer* raw = p.get();
  g_state->printers[Upper(rec.name)] = std::move(p);
  // A printer that could not be saved is taken out again. The runners start only after this,
  // because destroying a Printer whose threads are still joinable would end the process.
  if (DWORD st = Persist(); st != ERROR_SUCCESS) {
    g_state->printers.erase(Upper(rec.name));
    return Reply(out, st);
  }
  StartRunner(raw);
  auto h = new Handle;
  h->kind = Handle::kPrinter;
  h->printer = rec.name;
  h->access = PRINTER_ALL_ACCESS;
  rpc::ContextId id;
  if (DWORD st = rpc::NewContext(h, RundownHandle, &id); st != RPC_S_OK) {
    delete h;
    return st;
  }
  Notify(kChangePrinter, nullptr);
  out.U32(ERROR_SUCCESS);
  out.Context(id);
  // The driver record is copied while the lock is held, because the drivers may change once it is
  // released. The event runs unlocked, so a slow driver does not hold up the other routines.
  DriverRecord driver = g_state->drivers[{Upper(kEnvironmentX64), Upper(rec.driver)}];
  guard.unlock();
  PrinterEvent(driver, rec.name, PRINTER_EVENT_INITIALIZE);
  return RPC_S_OK;
}

DWORD SDeletePrinter(Writer& out, const rpc::ContextId& id) {
  Impersonation imp;
  if (!CallerIsAdmin())
    return Reply(out, ERROR_ACCESS_DENIED);
  std::unique_lock<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  if (call.status != ERROR_SUCCESS)
    return Reply(out, call.status);
  Printer* p = call.printer;
  // The order matters: mark the jobs so that running ones give up, stop the runners, and only then
  // remove jobs and printer, which the runners use until they end.
  for (uint32_t job : std::vector<uint32_t>(p->jobs.begin(), p->jobs.end()))
    g_state->jobs[job].cancel = true;
  StopRunner(p, guard);
  // The queue is read afresh, as it may have changed while the runners were stopping.
  for (uint32_t job : std::vector<uint32_t>(p->jobs.begin(), p->jobs.end()))
    RemoveJobLocked(p, job);
  // The last use of p, which dies with its map entry. Handles still open hold only the printer's
  // name, so they are not left with a pointer to it.
  g_state->printers.erase(Upper(p->rec.name));
  Notify(kChangePrinter, nullptr);
  return Reply(out, Persist());
}

DWORD SGetPrinterData(Writer& out,
                      const rpc::ContextId& id,
                      std::u16string& key,
                      std::u16string& value) {
  std::lock_guard<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  if (call.status != ERROR_SUCCESS)
    return Reply(out, call.status);
  // Both names are upper-cased here as in the set and delete routines, so case does not matter.
  // Reading needs no administrator; the reply gives the type, then the bytes.
  auto it = call.printer->data.find({Upper(key), Upper(value)});
  if (it == call.printer->data.end())
    return Reply(out, ERROR_FILE_NOT_FOUND);
  out.U32(ERROR_SUCCESS);
  out.U32(it->second.first);
  out.Block(it->second.second.data(), it->second.second.size());
  return RPC_S_OK;
}

DWORD SSetPrinterData(Writer& out,
                      const rpc::ContextId& id,
                      std::u16string& key,
                      std::u16string& value,
                      uint32_t type,
                      std::vector<uint8_t>& data) {
  Impersonation imp;
  if (!CallerIsAdmin())
    return Reply(out, ERROR_ACCESS_DENIED);
  // The key must be named, but an empty value name is accepted and is an entry like another.
  if (key.empty() || key.size() > kMaxText || value.size() > kMaxText)
    return Reply(out, ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  if (call.status != ERROR_SUCCESS)
    return Reply(out, call.status);
  // Replaces type and bytes together when the value exists. The data is moved out of the argument,
  // so it must not be used after this.
  call.printer->data[{Upper(key), Upper(value)}] = {type, std::move(data)};
  return Reply(out, Persist());
}

DWORD SDeletePrinterData(Writer& out,
                         const rpc::ContextId& id,
                         std::u16string& key,
                         std::u16string& value) {
  Impersonation imp;
  if (!CallerIsAdmin())
    return Reply(out, ERROR_ACCESS_DENIED);
  std::lock_guard<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  if (call.status != ERROR_SUCCESS)
    return Reply(out, call.status);
  if (call.printer->data.erase({Upper(key), Upper(value)}) == 0)
    return Reply(out, ERROR_FILE_NOT_FOUND);
  return Reply(out, Persist());
}

// Waits for changes after `after`, at most `timeout` ms (bounded), and returns those of the
// printer the handle names.
DWORD SWaitForChange(Writer& out, const rpc::ContextId& id, uint32_t after, uint32_t timeout) {
  // A client that asks for 60000 ms waits 10000 at most and has to call again.
  timeout = std::min(timeout, kMaxWaitMs);
  // However many clients wait for changes, they leave the call slots to those who print.
  rpc::ParkedCall parked;
  std::unique_lock<std::mutex> guard(g_state->lock);
  PrinterCall call = ResolvePrinter(id);
  // A deleted printer is let through: the handle still knows its name, so its client can collect
  // the last changes, the deletion among them.
  if (call.status != ERROR_SUCCESS && call.status != ERROR_PRINTER_DELETED)
    return Reply(out, call.status);
  // The wait lets go of the lock, and the printer may vanish meanwhile. After it only this copy of
  // the name is used, not the pointers in call.
  std::u16string printer = Upper(call.handle->printer);
  // A change without a printer name concerns every waiter. With `after` at 41, change 42 of
  // another printer does not end the wait, but a nameless 43 does.
  auto pending = [&] {
    for (const auto& [c, owner] : g_state->changes)
      if (c.sequence > after && (c.job.printer.empty() || Upper(c.job.printer) == printer))
        return true;
    return g_state->stopping;
  };
  // The condition is tested before sleeping, so changes already recorded are returned at once.
  // Running out of time is no error: the list is then empty.
  g_state->changed.wait_for(guard, std::chrono::milliseconds(timeout), pending);
  std::vector<ChangeRecord> list;
  for (const auto& [c, owner] : g_state->changes) {
    if (c.sequence > after && (c.job.printer.empty() || Upper(c.job.printer) == printer)) {
      list.push_back(c);
      list.back().job = RecordForCaller(c.job, owner);
    }
  }
  out.U32(ERROR_SUCCESS);
  // This is the newest number of all, not the last one listed. As it is read under the same lock
  // as the list, a client that passes it as its next `after` misses nothing in between and skips
  // other printers' changes.
  out.U32(g_state->sequence);
  PutList(out, list);
  return RPC_S_OK;
}

// Keeps the caller's connection to a printer of another computer, with the record the client
// read from that computer (it concerns this user alone). Replies whether it is new.
DWORD SAddPrinterConnection(Writer& out, PrinterRecord& rec) {
  const rpc::CallerIdentity* caller = rpc::CurrentCallIdentity();
  if (caller && caller->remote)
    return Reply(out, ERROR_NOT_SUPPORTED);
  std::u16string server, printer;
  if (!SplitConnectionName(rec.name, &server, &printer))
    return Reply(out, ERROR_INVALID_PRINTER_NAME);
  if (!ValidDevMode(rec.devmode))
    return Reply(out, ERROR_INVALID_PARAMETER);
  // Derived from the name, so the two agree whatever server the caller put in the record.
  rec.server = u"\\\\" + server;
  std::lock_guard<std::mutex> guard(g_state->lock);
  // Jobs are recorded here with this computer's copy of the driver.
  if (!g_state->drivers.count({Upper(kEnvironmentX64), Upper(rec.driver)}))
    return Reply(out, ERROR_UNKNOWN_PRINTER_DRIVER);
  // The upper-cased name makes the same printer in another spelling replace the connection instead
  // of adding a second.
  const std::pair<uint32_t, std::u16string> key{CallerUid(), Upper(rec.name)};
  auto it = g_state->connections.find(key);
  const bool added = it == g_state->connections.end();
  // Kept so that a failed save can put things back: a new entry is erased, a replaced one
  // restored, and memory matches what the caller was told.
  PrinterRecord previous = added ? PrinterRecord() : it->second;
  g_state->connections[key] = rec;
  if (DWORD st = Persist(); st != ERROR_SUCCESS) {
    if (added)
      g_state->connections.erase(key);
    else
      g_state->connections[key] = previous;
    return Reply(out, st);
  }
  out.U32(ERROR_SUCCESS);
  out.U32(added ? 1 : 0);
  return RPC_S_OK;
}

DWORD SDeletePrinterConnection(Writer& out, std::u16string& name) {
  if (name.size() > kMaxText)
    return Reply(out, ERROR_INVALID_PRINTER_NAME);
  std::lock_guard<std::mutex> guard(g_state->lock);
  const std::pair<uint32_t, std::u16string> key{CallerUid(), Upper(name)};
  auto it = g_state->connections.find(key);
  if (it == g_state->connections.end())
    return Reply(out, ERROR_INVALID_PRINTER_NAME);
  // Moved out before the erase destroys it, so that the connection can be restored if the save
  // fails.
  PrinterRecord removed = std::move(it->second);
  g_state->connections.erase(it);
  if (DWORD st = Persist(); st != ERROR_SUCCESS) {
    g_state->connections[key] = std::move(removed);
    return Reply(out, st);
  }
  return Reply(out, ERROR_SUCCESS);
}

}  // namespace spooler::daemon
