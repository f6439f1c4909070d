// The panel's status link state: replies from a window-mode or service processor, silence,
// the queue texts and frames, hostile datagrams, and the Terminate reply's owner check.
#include "hotfolder/console/StatusLink.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace sg {
namespace {

std::string Reply(const std::vector<std::string>& items) {
  std::string out = "Sluicegate";
  for (const std::string& item : items)
    out += "\x02" + item;
  return out;
}

const auto kOurs = [] { return true; };
const auto kTheirs = [] { return false; };

TEST(StatusLink, SilenceFallsBackToInactiveAfterFourTicks) {
  const TStatusTexts texts = DefaultStatusTexts();
  TStatusState s;
  ASSERT_EQ(
      ApplyStatusReply(
          Reply({"HOST", "7", "12", "3", "1", "127.0.0.1", "WND", "", "", "", "Queue"}), s, kOurs),
      TReplyResult::kApplied);
  EXPECT_EQ(s.mode, u"WND");
  EXPECT_EQ(StatusPanelText(s, texts), u"Waiting for documents...");
  EXPECT_EQ(CounterPanelText(u" Docs in queue: ", s.queue), u" Docs in queue: 3");
  EXPECT_EQ(CounterPanelText(u" Jobs processed: ", s.jobs), u" Jobs processed: 12");
  LinkTick(s);  // the reply was seen in this tick
  for (int tick = 1; tick <= 3; ++tick) {
    LinkTick(s);
    EXPECT_FALSE(s.no_processor) << tick;
  }
  LinkTick(s);
  EXPECT_TRUE(s.no_processor);
  EXPECT_EQ(StatusPanelText(s, texts), u"Inactive");
  EXPECT_EQ(CounterPanelText(u" Errors: ", s.errors), u" Errors: -");
  EXPECT_EQ(s.mode, u"-");
  std::string frames;
  for (int i = 0; i < 4; ++i) {
    AdvanceStatusFrame(s);
    frames += static_cast<char>('0' + s.frame);
  }
  EXPECT_EQ(frames, "0000");
}

TEST(StatusLink, QueueTextsAndFrames) {
  const TStatusTexts texts = DefaultStatusTexts();
  TStatusState s;
  ApplyStatusReply(
      Reply({"HOST", "7", "0", "25", "0", "ip", "SVC", "R", "a.pdf", "Queue", "Queue"}), s, kOurs);
  EXPECT_EQ(StatusPanelText(s, texts), u"Rule R - waiting for queue...");
  std::string frames;
  for (int i = 0; i < 6; ++i) {
    AdvanceStatusFrame(s);
    frames += static_cast<char>('0' + s.frame);
  }
  EXPECT_EQ(frames, "355355");
  ApplyStatusReply(Reply({"HOST", "8", "0", "0", "0", "ip", "SVC", "R", "", "", "Queue"}), s,
                   kOurs);
  EXPECT_EQ(StatusPanelText(s, texts), u"Processing rule R");
}

TEST(StatusLink, HostileDatagramsAndTerminate) {
  struct Case {
    std::string bytes;
    TReplyResult result;
  };
  const Case cases[] = {
      {"sluicegate\x02HOST", TReplyResult::kIgnored},    // lower-case marker
      {"Sluicegat", TReplyResult::kIgnored},             // too short
      {"Sluicegate", TReplyResult::kApplied},            // every item missing
      {Reply({"Terminate"}), TReplyResult::kTerminate},  // from our own user
  };
  for (const Case& c : cases) {
    TStatusState s;
    EXPECT_EQ(ApplyStatusReply(c.bytes, s, kOurs), c.result) << c.bytes;
  }
  TStatusState s;
  EXPECT_EQ(ApplyStatusReply(Reply({"Terminate"}), s, kTheirs), TReplyResult::kIgnored);
  EXPECT_TRUE(s.no_processor) << "an ignored terminate changes nothing";
  // Bytes with the top bit set read as 7-bit text; pieces after item 12 are dropped.
  std::string eight_bit =
      Reply({"H\xC8ST", "1", "2", "3", "4", "ip", "WND", "R\xD5", "", "", "", "x", "y", "z"});
  ASSERT_EQ(ApplyStatusReply(eight_bit, s, kOurs), TReplyResult::kApplied);
  EXPECT_EQ(s.rule, u"RU");
  EXPECT_EQ(s.jobs, u"2");
}

}  // namespace
}  // namespace sg
