// Identity: SIDs, accounts, tokens, sessions, descriptors and the calls that are refused.
#include "platform/security/Security.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"
#include "platform/win/Memory.h"
#include "platform/win/Status.h"
#include "tests/support/Testing.h"

namespace {

using tsl::testing::ScopedEnv;
using tsl::testing::ScopedMachineRoot;

// These tests pin down how Unix accounts appear through the Windows security calls: uids become
// SIDs and names, tokens carry an identity, and descriptors are read back into uids. Most expected
// values come from the win:: helpers, so the Windows-style calls and the helpers are checked
// against each other. The machine SID prefix and the computer name are the shared base: the first
// starts each account SID, the second is the domain of its look-up. Machine files and environment
// variables are replaced through scoped objects, so a test must keep those alive while it makes
// its calls. The closing tests cover who frees returned memory and which calls must fail.
TEST(Sid, RidFollowsUid) {
  const std::string prefix = win::MachineSidPrefix();
  ASSERT_EQ(prefix.rfind("S-1-5-21-", 0), 0u);
  struct Case {
    uid_t uid;
    const char* rid;
  };
  // Uid 0 and uid 65534 have the fixed RIDs 500 and 501; the other uids here are moved up by 1000,
  // so 33 gives 1033 and 1000 gives 2000. The reverse mapping has to undo both forms.
  for (Case c : {Case{0, "500"}, Case{65534, "501"}, Case{1000, "2000"}, Case{33, "1033"}}) {
    std::string sid = win::SidStringForUid(c.uid);
    EXPECT_EQ(sid, prefix + "-" + c.rid);
    EXPECT_EQ(win::UidForSidString(sid), c.uid) << sid;
  }
  // A SID with another machine's prefix belongs to no local uid, whatever its last number is.
  EXPECT_FALSE(win::UidForSidString("S-1-5-21-1-2-3-1000"));
  // 999 is neither of the two fixed RIDs and lies below the shifted range, so no uid maps to it.
  EXPECT_FALSE(win::UidForSidString(prefix + "-999"));
}

TEST(Sid, WellKnownRoundTripAndLookup) {
  BYTE buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buffer;
  ASSERT_TRUE(CreateWellKnownSid(WinInteractiveSid, nullptr, buffer, &size));
  EXPECT_EQ(win::SidToString(buffer), "S-1-5-4");
  // Four bytes are too few. The failing call must still report the need: 8 bytes of fixed SID
  // header plus two sub-authorities of 4 bytes each, which makes 16.
  size = 4;
  EXPECT_FALSE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, buffer, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 16u);

  PSID sid = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-5-32-544", &sid));
  WCHAR name[64], domain[64];
  // The sizes claim room for one character although the arrays hold 64. The first look-up
  // therefore fails and writes the needed counts into both variables, and the second call depends
  // on those values.
  DWORD name_size = 1, domain_size = 1;
  SID_NAME_USE use;
  EXPECT_FALSE(LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(name_size, 15u);  // "Administrators" and its terminator
  ASSERT_TRUE(LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use));
  EXPECT_EQ(std::u16string(name), u"Administrators");
  EXPECT_EQ(std::u16string(domain), u"BUILTIN");
  LocalFree(sid);
  // In turn: nothing at all, no authority, a revision other than 1, a sub-authority that is not a
  // number, and one that exceeds 32 bits (the largest is 4294967295).
  for (const char16_t* bad : {u"", u"S-1", u"S-2-5", u"S-1-5-x", u"S-1-5-99999999999"}) {
    EXPECT_FALSE(ConvertStringSidToSidW(bad, &sid)) << win::Utf16ToUtf8(bad);
  }
}

