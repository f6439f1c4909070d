// The program behind the Office associations, for the start-up information: the Office
// applications are stand-ins that hand documents to a document converter (LibreOffice), and
// the log names that converter, its version and its path.
#pragma once

#include <string>

#include "platform/vcl/SysUtils.h"

namespace sg {

using vcl::String;

// True when `program` is the Office stand-in, under whatever name its link has.
bool IsOfficeStandIn(const String& program);
// "<product> <version> (<path>)" of the converter `program`, read from its installation's
// configuration (share/registry/main.xcd beside its program folder); "<path>" alone when that
// has no version; "no document converter (soffice) found" when `program` is empty or missing.
String DescribeConverter(const std::string& program);

}  // namespace sg
