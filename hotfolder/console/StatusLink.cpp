/*
 * Turns the processor's reply datagrams into the panel's state and derives the status texts and
 * the icon frame from it. ApplyStatusReply fills the TStatusState and raises reply_seen; each
 * LinkTick uses up that flag, and enough ticks without it raise no_processor, which the panel text
 * and the animation test first. The functions keep nothing between calls: all of it lives in the
 * state the caller passes in.
 */
#include "hotfolder/console/StatusLink.h"

#include <vector>

namespace sg {

namespace {

constexpr char kMarker[] = "Sluicegate";
constexpr size_t kMarkerLength = 10;
constexpr char16_t kSeparator = 0x0002;

}  // namespace

TStatusTexts DefaultStatusTexts() {
  return {u"Service not found",
          u"Window mode",
          u"Service is continuing",
          u"Service is pausing",
          u"Service paused",
          u"Service is running",
          u"Service is starting",
          u"Service is stopping",
          u"Service stopped",
          u"Can't open\n\rService Control\n\rManager",
          u"Access Denied",
          u"Inactive",
          u"Waiting for documents...",
          u"Processing rule ",
          u"Rule ",
          u" - waiting for queue...",
          u"Please specify"};
}

TReplyResult ApplyStatusReply(const std::string& bytes,
                              TStatusState& state,
                              const std::function<bool()>& sender_is_ours) {
  // 7-bit text: the top bit of every byte is dropped.
  String text;
  text.reserve(bytes.size());
  for (unsigned char c : bytes)
    text += static_cast<char16_t>(c & 0x7F);
  if (text.size() < kMarkerLength || text.compare(0, kMarkerLength, u"Sluicegate") != 0)
    return TReplyResult::kIgnored;
  static_assert(sizeof kMarker == kMarkerLength + 1);
  // Items 2 to 12, cut at the separator; missing ones stay empty.
  std::vector<String> items(13);
  // Skips the marker and one character after it, whatever that is, so the first piece becomes item
  // 2; items[0] and items[1] stay unused.
  String rest = text.size() > kMarkerLength + 1 ? text.substr(kMarkerLength + 1) : String();
  for (size_t n = 2; n <= 12 && !rest.empty(); ++n) {
    size_t cut = rest.find(kSeparator);
    // Without another separator cut is npos, and substr then takes the whole remainder; what
    // follows item 12 is dropped.
    items[n] = rest.substr(0, cut);
    rest = cut == String::npos ? String() : rest.substr(cut + 1);
  }
  if (items[2] == u"Terminate") {
    // Any local process could send this; only a socket of our own user may close the panel.
    return sender_is_ours && sender_is_ours() ? TReplyResult::kTerminate : TReplyResult::kIgnored;
  }
  state.cycle = items[3];
  state.jobs = items[4];
  state.queue = items[5];
  state.errors = items[6];
  state.mode = items[8];
  state.rule = items[9];
  state.file = items[10];
  state.waiting_for_queue = items[11] == u"Queue";
  state.reply_seen = true;
  state.no_processor = false;
  return TReplyResult::kApplied;
}

void SetDefaultStatus(TStatusState& state) {
  state.no_processor = true;
  state.jobs = state.queue = state.errors = state.mode = u"-";
}

void LinkTick(TStatusState& state) {
  if (state.reply_seen) {
    state.silent_ticks = 0;
  } else if (++state.silent_ticks > 3) {
    SetDefaultStatus(state);
    state.silent_ticks = 0;
  }
  state.reply_seen = false;
}

String StatusPanelText(const TStatusState& state, const TStatusTexts& texts) {
  // Has to come first: SetDefaultStatus leaves the rule name in place, and a stale one would be
  // shown otherwise.
  if (state.no_processor)
    return texts[11];
  if (state.rule.empty())
    return texts[12];
  if (state.waiting_for_queue)
    return texts[14] + state.rule + texts[15];
  return texts[13] + state.rule;
}

String CounterPanelText(const String& label, const String& value) {
  size_t colon = label.find(u':');
  if (colon == String::npos)
    return label + value;
  // For "Jobs: 0" and "5" the colon is at 4, so six characters stay and the result is "Jobs: 5";
  // min covers a label that ends at its colon.
  return label.substr(0, std::min(label.size(), colon + 2)) + value;
}

bool AdvanceStatusFrame(TStatusState& state) {
  const int before = state.frame;
  ++state.ticks;
  if (state.no_processor) {
    state.frame = 0;
    state.ticks = 0;
  } else if (state.rule.empty()) {
    // Counting from 1, ticks 1 to 7 show frame 1 and ticks 8 and 9 show frame 2, then the cycle
    // restarts.
    state.frame = state.ticks < 8 ? 1 : 2;
    if (state.ticks >= 9)
      state.ticks = 0;
  } else {
    state.frame = state.ticks < 2 ? 3 : (state.waiting_for_queue ? 5 : 4);
    if (state.ticks >= 3)
      state.ticks = 0;
  }
  return state.frame != before;
}

}  // namespace sg