TEST(Account, UserSidAndNameAgree) {
  ScopedMachineRoot root;
  HANDLE token = nullptr;
  // The handle value -1 is the pseudo handle of the current process, so nothing has to be opened
  // or closed for it.
  ASSERT_TRUE(OpenProcessToken(reinterpret_cast<HANDLE>(intptr_t{-1}), TOKEN_QUERY, &token));
  DWORD needed = 0;
  // The call without a buffer is expected to fail; it is made for the byte count it leaves in
  // `needed`.
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
  std::vector<BYTE> info(needed);
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, info.data(), needed, &needed));
  // The SID lies inside `info`, so the vector must neither be resized nor destroyed while `sid` is
  // in use.
  PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  EXPECT_EQ(win::SidToString(sid), win::SidStringForUid(geteuid()));
  WCHAR name[256], domain[256];
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use;
  ASSERT_TRUE(LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use));
  // A local account has the computer name as its domain, unlike the built-in group above, whose
  // domain is BUILTIN.
  EXPECT_EQ(win::Utf16ToUtf8(domain), win::ComputerName());
  WCHAR user[256];
  DWORD user_size = 256;
  ASSERT_TRUE(GetUserNameW(user, &user_size));
  EXPECT_EQ(std::u16string(user), std::u16string(name));

  // No integrity level and no logon origin: the callers fall back.
  for (TOKEN_INFORMATION_CLASS cls : {TokenIntegrityLevel, TokenOrigin}) {
    EXPECT_FALSE(GetTokenInformation(token, cls, info.data(), needed, &needed));
  }
  EXPECT_FALSE(IsTokenRestricted(token));
  CloseHandle(token);
}

// A uid without a passwd entry (65531 here, as in containers) has one name everywhere: its
// token, the SID look-up and the name look-up agree, so a job owner named by one process is
// found by another.
TEST(Account, UidWithoutPasswdEntryHasOneName) {
  ScopedMachineRoot root;
  ASSERT_EQ(getpwuid(65531), nullptr) << "the test needs uid 65531 to have no passwd entry";
  EXPECT_EQ(win::AccountNameOfUid(65531), "uid65531");
  EXPECT_EQ(win::IdentityForUid(65531).user, "uid65531");
  EXPECT_EQ(win::AccountNameOfUid(0), "root");
  struct Case {
    const char* name;
    std::optional<uid_t> uid;
  };
  // Only the exact generated spelling is taken back. "uid0" is refused because uid 0 has the name
  // root, "uid065531" because a leading zero would give one uid two names, and 4294967295 because
  // it is (uid_t)-1, which means "no uid".
  for (Case c : {Case{"uid65531", 65531u}, Case{"root", 0u}, Case{"uid0", std::nullopt},
                 Case{"uid065531", std::nullopt}, Case{"uid", std::nullopt},
                 Case{"uid65531x", std::nullopt}, Case{"uid4294967295", std::nullopt}}) {
    EXPECT_EQ(win::UidOfAccountName(c.name), c.uid) << c.name;
  }

  std::u16string account = win::Utf8ToUtf16(win::ComputerName() + "\\uid65531");
  BYTE sid[SECURITY_MAX_SID_SIZE];
  WCHAR name[64], domain[64];
  DWORD sid_size = sizeof sid, name_size = 64, domain_size = 64;
  SID_NAME_USE use;
  ASSERT_TRUE(
      LookupAccountNameW(nullptr, account.c_str(), sid, &sid_size, domain, &domain_size, &use));
  EXPECT_EQ(win::SidToString(sid), win::SidStringForUid(65531));
  // The size is both input and output, and the name look-up has already used it; it must state the
  // full capacity again before the next call.
  domain_size = 64;
  ASSERT_TRUE(LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use));
  EXPECT_EQ(std::u16string(name), u"uid65531");
}

TEST(Account, ComputerNameFromRootFile) {
  ScopedMachineRoot root;
  // The line end in the file is not part of the name, as the expected length of 6 shows.
  tsl::testing::WriteFile(root.path() + "/computer-name", "SECOND\n");
  WCHAR name[16];
  DWORD size = 16;
  ASSERT_TRUE(GetComputerNameW(name, &size));
  EXPECT_EQ(std::u16string(name), u"SECOND");
  // On input the size counts the whole buffer, on success only the characters without the
  // terminator.
  EXPECT_EQ(size, 6u);
}

// The name is read on every call as far as the caller can tell: a file written, rewritten
// within the same clock tick at the same size, or removed, shows at once.
TEST(Account, ComputerNameFollowsTheFile) {
  ScopedMachineRoot root;
  const std::string file = root.path() + "/computer-name";
  // Taken before the file exists, so it holds the fallback name that must come back once the file
  // is removed.
  const std::string host = win::ComputerName();
  // The first two texts are both 6 bytes long, so a cache that compared only size and a coarse
  // time stamp would still answer FIRST in the second step.
  const struct {
    const char* text;  // null: remove the file
    std::string expected;
  } steps[] = {{"FIRST\n", "FIRST"}, {"SECND\n", "SECND"}, {nullptr, host}, {"THIRD\n", "THIRD"}};
  for (const auto& step : steps) {
    if (step.text)
      tsl::testing::WriteFile(file, step.text);
    else
      std::remove(file.c_str());
    EXPECT_EQ(win::ComputerName(), step.expected) << (step.text ? step.text : "(removed)");
    WCHAR name[16];
    DWORD size = 16;
    ASSERT_TRUE(GetComputerNameW(name, &size));
    EXPECT_EQ(win::Utf16ToUtf8(name), step.expected);
  }
}

