// A callback to the client of the current call whose reply is one 32-bit result, as the port
// monitor's and the session's callbacks answer.
#pragma once

#include <cstdint>

#include "platform/rpc/Runtime.h"

namespace tslrpc {

// Issues callback `opnum` with `args` and reads the result its reply holds into *result (0
// when none came). RPC_X_BAD_STUB_DATA when the reply holds anything else.
inline DWORD CallbackForResult(uint32_t opnum, const rpc::Writer& args, long* result) {
  *result = 0;
  rpc::Reply reply;
  const DWORD st = rpc::ServerCallback(opnum, args, &reply);
  if (st != RPC_S_OK)
    return st;
  rpc::Reader r = reply.MakeReader();
  int32_t value = 0;
  if (!r.I32(&value) || r.Finish() != RPC_S_OK)
    return RPC_X_BAD_STUB_DATA;
  *result = value;
  return RPC_S_OK;
}

}  // namespace tslrpc
