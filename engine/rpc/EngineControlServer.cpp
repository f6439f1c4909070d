#include "engine/rpc/EngineControlServer.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "engine/api/UserProfiles.h"
#include "engine/job/JobResult.h"
#include "engine/messages/Texts.h"
#include "engine/remote/PrinterConnection.h"
#include "engine/server/EngineServer.h"
#include "platform/rpc/Runtime.h"
#include "platform/shell/ShellExecute.h"
#include "platform/spooler/WinSpool.h"
#include "platform/user/User.h"
#include "platform/win/ShowCommands.h"

namespace engine::rpc_server {
namespace {

long CopyText(const std::u16string& text, char16_t* buffer, uint32_t length) {
  if (length == 0)
    return 0;
  size_t n = std::min<size_t>(text.size(), length - 1);
  std::copy_n(text.begin(), n, buffer);
  buffer[n] = u'\0';
  return 1;
}

}  // namespace

long EngineAddRef() {
  return EngineServer::Instance().AddRef();
}

long EngineRelease() {
  return EngineServer::Instance().Release();
}

long EngineGetProcessId() {
  return static_cast<long>(getpid());
}

long EngineGrantProcessAccess(const std::vector<uint8_t>&, uint32_t, uint32_t) {
  return 1;
}

long EngineGetDescription(char16_t* buffer, uint32_t length) {
  const char16_t* text = GetText(44);
  return text ? CopyText(text, buffer, length) : 0;
}

long EngineGetAboutText(uint16_t kind, char16_t* buffer, uint32_t length) {
  std::u16string text;
  switch (kind) {
    case 0:
      text = u"\"My Company, Inc.\"";
      break;
    case 1:
      text = GetText(49) ? GetText(49) : u"";
      break;
    case 2:
      text = u"\"My App\"";
      break;
    case 5:
      text = GetText(47) ? GetText(47) : u"";
      break;
    default:
      return 0;
  }
  return text.empty() ? 0 : CopyText(text, buffer, length);
}

void EngineOpenWebPage(uint16_t kind) {
  // Callers are served one after the other, as through one shared record.
  static std::mutex gate;
  EngineServer& server = EngineServer::Instance();
  server.AddRef();
  {
    std::lock_guard<std::mutex> guard(gate);
    MainThreadCall().Invoke(
        [kind] {
          uint32_t id = kind == 0 || kind == 5 ? 48 : kind == 1 ? 50 : kind == 2 ? 51 : 0;
          const char16_t* address = id ? GetText(id) : nullptr;
          if (address && *address)
            ShellExecuteW(nullptr, u"open", address, nullptr, nullptr, SW_SHOW);
        },
        true);
  }
  server.Release();
}

long EngineShowMessage(const std::u16string& text) {
  return ShowMessage(text.c_str(), GetText(40), MB_TOPMOST | MB_SETFOREGROUND | MB_ICONERROR);
}

long EngineAddPrinterConnection(const std::u16string& printer) {
  return engine::EngineAddPrinterConnection(printer);
}

long EngineSetupUserProfiles(const std::u16string& printer) {
  return engine::EngineSetupUserProfiles(printer);
}

void EngineExit() {
  std::_Exit(0);
}

bool AdmitCaller() {
  const rpc::CallerIdentity* caller = rpc::CurrentCallIdentity();
  if (!caller || caller->remote)
    return false;
  if (caller->uid == geteuid())
    return true;
  uint32_t spooler = 0;
  return spooler::SpoolerUid(&spooler) && caller->uid == spooler;
}

}  // namespace engine::rpc_server