TEST(Session, OverridesDecideSessionAndInteractive) {
  BYTE interactive[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof interactive;
  ASSERT_TRUE(CreateWellKnownSid(WinInteractiveSid, nullptr, interactive, &size));
  {
    ScopedEnv session("TSL_SESSION_ID", "7");
    ScopedEnv flag("TSL_INTERACTIVE", "1");
    // The results start at the opposite of what is expected, here and in the next block, so a call
    // that succeeds without writing its output is caught.
    DWORD id = 0;
    ASSERT_TRUE(ProcessIdToSessionId(static_cast<DWORD>(getpid()), &id));
    EXPECT_EQ(id, 7u);
    BOOL member = FALSE;
    ASSERT_TRUE(CheckTokenMembership(nullptr, interactive, &member));
    EXPECT_TRUE(member);
  }
  {
    ScopedEnv flag("TSL_INTERACTIVE", "0");
    BOOL member = TRUE;
    ASSERT_TRUE(CheckTokenMembership(nullptr, interactive, &member));
    EXPECT_FALSE(member);
  }
  DWORD id = 0;
  // This id is far above the largest process id Linux hands out, so no process can have it.
  EXPECT_FALSE(ProcessIdToSessionId(0x7FFFFFF0, &id));
}

TEST(Impersonation, ThreadTokenComesAndGoes) {
  HANDLE token = nullptr;
  // The handle value -2 is the pseudo handle of the current thread. A thread that does not
  // impersonate has no token of its own, and that is an error rather than the process token.
  EXPECT_FALSE(OpenThreadToken(reinterpret_cast<HANDLE>(intptr_t{-2}), TOKEN_QUERY, TRUE, &token));
  EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);
  win::Identity other = win::IdentityForUid(65534);
  HANDLE other_token = win::CreateTokenForIdentity(other);
  ASSERT_TRUE(ImpersonateLoggedOnUser(other_token));
  EXPECT_EQ(win::CurrentIdentity().uid, 65534u);
  // Opened while the impersonation is in force and kept past RevertToSelf, so that it can put the
  // same identity back below.
  ASSERT_TRUE(OpenThreadToken(reinterpret_cast<HANDLE>(intptr_t{-2}), TOKEN_QUERY, TRUE, &token));
  ASSERT_TRUE(RevertToSelf());
  EXPECT_EQ(win::CurrentIdentity().uid, geteuid());
  ASSERT_TRUE(SetThreadToken(nullptr, token));
  EXPECT_EQ(win::CurrentIdentity().uid, 65534u);
  // A null token ends the impersonation; without this the thread would carry uid 65534 into the
  // tests that run after this one.
  ASSERT_TRUE(SetThreadToken(nullptr, nullptr));
  CloseHandle(token);
  CloseHandle(other_token);
}

