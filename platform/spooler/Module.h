// Loading the spooler's plug-ins (port monitors and printer drivers) with their safety rules:
// only files inside the spooler-owned folders, and never one that group or others can write.
// Internal to platform/spooler.
#pragma once

#include <string>

#include "platform/win/Types.h"

namespace spooler {

// True when `path` lies below `folder` (after resolving links) and neither it nor `folder`
// can be written by group or others.
bool IsTrustedPluginFile(const std::string& folder, const std::string& path);

// LoadLibraryW of a trusted plug-in, so its DllMain runs; null with the last error set
// (ERROR_ACCESS_DENIED for an untrusted file, the loader's error when it does not load).
void* LoadPlugin(const std::string& folder, const std::string& path);
// The folder holding every environment's driver folder, "<root>/spool/drivers": drivers load
// only from below it.
std::string DriversFolder();
void* PluginSymbol(void* module, const char* name);
void FreePlugin(void* module);

}  // namespace spooler
