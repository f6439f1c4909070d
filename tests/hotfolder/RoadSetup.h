// A machine root set up for the hot-folder road as a user sets it up: the spooler as the
// supervisor's service "Spooler", the port monitor, the driver and the printer "Tessaline",
// and the engine registered beside the driver. Shared by the road tests of the processor
// and of the control panel.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace sg::testing {

// A built program, found as tsl::testing::BuiltFile finds it.
std::string Bin(const std::string& name);
// The current machine root ($TSL_ROOT).
std::string Root();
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
// Registers the processor with the supervisor as the service "sgservice", started again when it
// dies, and starts it (fatal test failures on error; wrap in ASSERT_NO_FATAL_FAILURE).
void StartProcessorService();
// Registers the applications, stores the general settings ("Name=value" each) and imports the
// rule "Rule1", written to `ini` first: PDF files of `in` become 150-dpi images in `out`
// (fatal test failures on error; wrap in ASSERT_NO_FATAL_FAILURE).
void ConfigureProcessor(const std::vector<std::string>& settings,
                        const std::string& ini,
                        const std::string& in,
                        const std::string& out);
// The service's pid as the supervisor reports it (0 when it runs none).
pid_t ServicePid();
// Waits at most `bound` for the supervisor to run the service again after `gone` ended; true
// when a new instance runs.
bool WaitForServiceRestart(pid_t gone, std::chrono::seconds bound);

// One of the current user's engine settings ("Log", "TempPath") as stored: its type and bytes,
// or absent.
struct EngineSetting {
  bool present = false;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  bool operator==(const EngineSetting&) const = default;
};
EngineSetting ReadEngineSetting(const char16_t* name);
// Stores it, or removes the value when it is absent (fatal test failure on error).
void WriteEngineSetting(const char16_t* name, const EngineSetting& setting);
// The settings a user sets to have the engine's session log in a folder of their own.
EngineSetting DwordSetting(uint32_t value);
EngineSetting TextSetting(const std::string& text);

}  // namespace sg::testing