TEST(Descriptor, StringFormNamesOwnerAndAllowed) {
  std::string owner = win::SidStringForUid(1234);
  // Owner 1234, then two entries that grant all access, one to the owner and one to the local
  // system account (SY).
  std::u16string form = win::Utf8ToUtf16("O:" + owner + "D:(A;;GA;;;" + owner + ")(A;;GA;;;SY)");
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(form.c_str(), SDDL_REVISION_1,
                                                                   &sd, nullptr));
  win::DescriptorInfo info;
  ASSERT_TRUE(win::ReadDescriptor(sd, &info));
  EXPECT_EQ(info.owner, 1234u);
  // The SY entry adds no uid, so the list holds 1234 alone.
  EXPECT_EQ(info.allowed, std::vector<uid_t>{1234});
  LocalFree(sd);
  // In turn: an owner without a SID, an entry without a SID, a deny entry, an unknown section and
  // an unknown right. A deny entry has to fail instead of being dropped, since dropping it would
  // widen the access.
  for (const char16_t* bad : {u"O:", u"D:(A;;GA;;)", u"D:(D;;GA;;;SY)", u"X:", u"D:(A;;ZZ;;;SY)"}) {
    EXPECT_FALSE(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(bad, SDDL_REVISION_1, &sd, nullptr))
        << win::Utf16ToUtf8(bad);
  }
  // A null DACL names nobody: owner only.
  BYTE buffer[SECURITY_DESCRIPTOR_MIN_LENGTH];
  ASSERT_TRUE(InitializeSecurityDescriptor(buffer, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(buffer, TRUE, nullptr, FALSE));
  // `info` still holds owner 1234 and its list from above, so this also proves that ReadDescriptor
  // clears old results.
  ASSERT_TRUE(win::ReadDescriptor(buffer, &info));
  EXPECT_FALSE(info.owner);
  EXPECT_TRUE(info.allowed.empty());
}

// Callers release what these calls hand out with LocalFree, which answers null only for a block
// of its own; a plain malloc block would be refused and leak.
TEST(Memory, ReturnedBlocksBelongToLocalFree) {
  std::vector<void*> blocks;
  PSID sid = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-5-18", &sid));
  blocks.push_back(sid);
  LPWSTR text = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(sid, &text));
  blocks.push_back(text);
  // With TRUSTEE_IS_SID the name field carries a SID pointer, hence the cast. The entry only
  // borrows `sid`, which is why the blocks are released together at the end.
  EXPLICIT_ACCESS_W entry = {
      GENERIC_ALL,
      SET_ACCESS,
      0,
      {nullptr, 0, TRUSTEE_IS_SID, TRUSTEE_IS_USER, static_cast<LPWSTR>(sid)}};
  PACL acl = nullptr;
  ASSERT_EQ(SetEntriesInAclW(1, &entry, nullptr, &acl), static_cast<DWORD>(ERROR_SUCCESS));
  blocks.push_back(acl);
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:(A;;GA;;;SY)",
                                                                   SDDL_REVISION_1, &sd, nullptr));
  blocks.push_back(sd);
  for (void* block : blocks) {
    // The size has to be asked first, because the block is gone after LocalFree.
    EXPECT_GT(LocalSize(block), 0u);
    EXPECT_EQ(LocalFree(block), nullptr);
  }
}

// Kernel objects keep no DACL here: reading or writing one fails plainly, so that no caller
// takes an entry for applied.
TEST(Refused, KernelObjectDaclsAreNotPretended) {
  PSID sid = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-5-6", &sid));
  EXPLICIT_ACCESS_W entry = {
      0x40,
      SET_ACCESS,
      0,
      {nullptr, 0, TRUSTEE_IS_SID, TRUSTEE_IS_GROUP, static_cast<LPWSTR>(sid)}};
  PACL acl = nullptr;
  ASSERT_EQ(SetEntriesInAclW(1, &entry, nullptr, &acl), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(SetSecurityInfo(GetCurrentProcessToken(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, acl, nullptr),
            static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  // Both outputs start as a valid pointer, so finding null afterwards proves that the refused call
  // cleared them and left no stale list to be used.
  PACL dacl = acl;
  PSECURITY_DESCRIPTOR object_sd = acl;
  EXPECT_EQ(GetSecurityInfo(GetCurrentProcessToken(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &dacl, nullptr, &object_sd),
            static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_EQ(dacl, nullptr);
  EXPECT_EQ(object_sd, nullptr);
  LocalFree(acl);
  LocalFree(sid);
}

TEST(Refused, BatchLogonAndPolicyChanges) {
  // A made-up non-null value, so that the null check below shows the failed logon reset it.
  HANDLE token = reinterpret_cast<HANDLE>(1);
  EXPECT_FALSE(
      LogonUserW(u"guest", u".", u"", LOGON32_LOGON_BATCH, LOGON32_PROVIDER_DEFAULT, &token));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(token, nullptr);
  // This call returns an NTSTATUS, where zero means success; the next one returns its error code
  // directly. Neither is checked through GetLastError.
  EXPECT_NE(LsaAddAccountRights(nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(NetLocalGroupAddMembers(nullptr, u"Users", 3, nullptr, 1), ERROR_NOT_SUPPORTED);
}

}  // namespace
