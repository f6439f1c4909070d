// The print host: splwow64, the per-user process that runs a printer driver's interface half
// for applications that play 32-bit programs (TSL_PRINT_HOST=1). Their DocumentProperties,
// DeviceCapabilities and document events travel to it over ncalrpc; the driver inside finds
// the application as the caller of the RPC call it serves. Internal to platform/spooler.
#pragma once

#include <memory>
#include <string>

#include "platform/gdi/Gdi.h"
#include "platform/rpc/Runtime.h"
#include "platform/spooler/WinSpool.h"

namespace spooler {

// True when this process prints through the print host: TSL_PRINT_HOST is "1" and this
// process is not the host itself.
bool UsePrintHost();

// The calls as the application makes them; they start the host when it does not run.
LONG HostDocumentProperties(const std::u16string& printer,
                            PDEVMODEW out,
                            const DEVMODEW* in,
                            DWORD mode);
int HostDeviceCapabilities(const std::u16string& device,
                           WORD capability,
                           LPWSTR output,
                           const DEVMODEW* devmode);

// One printer DC's document events, run in the host on a printer handle of its own that lives
// as long as this object.
class HostDocument {
 public:
  // Null with the last error set when the host cannot be reached or the printer not opened.
  static std::unique_ptr<HostDocument> Open(const std::u16string& printer);
  ~HostDocument();
  HostDocument(const HostDocument&) = delete;
  HostDocument& operator=(const HostDocument&) = delete;
  // DrvDocumentEvent with the event's input carried over; DOCUMENTEVENT_FAILURE when the
  // host cannot be reached.
  int Event(HDC dc, int event, ULONG cb_in, LPVOID in);

 private:
  HostDocument() = default;
  rpc::ClientContext* context_ = nullptr;
};

// The calls run in this process (Printing.cpp): what the application runs without a host, and
// what the host runs for its callers.
LONG LocalDocumentProperties(HWND window,
                             HANDLE printer,
                             LPWSTR device_name,
                             PDEVMODEW out,
                             PDEVMODEW in,
                             DWORD mode);
int LocalDeviceCapabilities(LPCWSTR device,
                            WORD capability,
                            LPWSTR output,
                            const DEVMODEW* devmode);

// The wire protocol: interface, procedures and the per-user endpoint.
extern const GUID kPrintHostInterfaceId;
enum HostOp : uint32_t {
  kHostDocumentProperties,
  kHostDeviceCapabilities,
  kHostOpenDocument,
  kHostDocumentEvent,
  kHostCloseDocument,
  kHostOpCount,
};
std::u16string PrintHostEndpoint();

// The bytes of the output of DeviceCapabilities for one entry of `capability`; 0 when the
// capability writes no output.
size_t CapabilityEntrySize(WORD capability);

// Serves the print host until it has been idle (no call, no open document, no driver thread
// still holding its driver) for `idle_ms`. Returns the exit code.
int RunPrintHost(uint32_t idle_ms);

}  // namespace spooler
