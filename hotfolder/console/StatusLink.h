// The control panel's side of the status link: the status text table, the processor's replies
// and what they leave in the panel's state, the link tick's silence count, the status bar's
// panel texts and the icon animation. The window and the link socket feed it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/vcl/SysUtils.h"

namespace sg {

using vcl::String;

inline constexpr size_t kStatusTextCount = 17;
using TStatusTexts = std::array<String, kStatusTextCount>;
// The table as the panel starts with it; the language file may replace entries.
TStatusTexts DefaultStatusTexts();

struct TStatusState {
  bool no_processor = true;
  bool reply_seen = false;
  int silent_ticks = 0;
  String jobs = u"-", queue = u"-", errors = u"-", mode = u"-", rule, cycle, file;
  bool waiting_for_queue = false;
  int frame = -1;
  int ticks = 0;
};

// What one datagram did.
enum class TReplyResult { kIgnored, kApplied, kTerminate };

// Takes a reply: bytes read as 7-bit text; without the exact marker "Sluicegate" it is ignored.
// Items are cut at U+0002 as they stand; missing items stay empty. Item 2 "Terminate" asks to
// close the panel, which is honoured only when `sender_is_ours` says the sending socket belongs
// to the panel's own user; otherwise the datagram is ignored.
TReplyResult ApplyStatusReply(const std::string& bytes,
                              TStatusState& state,
                              const std::function<bool()>& sender_is_ours);

// "No processor answers": panel texts "-", the mode marker "-"; the rule name stays.
void SetDefaultStatus(TStatusState& state);

// The link tick's bookkeeping: four silent ticks in a row fall back to SetDefaultStatus.
void LinkTick(TStatusState& state);

// Panel 0's text.
String StatusPanelText(const TStatusState& state, const TStatusTexts& texts);
// Panels 1 to 3: the design label up to and including the first colon and one more character,
// then the docs-in-queue, jobs-processed and errors texts.
String CounterPanelText(const String& label, const String& value);

// One icon tick (250 ms): whether the frame changed.
bool AdvanceStatusFrame(TStatusState& state);

}  // namespace sg
