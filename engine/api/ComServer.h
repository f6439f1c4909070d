// The engine's automation-server thread and module lock, as far as the process spine needs
// them: the thread parses the command line, tells the start-up whether the engine is to run,
// and the module's lock count tells the main loop whether automation clients hold the engine.
// The automation objects themselves come later and fill these bodies.
#pragma once

#include <string>
#include <vector>

#include "platform/win/Types.h"

namespace engine {

// The command-line items the thread parses (set before the thread starts).
void SetComServerArguments(std::vector<std::u16string> items);

// The manual-reset start event: signalled once the thread has parsed the command line, and
// again when it ends.
HANDLE ComStartEvent();
// True between a normal start and the end of the thread's message loop.
bool ComServerRunning();

// Thread routine: a registration switch ("RegServer", "UnregServer", "RegServerPerUser",
// "UnregServerPerUser" after "-" or "/", any letter case) ends the start without the run flag;
// otherwise the run flag is set, the start event signalled, and the thread pumps its queue
// until WM_QUIT. At its end it clears the run flag and signals the event again.
DWORD ComServerThread(LPVOID parameter);
// Asks a running thread to leave its loop.
void StopComServer();

// The automation module's lock count.
class CTSLModule {
 public:
  static CTSLModule& Get();
  long Lock();
  long Unlock();
  long lock_count() const;
};

// True when the module holds fewer than two locks (only the serving engine's own).
bool IsComServerIdle();

// Whether `item` is one of the registration switches.
bool IsRegistrationSwitch(const std::u16string& item);

}  // namespace engine
