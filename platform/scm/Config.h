// A service's declaration under HKLM\System\CurrentControlSet\Services\<name>.
#pragma once

#include <string>
#include <vector>

#include "platform/win/Types.h"

namespace scm {

struct ServiceConfig {
  DWORD type = 0x10;  // SERVICE_WIN32_OWN_PROCESS
  DWORD start = 3;    // SERVICE_DEMAND_START
  DWORD error_control = 1;
  std::u16string image_path;
  std::u16string display_name;
  // "FailureRestartDelay": when the program ends on its own with a failure (a non-zero exit or
  // a signal), the supervisor starts it again after this many milliseconds; 0 never does.
  DWORD restart_delay_ms = 0;
};

// ERROR_SERVICE_DOES_NOT_EXIST when the service is not declared.
DWORD ReadConfig(const std::u16string& name, ServiceConfig* config);
DWORD WriteConfig(const std::u16string& name, const ServiceConfig& config);
DWORD DeleteConfig(const std::u16string& name);
bool ConfigExists(const std::u16string& name);
std::vector<std::u16string> DeclaredServices();

// ImagePath's argument vector: words split at blanks, double quotes group a word (and are
// dropped), \" is a literal quote; no other escapes.
std::vector<std::string> SplitCommandLine(const std::u16string& line);

// A service name is 1..256 characters without '/' or '\'.
bool ValidServiceName(const std::u16string& name);

}  // namespace scm
