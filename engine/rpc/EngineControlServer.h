// The engine's EngineControl procedures: use count, process id and access, the About texts,
// web pages, the message box, printer connections, per-user set-up and exit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/Types.h"

namespace engine::rpc_server {

long EngineAddRef();
long EngineRelease();
long EngineGetProcessId();
// Descriptors cross processes without a grant, so nothing changes; 1.
long EngineGrantProcessAccess(const std::vector<uint8_t>& sid, uint32_t length, uint32_t access);
// Copy their text cut to `length` characters with the terminator; 0 and nothing written for a
// length of 0, an unknown kind or a missing text.
long EngineGetDescription(char16_t* buffer, uint32_t length);
long EngineGetAboutText(uint16_t kind, char16_t* buffer, uint32_t length);
// Opens the page of the kind on the main thread and returns when that is done.
void EngineOpenWebPage(uint16_t kind);
long EngineShowMessage(const std::u16string& text);
// Printer connections come with the remote-session work; until then no connection is added.
long EngineAddPrinterConnection(const std::u16string& printer);
long EngineSetupUserProfiles(const std::u16string& printer);
// Ends the process at once with exit code 0.
[[noreturn]] void EngineExit();

// Whether the current call may use JobStream and EngineControl: it comes from this computer,
// and from this process's uid or the uid the local spooler runs as.
bool AdmitCaller();

}  // namespace engine::rpc_server
