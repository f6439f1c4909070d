// The spooler interface, described once: each procedure's name, number and request argument
// shapes, from which the client's requests and the daemon's dispatch table are made. Internal
// to platform/spooler.
#pragma once

#include <string>

#include "platform/rpc/Procedure.h"
#include "platform/spooler/Protocol.h"

namespace spooler::proc {

using rpc::arg::RefString;
using rpc::arg::U32;
using Ctx = rpc::arg::Context;
using Data = rpc::arg::Block<kMaxDataValue>;
using DevMode = rpc::arg::Block<kMaxDevMode>;
using WriteData = rpc::arg::BlockView<kMaxWrite>;

// A unique string whose absence the daemon reads as empty.
struct Text {
  using Value = std::u16string;
  using Param = const char16_t*;
  static bool Put(rpc::Writer& w, Param text) {
    // This shape cannot fail: it returns true whatever the argument, as Record does below.
    w.String(text);
    return true;
  }
  // `present` is needed for the call but dropped afterwards, which is how an absent text and an
  // empty one end up the same to the daemon.
  static void Get(rpc::Reader& r, Value* text) {
    bool present = false;
    r.String(text, &present);
  }
};

// A record of the protocol, field by field.
template <class T>
struct Record {
  using Value = T;
  using Param = T;
  static bool Put(rpc::Writer& w, const Param& record) {
    // The copy is needed because spooler::Put takes a non-const reference: one Visit serves both
    // the writer and the reader, so it cannot be const.
    T copy = record;
    // The qualification matters, since inside this struct a bare Put would find the member and
    // hide the namespace's function.
    spooler::Put(w, copy);
    return true;
  }
  // Reads through the same Visit that Put writes through, so the field order cannot differ between
  // the two directions.
  static void Get(rpc::Reader& r, Value* record) { spooler::Get(r, record); }
};

// Name, procedure number, request shapes in wire order.
#define TSL_SPOOLER_PROCEDURES(X)                                          \
  X(OpenPrinter, kOpenPrinter, Text, U32)                                  \
  X(ClosePrinter, kClosePrinter, Ctx)                                      \
  X(GetPrinter, kGetPrinter, Ctx, U32)                                     \
  X(SetPrinter, kSetPrinter, Ctx, U32, U32, Record<PrinterRecord>)         \
  X(EnumPrinters, kEnumPrinters, U32)                                      \
  X(AddPrinter, kAddPrinter, Record<PrinterRecord>)                        \
  X(DeletePrinter, kDeletePrinter, Ctx)                                    \
  X(AbortPrinter, kAbortPrinter, Ctx)                                      \
  X(StartDocPrinter, kStartDocPrinter, Ctx, Text, Text, Text, DevMode)     \
  X(WritePrinter, kWritePrinter, Ctx, WriteData)                           \
  X(EndDocPrinter, kEndDocPrinter, Ctx, U32)                               \
  X(GetJob, kGetJob, Ctx, U32)                                             \
  X(SetJob, kSetJob, Ctx, U32, U32)                                        \
  X(EnumJobs, kEnumJobs, Ctx, U32, U32)                                    \
  X(GetPrinterData, kGetPrinterData, Ctx, RefString, RefString)            \
  X(SetPrinterData, kSetPrinterData, Ctx, RefString, RefString, U32, Data) \
  X(DeletePrinterData, kDeletePrinterData, Ctx, RefString, RefString)      \
  X(XcvData, kXcvData, Ctx, RefString, Data, rpc::arg::OutMax)             \
  X(EnumPorts, kEnumPorts)                                                 \
  X(EnumMonitors, kEnumMonitors)                                           \
  X(AddMonitor, kAddMonitor, Record<MonitorRecord>)                        \
  X(DeleteMonitor, kDeleteMonitor, RefString)                              \
  X(GetDriverDirectory, kGetDriverDirectory, Text)                         \
  X(AddPrinterDriver, kAddPrinterDriver, Record<DriverRecord>, U32)        \
  X(GetPrinterDriver, kGetPrinterDriver, Ctx, Text)                        \
  X(EnumPrinterDrivers, kEnumPrinterDrivers, Text)                         \
  X(DeletePrinterDriver, kDeletePrinterDriver, Text, RefString, U32)       \
  X(WaitForChange, kWaitForChange, Ctx, U32, U32)                          \
  X(Shutdown, kShutdown)                                                   \
  X(AddPrinterConnection, kAddPrinterConnection, Record<PrinterRecord>)    \
  X(DeletePrinterConnection, kDeletePrinterConnection, RefString)          \
  X(SetJobStatus, kSetJobStatus, Ctx, U32, Text)

// __VA_OPT__ adds the comma only when shapes follow the number: ClosePrinter becomes
// rpc::Procedure<kClosePrinter, Ctx>, while EnumPorts, which has none, becomes
// rpc::Procedure<kEnumPorts> without a stray comma.
#define TSL_SPOOLER_PROCEDURE(Name, opnum, ...) \
  using Name = rpc::Procedure<opnum __VA_OPT__(, ) __VA_ARGS__>;
// Makes one alias for each row of the list. The helper macro is dropped afterwards, but the list
// itself stays defined, so other tables can be made from the same rows.
TSL_SPOOLER_PROCEDURES(TSL_SPOOLER_PROCEDURE)
#undef TSL_SPOOLER_PROCEDURE

// A request: the procedure's number and its argument bytes.
struct Message {
  // Zero is also the value of kOpenPrinter, so a default Message does not stand for "no
  // procedure"; Request overwrites it.
  uint32_t op = 0;
  rpc::Writer args;
};
// Proc is named by the caller and Params are deduced, as in Request<ClosePrinter>(handle).
// Arguments must come in the order of the procedure's row.
template <class Proc, class... Params>
Message Request(const Params&... args) {
  Message m;
  // Number and encoding both come from Proc, so a request cannot carry one procedure's number with
  // another's arguments.
  m.op = Proc::kOpnum;
  Proc::Encode(m.args, args...);
  return m;
}

}  // namespace spooler::proc
