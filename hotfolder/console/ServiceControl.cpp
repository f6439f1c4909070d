// The service calls go through platform/scm, whose supervisor serves "sgservice".
#include "hotfolder/console/ServiceControl.h"

#include "hotfolder/shared/CommonProcs.h"
#include "platform/scm/Services.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/Status.h"

namespace sg {

namespace {

constexpr DWORD kManagerEnumerate = 0x0004;

// Closes a service handle at the end of its scope.
struct Handle {
  // Null stands for a failed open and is not closed. Copying is disabled, since two owners would
  // close the same handle twice.
  SC_HANDLE h = nullptr;
  explicit Handle(SC_HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h)
      CloseServiceHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  explicit operator bool() const { return h != nullptr; }
};

// Sets the text alone; the other members keep the defaults of TServiceView.
TServiceView Maroon(const String& text) {
  TServiceView view;
  view.text = text;
  return view;
}

}  // namespace

TServiceView CheckServiceStatus(const TStatusState& state, const TStatusTexts& texts) {
  // In this mode the service manager is not asked at all, and the start and stop flags keep their
  // defaults.
  if (state.mode == u"WND") {
    TServiceView view;
    view.text = texts[1];
    view.color = vcl::clGreen;
    return view;
  }
  Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | kManagerEnumerate));
  if (!manager)
    return Maroon(texts[9]);
  // Asks first for the rights to start and stop. If that fails, a query-only handle is tried, so
  // the state can still be shown while the buttons are not enabled.
  Handle service(OpenServiceW(manager.h, kConsoleServiceName,
                              SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP));
  // Has to be read before the fallback below puts another handle into service.
  const bool can_control = static_cast<bool>(service);
  if (!service)
    service.h = OpenServiceW(manager.h, kConsoleServiceName, SERVICE_QUERY_STATUS);
  if (!service)
    return Maroon(texts[0]);
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.h, &status))
    return Maroon(texts[10]);
  TServiceView view;
  switch (status.dwCurrentState) {
    case SERVICE_RUNNING:
      view.text = texts[5];
      view.color = vcl::clGreen;
      view.stop_enabled = can_control;
      break;
    case SERVICE_STOPPED:
      view.text = texts[8];
      view.start_enabled = can_control;
      break;
    case SERVICE_PAUSED:
      view.text = texts[4];
      view.bold = false;
      view.color = vcl::clWindowText;
      // A paused service can be continued or stopped, so both commands are offered if the rights
      // allow it.
      view.start_enabled = view.stop_enabled = can_control;
      break;
    // The pending states enable neither button, as the service is between two states. Entry 7
    // takes stop pending and whatever else is not listed.
    default: {
      const size_t entry = status.dwCurrentState == SERVICE_CONTINUE_PENDING ? 2
                           : status.dwCurrentState == SERVICE_PAUSE_PENDING  ? 3
                           : status.dwCurrentState == SERVICE_START_PENDING  ? 6
                                                                             : 7;
      view.text = texts[entry];
      view.bold = false;
      view.color = vcl::clWindowText;
      break;
    }
  }
  return view;
}

// Starts a stopped service or continues a paused one; in other states nothing is sent. Failures
// return without a message, so the outcome shows in a later CheckServiceStatus.
void StartSgService() {
  Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager)
    return;
  Handle service(OpenServiceW(manager.h, kConsoleServiceName, SERVICE_ALL_ACCESS));
  SERVICE_STATUS status{};
  // The null test comes first, so no query is made with a failed handle.
  if (!service || !QueryServiceStatus(service.h, &status))
    return;
  if (status.dwCurrentState == SERVICE_STOPPED)
    StartServiceW(service.h, 0, nullptr);
  else if (status.dwCurrentState == SERVICE_PAUSED)
    ControlService(service.h, SERVICE_CONTROL_CONTINUE, &status);
}

void StopSgService() {
  Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager)
    return;
  Handle service(OpenServiceW(manager.h, kConsoleServiceName, SERVICE_QUERY_STATUS | SERVICE_STOP));
  SERVICE_STATUS status{};
  if (!service || !QueryServiceStatus(service.h, &status))
    return;
  // This just sends the request; the service may still be stopping when the call returns.
  if (status.dwCurrentState == SERVICE_RUNNING || status.dwCurrentState == SERVICE_PAUSED)
    ControlService(service.h, SERVICE_CONTROL_STOP, &status);
}

// Brings the service's start type in line with the setting: non-zero means automatic, 0 means on
// demand. A type that already agrees is left untouched.
void CheckServiceStartType(int32_t service_start_type) {
  const DWORD wanted = service_start_type != 0 ? SERVICE_AUTO_START : SERVICE_DEMAND_START;
  Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    vcl::MessageDlg(u"Can't Open Service Control Manager!\n\r" + ErrorCodeText(GetLastError()),
                    vcl::TMsgDlgType::mtError, vcl::mbOK, 0);
    return;
  }
  // A failed attempt is made once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Handle service(
        OpenServiceW(manager.h, kConsoleServiceName,
                     SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG | SERVICE_QUERY_STATUS));
    // Without a service that can be opened there is nothing to adjust, so this ends quietly with
    // no second attempt.
    if (!service)
      return;
    // Zero at the end of the round means done; another value leads to the next attempt.
    DWORD error = 0;
    // The query writes the structure and also the strings its pointers refer to, so the buffer is
    // much larger than the structure. alignas gives it the alignment the cast needs.
    alignas(QUERY_SERVICE_CONFIGW) BYTE buffer[8192];
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer);
    DWORD needed = 0;
    if (!QueryServiceConfigW(service.h, config, sizeof buffer, &needed)) {
      // Read at once, before a later call such as closing the handle can replace the code.
      error = GetLastError();
    } else if (config->dwStartType != wanted) {
      SERVICE_STATUS status{};
      const bool queried = QueryServiceStatus(service.h, &status) != 0;
      if (queried &&
          (status.dwCurrentState == SERVICE_RUNNING || status.dwCurrentState == SERVICE_PAUSED)) {
        // The type is left alone while the service is running or paused. error stays 0, so the
        // warning is not repeated by a second attempt.
        vcl::MessageDlg(u"To change Start Type you need to stop service!",
                        vcl::TMsgDlgType::mtWarning, vcl::mbOK, 0);
      } else if (!queried ||
                 !ChangeServiceConfigW(service.h, SERVICE_NO_CHANGE, wanted, SERVICE_NO_CHANGE,
                                       nullptr, nullptr, nullptr, nullptr, nullptr,
                                       // No password: the account's password stays as it is.
                                       nullptr, nullptr)) {
        // Reached when either the state query or the change itself failed.
        error = GetLastError();
      }
    }
    if (error == 0)
      return;
  }
}

}  // namespace sg
