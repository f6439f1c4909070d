#include "engine/rpc/EngineControlServer.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "engine/api/UserProfiles.h"
#include "engine/job/JobResult.h"
#include "engine/messages/Texts.h"
#include "engine/remote/PrinterConnection.h"
#include "engine/server/EngineServer.h"
#include "platform/kernel/Thread.h"
#include "platform/rpc/Runtime.h"
#include "platform/security/Security.h"
#include "platform/shell/ShellExecute.h"
#include "platform/spooler/WinSpool.h"
#include "platform/user/User.h"
#include "platform/win/Memory.h"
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

long EngineGrantProcessAccess(const std::vector<uint8_t>& sid, uint32_t, uint32_t access) {
  // The access rights are merged into this process's DACL; 0 when it cannot be read or
  // written. The platform keeps no process DACL, so this answers 0 rather than claim a grant.
  // A SID is 8 bytes and 4 for each sub-authority; nothing is read past what arrived.
  PSID trustee = const_cast<uint8_t*>(sid.data());
  if (sid.size() < 8 || 8u + 4u * sid[1] > sid.size() || !IsValidSid(trustee))
    return 0;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                      nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return 0;
  EXPLICIT_ACCESS_W entry = {
      access,
      SET_ACCESS,
      0,
      {nullptr, 0, TRUSTEE_IS_SID, TRUSTEE_IS_UNKNOWN, static_cast<LPWSTR>(trustee)}};
  PACL merged = nullptr;
  long result = 0;
  if (SetEntriesInAclW(1, &entry, dacl, &merged) == ERROR_SUCCESS) {
    result = SetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                             nullptr, nullptr, merged, nullptr) == ERROR_SUCCESS
                 ? 1
                 : 0;
    LocalFree(merged);
  }
  LocalFree(sd);
  return result;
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
