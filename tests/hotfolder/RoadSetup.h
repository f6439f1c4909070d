// A machine root set up for the hot-folder road as a user sets it up: the spooler as the
// supervisor's service "Spooler", the port monitor, the driver and the printer "Tessaline",
// and the engine registered beside the driver. Shared by the road tests of the processor
// and of the control panel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sg::testing {

// A built program: $TSL_BINARY_DIR/bin/<name>.
std::string Bin(const std::string& name);
// The current machine root ($TSL_ROOT).
std::string Root();
// A base of four free loopback UDP ports for the status link.
uint16_t FreeUdpBase();
// The regular files of a folder, sorted by name.
std::vector<std::string> FilesIn(const std::string& folder);

// Installs the printer in the current root and starts the spooler through the supervisor
// (fatal test failures on error; wrap in ASSERT_NO_FATAL_FAILURE).
void InstallPrinter();
// Its steps: the engine copied beside the driver and registered; then, with a spooler
// running, the port monitor, the driver and the printer "Tessaline" on the port "TSL".
void RegisterEngine();
void AddPrinter();
// Ends the engines the driver started from the root's copy.
void EndEngines();

}  // namespace sg::testing
