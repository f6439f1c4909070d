// The process-wide map of printer connections, their cookies, the start-up scan and the
// EngineControl procedure that adds one.
#include <cstring>
#include <limits>
#include <random>
#include <unordered_map>
#include <vector>

#include "driver/shared/DynArray.h"
#include "engine/remote/PrinterConnection.h"
#include "engine/server/ConnectionScan.h"
#include "engine/server/EngineServer.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "platform/registry/Registry.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/Handle.h"
#include "platform/win/WideText.h"

namespace engine {

namespace {

constexpr size_t kMaxServerChars = 17;
constexpr size_t kMaxPrinterChars = 127;
constexpr char16_t kDriverName[] = u"Tessaline";

// The map by server name and the table by cookie, under one lock. Both live until the
// process ends, as the connections do.
struct Connections {
  std::mutex mutex;
  BlobMap by_server;
  std::unordered_map<uint32_t, PrinterConnection*> by_cookie;
  // Connections the tests stopped: their listener threads may still be ending, so they stay
  // (reachable) until the process ends like the others.
  std::vector<PrinterConnection*> stopped;
  std::mt19937 random{std::random_device{}()};
};

Connections& Map() {
  static auto* map = new Connections;
  return *map;
}

std::u16string Cut(const char16_t* text, size_t max) {
  std::u16string value = text ? text : u"";
  if (value.size() > max)
    value.resize(max);
  return value;
}

DWORD ListenerThread(LPVOID parameter) {
  ListenerLoop(static_cast<PrinterConnection*>(parameter));
  return 0;
}

// A cookie no other connection holds; never 0, which names no connection.
uint32_t NewCookie(Connections& map) {
  while (true) {
    const uint32_t cookie = map.random();
    if (cookie != 0 && !map.by_cookie.count(cookie))
      return cookie;
  }
}

}  // namespace

long AddPrinterConnection(const char16_t* server_name, const char16_t* printer_name) {
  Connections& map = Map();
  {
    std::lock_guard lock(map.mutex);
    const std::u16string server = Cut(server_name, kMaxServerChars);
    const size_t key_bytes = (server.size() + 1) * sizeof(char16_t);
    if (!map.by_server.Find(server.c_str(), key_bytes)) {
      auto* connection = new PrinterConnection;
      connection->cookie = NewCookie(map);
      connection->server_name = server;
      connection->printer_name = Cut(printer_name, kMaxPrinterChars);
      OpenXcv(&connection->xcv, connection->server_name.c_str());
      connection->started_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      map.by_server.Set(server.c_str(), key_bytes, connection);
      map.by_cookie[connection->cookie] = connection;
      HANDLE thread =
          CreateThread(nullptr, 0, ListenerThread, connection, 0, &connection->listener_thread_id);
      if (thread)
        CloseHandle(thread);
    }
  }
  EngineServer::SetIdleAllowance(std::numeric_limits<int32_t>::max());
  return 1;
}

PrinterConnection* LookupConnection(uint64_t cookie) {
  if (cookie == 0 || cookie > std::numeric_limits<uint32_t>::max())
    return nullptr;
  Connections& map = Map();
  std::lock_guard lock(map.mutex);
  auto it = map.by_cookie.find(static_cast<uint32_t>(cookie));
  return it == map.by_cookie.end() ? nullptr : it->second;
}

size_t PrinterConnectionCount() {
  Connections& map = Map();
  std::lock_guard lock(map.mutex);
  return map.by_cookie.size();
}

bool ScanPrinterConnections() {
  DWORD needed = 0, returned = 0;
  std::vector<uint8_t> buffer;
  while (true) {
    if (EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 2, buffer.data(),
                      static_cast<DWORD>(buffer.size()), &needed, &returned))
      break;
    if (needed == 0 || needed <= buffer.size()) {
      returned = 0;  // failed without asking for more: no connections
      break;
    }
    buffer.assign(needed, 0);
  }
  const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i) {
    if (printers[i].pDriverName && lstrcmpiW(printers[i].pDriverName, kDriverName) == 0)
      AddPrinterConnection(printers[i].pServerName, printers[i].pPrinterName);
  }
  if (returned == 0) {
    // No connection of any driver: the logon entry that starts a listening engine goes.
    HKEY run = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                      KEY_SET_VALUE, &run) == ERROR_SUCCESS) {
      RegDeleteValueW(run, u"TSL Print Monitor");
      RegCloseKey(run);
    }
  }
  return returned > 0;
}

long EngineAddPrinterConnection(const std::u16string& printer) {
  HANDLE handle = nullptr;
  if (!OpenPrinterW(printer.c_str(), &handle, nullptr))
    return 0;
  std::vector<uint8_t> buffer;
  DWORD needed = 0;
  bool got = false;
  while (
      !(got = GetPrinterW(handle, 4, buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) &&
      needed > buffer.size())
    buffer.assign(needed, 0);
  long result = 0;
  if (got) {
    const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
    // A local printer names no server: it needs no listener.
    if (info->pServerName && info->pServerName[0])
      result = AddPrinterConnection(info->pServerName, printer.c_str());
  }
  ClosePrinter(handle);
  return result;
}

PrinterConnection* FindConnectionForTesting(const char16_t* server_name) {
  Connections& map = Map();
  std::lock_guard lock(map.mutex);
  const std::u16string server = Cut(server_name, kMaxServerChars);
  return static_cast<PrinterConnection*>(
      map.by_server.Find(server.c_str(), (server.size() + 1) * sizeof(char16_t)));
}

void ResetConnectionsForTesting() {
  Connections& map = Map();
  std::lock_guard lock(map.mutex);
  for (auto& [cookie, connection] : map.by_cookie) {
    connection->stopped = true;
    map.stopped.push_back(connection);
  }
  map.by_cookie.clear();
  map.by_server.Clear();
}

}  // namespace engine
