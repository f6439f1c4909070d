// The hyperlink's address rules and activation.
#include "driver/ui/Statics.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Replaces the real opening with a counter and a result the test chooses, so Activate can be
// tested without starting another program.
class CountingLink : public ui::Hyperlink {
 public:
  int opened = 0;
  bool succeed = true;

 protected:
  bool Open() override {
    ++opened;
    return succeed;
  }
};

TEST(Hyperlink, MailAddressesGetMailtoInFront) {
  struct Case {
    const char16_t* given;
    const char16_t* kept;
  };
  for (const Case& c : {Case{u"info@example.org", u"mailto:info@example.org"},
                        Case{u"mailto:info@example.org", u"mailto:info@example.org"},
                        Case{u"me@example.org", u"me@example.org"},  // begins with "m"
                        Case{u"https://example.org/", u"https://example.org/"}}) {
    ui::Hyperlink link;
    link.SetAddress(c.given);
    EXPECT_EQ(link.address(), c.kept);
  }
  ui::Hyperlink link;
  // An overlong address is cut, not refused: of 300 characters 259 remain.
  link.SetAddress(std::u16string(300, u'a').c_str());
  EXPECT_EQ(link.address().size(), 259u);
}

// Without an address Activate fails before it reaches Open, so the count stays 0. A failed opening
// leaves the link unvisited and can be repeated, which is why the final count is 2: one failure
// and one success.
TEST(Hyperlink, ActivationNeedsAnAddressAndMarksVisited) {
  CountingLink link;
  EXPECT_FALSE(link.Activate());
  EXPECT_EQ(link.opened, 0);
  link.SetAddress(u"https://example.org/");
  link.succeed = false;
  EXPECT_FALSE(link.Activate());
  EXPECT_FALSE(link.visited());
  link.succeed = true;
  EXPECT_TRUE(link.Activate());
  EXPECT_TRUE(link.visited());
  EXPECT_EQ(link.opened, 2);
}

}  // namespace
