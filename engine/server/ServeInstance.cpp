#include "engine/server/ServeInstance.h"

#include <climits>
#include <thread>

#include "engine/api/ComServer.h"
#include "engine/api/UserProfiles.h"
#include "engine/log/SessionLog.h"
#include "engine/messages/Texts.h"
#include "engine/server/ConnectionScan.h"
#include "engine/server/EngineServer.h"
#include "engine/server/InstanceNames.h"
#include "engine/settings/Settings.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"
#include "platform/win/Handle.h"
#include "platform/win/Status.h"

namespace engine {
namespace {

bool StartsWith(const std::u16string& text, std::u16string_view prefix) {
  return text.size() >= prefix.size() &&
         std::u16string_view(text).substr(0, prefix.size()) == prefix;
}

DWORD ScanThread(LPVOID) {
  ScanPrinterConnections();
  return 0;
}

}  // namespace

int wWinMain(const std::vector<std::u16string>& items) {
  EngineServer& server = EngineServer::Instance();  // the main thread is the one that builds it
  FormsCache::Get();
  EngineServer::SetIdleAllowance(INT_MAX);
  static bool language_loaded = false;
  if (!language_loaded) {
    language_loaded = true;
    LoadLanguageFile();
  }
  SetComServerArguments(items);
  HANDLE com_thread = CreateThread(nullptr, 0, ComServerThread, nullptr, 0, nullptr);
  if (!com_thread)
    return 0;
  WaitForSingleObject(ComStartEvent(), INFINITE);
  if (ComServerRunning()) {
    CTSLModule::Get().Lock();
    StartEngineServer(items);
    SessionLog::Instance().Close();
    // The last lock ends the automation thread's loop.
    CTSLModule::Get().Unlock();
  }
  // The automation thread ends before the process does, so that nothing runs past the exit.
  WaitForSingleObject(com_thread, INFINITE);
  CloseHandle(com_thread);
  (void)server;
  // A failed registration switch ends with 1, for the shell that ran it.
  return static_cast<int>(RegistrationResult());
}

int StartEngineServer(const std::vector<std::u16string>& items) {
  std::optional<std::u16string> ready_event, endpoint;
  bool listener = false;
  const std::u16string global_prefix = std::u16string(kGlobalPrefix) + kReadyEventPrefix;
  for (const auto& item : items) {
    if (StartsWith(item, global_prefix) || StartsWith(item, kReadyEventPrefix))
      ready_event = item;
    else if (StartsWith(item, kEndpointPrefix))
      endpoint = item;
    else if (item == u"-PM")
      listener = true;
  }
  return ServeInstance(ready_event, endpoint, listener);
}

int ServeInstance(const std::optional<std::u16string>& ready_event,
                  const std::optional<std::u16string>& endpoint,
                  bool listener) {
  // A starter that names its event but no endpoint cannot bind to us; serving nothing while
  // signalling readiness would mislead it.
  if (ready_event && (!endpoint || endpoint->empty()))
    return 0;
  if (!listener) {
    if (HANDLE scan = CreateThread(nullptr, 0, ScanThread, nullptr, 0, nullptr))
      CloseHandle(scan);
  } else if (!ScanPrinterConnections()) {
    return 0;
  }
  std::u16string event_name, endpoint_name;
  const bool built = !ready_event;
  if (ready_event) {
    event_name = *ready_event;
    endpoint_name = *endpoint;
  } else {
    const SessionIdentity& identity = GetSessionIdentity();
    const DWORD session = InstanceSessionId();
    event_name = FormatReadyEventName(identity.user, session, true);
    endpoint_name = FormatEndpointName(identity.user, session);
  }
  HANDLE event = CreateReadyEvent(event_name);
  if (!event)
    return 0;
  if (built && GetLastError() == ERROR_ALREADY_EXISTS) {
    // Another instance serves this user and session.
    CloseHandle(event);
    if (!listener)
      EngineServer::Instance().RunMessageLoop();
    return 0;
  }
  EngineServer::Instance().RunRpcServer(endpoint_name, event);
  CloseHandle(event);
  return 1;
}

}  // namespace engine
