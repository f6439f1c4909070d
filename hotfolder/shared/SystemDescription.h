// What this machine runs, for the start-up information of the logs: the kernel as uname tells
// it and the distribution as /etc/os-release names it.
#pragma once

#include <string>

#include "platform/vcl/SysUtils.h"

namespace sg {

using vcl::String;

// "<sysname> <release> (<version>, <machine>), <distribution>"; the distribution is the
// os-release's PRETTY_NAME, else NAME and VERSION, else "unknown distribution".
String DescribeSystem(const std::string& sysname,
                      const std::string& release,
                      const std::string& version,
                      const std::string& machine,
                      const std::string& os_release);
// The description of this machine, from uname and /etc/os-release (/usr/lib/os-release when
// that is missing).
String SystemDescription();

}  // namespace sg
