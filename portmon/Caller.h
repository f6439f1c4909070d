// Who asks the port monitor: the caller of the current spooler call or RPC call, known from
// the connection's peer credentials, never from what the caller says.
#pragma once

#include <cstdint>
#include <string>

struct MonitorCaller {
  uint32_t uid = 0;
  std::u16string user;     // the passwd name
  std::u16string account;  // "COMPUTER\user"
  bool remote = false;
  std::u16string computer;  // the caller's computer name, without backslashes
};

// The identity the current thread serves: the impersonated client, else the caller of the
// RPC call it serves, else this process.
MonitorCaller CurrentMonitorCaller();
// The spooler's own identity is the uid this process runs as.
bool IsSpoolerIdentity(const MonitorCaller& caller);
// An administrator is uid 0.
bool IsAdministrator(const MonitorCaller& caller);
// "\\" and this computer's name.
std::u16string LocalComputerWithSlashes();
// Case-insensitive comparison of ASCII-folded names.
bool SameName(const std::u16string& a, const std::u16string& b);
