// Start-up of the engine process: the choice between serving the instance names and stepping
// aside for another instance of the same user and session.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace engine {

// The process's entry: parses the command line on the automation thread, then serves. Always 0.
int wWinMain(const std::vector<std::u16string>& items);

// Picks the ready event name (the last item beginning with "Global\TSLCORE_SE_1_" or
// "TSLCORE_SE_1_"), the endpoint (the last beginning with "TSL1_1_") and the listener flag
// ("-PM", case-sensitive) from the items, and serves with them.
int StartEngineServer(const std::vector<std::u16string>& items);

// 1 when this process ran the RPC server, else 0. A ready event name without an endpoint is a
// start-up failure.
int ServeInstance(const std::optional<std::u16string>& ready_event,
                  const std::optional<std::u16string>& endpoint,
                  bool listener);

}  // namespace engine
