// The workstation end of printing through a print server: one PrinterConnection per server of
// the user's printer connections, each with a listener thread that keeps a ListenForEngine
// call open on the server's port monitor, and the client half of the remote session that the
// server's engine opens back for a job of this user.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/rpc/Rpc.h"
#include "platform/win/Types.h"

namespace engine {

class JobProgress;
class JobNotifier;

// One print server. Made once, never freed before the process ends. Other processes know it
// only by its cookie, a random 32-bit id that every callback is checked against.
struct PrinterConnection {
  uint32_t cookie = 0;
  std::u16string server_name;   // "\\server", at most 17 characters
  std::u16string printer_name;  // at most 127 characters
  HANDLE xcv = nullptr;
  HANDLE started_event = nullptr;  // manual reset; set by the session-started callback
  DWORD listener_thread_id = 0;

  // The client session: used by the listener thread and the session thread.
  std::mutex mutex;
  RPC_BINDING_HANDLE binding = nullptr;
  JobProgress* progress = nullptr;
  JobNotifier* notifier = nullptr;
  std::atomic<bool> session_running{false};

  // Tests: a stopped listener ends at its next step; attempts counts its ListenForEngine calls.
  std::atomic<bool> stopped{false};
  std::atomic<uint32_t> attempts{0};
};

// Adds the server's connection (and its listener) unless the server has one; names are
// compared as they are, so two spellings are two connections. Sets the idle countdown's start
// value back to its largest. Always 1.
long AddPrinterConnection(const char16_t* server_name, const char16_t* printer_name);
// The connection of a cookie; null for an id this process never gave out.
PrinterConnection* LookupConnection(uint64_t cookie);
size_t PrinterConnectionCount();

// The EngineControl procedure: a connection for the print server of `printer`. 0 when the
// printer cannot be opened or names no server.
long EngineAddPrinterConnection(const std::u16string& printer);

// The listener thread's loop and its callback (the port monitor's ConnectToEngine).
void ListenerLoop(PrinterConnection* connection);
long ConnectToEngine(uint64_t cookie, const char16_t* endpoint);

// Opens the spooler handle of the server's "TSL" port ("<server>\,XcvPort TSL") into `slot`,
// closing what was there.
bool OpenXcv(HANDLE* slot, const char16_t* server_name);

// The binding to a server's port monitor for one ListenForEngine call.
class MonitorBinding {
 public:
  explicit MonitorBinding(const char16_t* server_name);
  ~MonitorBinding();
  MonitorBinding(const MonitorBinding&) = delete;
  MonitorBinding& operator=(const MonitorBinding&) = delete;
  // Null when the port monitor is unreachable or not listening.
  RPC_BINDING_HANDLE binding() const { return binding_; }

 private:
  HANDLE xcv_ = nullptr;
  std::u16string server_name_;
  RPC_BINDING_HANDLE binding_ = nullptr;
};

// The client session of a connection (the workstation side of RemoteSession).
bool StartClientSession(PrinterConnection* connection);
long SessionClose(PrinterConnection* connection);

// Tests: forgets every connection and stops its listener at its next step (in the engine,
// connections and listeners last until the process ends).
void ResetConnectionsForTesting();
// Tests: the connection of a server name, or null.
PrinterConnection* FindConnectionForTesting(const char16_t* server_name);

}  // namespace engine
