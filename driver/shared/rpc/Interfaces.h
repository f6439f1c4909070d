// The RPC interfaces between the driver, the port monitor and the engine: their ids and
// procedure numbers. All are version 0.0; the stubs are in MonitorRpc.h and EngineRpc.h.
#pragma once

#include <cstdint>

#include "platform/win/Guid.h"

namespace tslrpc {

// Served by the port monitor (tslport) on "tslport" and "\pipe\tslport". EngineLocator shares
// its id with the engine's FolderBrowse; the runtime tells them apart by endpoint.
inline constexpr GUID kEngineLocatorId = {0x19a98c6a,
                                          0xe4f8,
                                          0x4d56,
                                          {0xbf, 0xc0, 0xe8, 0x7a, 0xde, 0x94, 0x18, 0x1d}};
inline constexpr GUID kListenerNotifyId = {0x07ded53c,
                                           0x4409,
                                           0x4f6d,
                                           {0xa5, 0x6d, 0x33, 0x4b, 0x88, 0x7e, 0x76, 0x0a}};
inline constexpr GUID kMonitorListenerId = {0x52c7f573,
                                            0xbb69,
                                            0x40a5,
                                            {0x86, 0x18, 0xeb, 0x6a, 0x9e, 0x17, 0x0c, 0x0d}};

// Served by the engine on its instance endpoint.
inline constexpr GUID kEngineControlId = {0x4be8819b,
                                          0xc3f1,
                                          0x4a39,
                                          {0xb8, 0xef, 0xea, 0x2a, 0x15, 0x60, 0x7b, 0x3b}};
inline constexpr GUID kJobStreamId = {0x796828ee,
                                      0x1731,
                                      0x4edf,
                                      {0x89, 0xc5, 0x18, 0xb3, 0xa0, 0xb1, 0x2a, 0xa9}};

// Procedure numbers.
inline constexpr uint32_t kLocateEngine = 0;
inline constexpr uint32_t kNotifyListeners = 0;
inline constexpr uint32_t kListenForEngine = 0;
inline constexpr uint32_t kConnectToEngine = 0;  // the callback of MonitorListener

enum EngineControlOp : uint32_t {
  kEngineAddRef = 0,
  kEngineRelease = 1,
  kEngineGetProcessId = 2,
  kEngineGrantProcessAccess = 3,
  kEngineGetDescription = 4,
  kEngineGetAboutText = 5,
  kEngineOpenWebPage = 6,
  kEngineShowMessage = 9,
  kEngineAddPrinterConnection = 10,
  kEngineSetupUserProfiles = 11,
  kEngineExit = 12,
  kEngineControlOpCount = 13,
};

enum JobStreamOp : uint32_t {
  kJobCreate = 0,
  kJobClose = 1,
  kJobStartPage = 2,
  kJobEndPage = 3,
  kJobAddStripe = 4,
  kJobReportResult = 5,
  kJobStreamOpCount = 6,
};

// The port monitor's endpoints.
inline constexpr char16_t kMonitorLocalEndpoint[] = u"tslport";
inline constexpr char16_t kMonitorPipeEndpoint[] = u"\\pipe\\tslport";

// Characters of an engine endpoint buffer: "TSL1_1_" + 36 + "_" + 8 and the terminator.
inline constexpr uint32_t kEndpointChars = 53;

}  // namespace tslrpc
