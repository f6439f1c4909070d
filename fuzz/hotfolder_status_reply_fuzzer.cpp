// Any datagram as a processor's reply to the control panel: the panel's state, its texts and
// its icon frames must stay sound whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hotfolder/console/StatusLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const sg::TStatusTexts texts = sg::DefaultStatusTexts();
  sg::TStatusState state;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // Both answers of the owner check, as a local process of either user could send it.
  for (bool ours : {false, true}) {
    sg::ApplyStatusReply(bytes, state, [ours] { return ours; });
    sg::StatusPanelText(state, texts);
    sg::CounterPanelText(u" Docs in queue: ", state.queue);
    for (int tick = 0; tick < 10; ++tick)
      sg::AdvanceStatusFrame(state);
    sg::LinkTick(state);
  }
  return 0;
}
