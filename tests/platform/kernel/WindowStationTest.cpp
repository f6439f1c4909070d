// Window stations and desktops: create, open, select, name, and the lifetime of the names.
#include "platform/kernel/WindowStation.h"

#include <gtest/gtest.h>

#include "platform/kernel/Thread.h"
#include "platform/win/Handle.h"
#include "platform/win/Status.h"
#include "tests/support/Testing.h"

namespace {

std::u16string Name(HANDLE object) {
  char16_t name[64] = {};
  DWORD needed = 0;
  // The marker text makes a failed query show up as a mismatch in the caller's comparison.
  if (!GetUserObjectInformationW(object, UOI_NAME, name, sizeof name, &needed))
    return u"<error>";
  return name;
}

TEST(WindowStation, HiddenDesktopLifecycle) {
  tsl::testing::ScopedMachineRoot root;
  tsl::testing::ScopedEnv desktop_env("TSL_DESKTOP", "TSL\\TSL");
  EXPECT_EQ(Name(GetThreadDesktop(GetCurrentThreadId())), u"TSL");

  EXPECT_EQ(OpenWindowStationW(u"Hidden", FALSE, WINSTA_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // CreateWindowStationW returns a usable handle for a new station and for an existing one alike.
  // Only the last error tells them apart, so success has to reset it to ERROR_SUCCESS.
  HWINSTA station = CreateWindowStationW(u"Hidden", 0, WINSTA_ALL_ACCESS, nullptr);
  ASSERT_NE(station, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HWINSTA again = CreateWindowStationW(u"Hidden", 0, WINSTA_ALL_ACCESS, nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(CloseWindowStation(again));

  HWINSTA previous = GetProcessWindowStation();
  // CreateDesktopW takes no station argument: it uses the process's current one, so the new
  // station must be selected first.
  ASSERT_TRUE(SetProcessWindowStation(station));
  EXPECT_EQ(GetProcessWindowStation(), station);
  HDESK desktop = CreateDesktopW(u"Desk", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(Name(station), u"Hidden");
  EXPECT_EQ(Name(desktop), u"Desk");
  HDESK opened = OpenDesktopW(u"Desk", 0, FALSE, GENERIC_ALL);
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(CloseDesktop(opened));

  // A small buffer reports the size it needs.
  char16_t small[2];
  DWORD needed = 0;
  EXPECT_FALSE(GetUserObjectInformationW(desktop, UOI_NAME, small, sizeof small, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The size is in bytes and includes the terminator: "Desk" is 4 + 1 units of two bytes, which
  // makes 10, while the buffer holds 4.
  EXPECT_EQ(needed, 10u);

  // Wrong handle kinds are refused.
  EXPECT_FALSE(CloseDesktop(reinterpret_cast<HDESK>(station)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseWindowStation(station));  // in use by the process
  EXPECT_EQ(GetLastError(), ERROR_BUSY);

  // The previous station goes back first, since closing the current one was just refused with
  // ERROR_BUSY. Both closes must then succeed, or the name would still be found below.
  ASSERT_TRUE(SetProcessWindowStation(previous));
  EXPECT_TRUE(CloseDesktop(desktop));
  EXPECT_TRUE(CloseWindowStation(station));
  // The last holder gone, the names are free again.
  EXPECT_EQ(OpenWindowStationW(u"Hidden", FALSE, WINSTA_ALL_ACCESS), nullptr);
  // A backslash separates station and desktop in a full name such as TSL\TSL, so it cannot be part
  // of either.
  EXPECT_EQ(CreateWindowStationW(u"Bad\\Name", 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

}  // namespace
