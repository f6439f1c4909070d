// Identity: SIDs, tokens, accounts, sessions, impersonation and security descriptors. A token
// is a uid with its gid, account name, SID, session and interactive flag; SIDs are built in
// the Windows binary layout so that the callers' fixed buffers and comparisons work.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/win/AccessRights.h"
#include "platform/win/Types.h"

using PSID = void*;

struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};

// The binary SID: revision 1, a 48-bit big-endian authority and up to 15 sub-authorities.
struct SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[1];
};
static_assert(sizeof(SID) == 12);

inline constexpr DWORD SID_MAX_SUB_AUTHORITIES = 15;
inline constexpr DWORD SECURITY_MAX_SID_SIZE = 68;

enum WELL_KNOWN_SID_TYPE {
  WinNullSid = 0,
  WinWorldSid = 1,
  WinInteractiveSid = 11,
  WinServiceSid = 12,
  WinLocalSystemSid = 22,
  WinBuiltinAdministratorsSid = 26,
  WinBuiltinUsersSid = 27,
};

enum SID_NAME_USE {
  SidTypeUser = 1,
  SidTypeGroup,
  SidTypeDomain,
  SidTypeAlias,
  SidTypeWellKnownGroup,
};

using SECURITY_INFORMATION = DWORD;
inline constexpr DWORD OWNER_SECURITY_INFORMATION = 0x1;
inline constexpr DWORD DACL_SECURITY_INFORMATION = 0x4;

inline constexpr DWORD TOKEN_ASSIGN_PRIMARY = 0x0001;
inline constexpr DWORD TOKEN_DUPLICATE = 0x0002;
inline constexpr DWORD TOKEN_IMPERSONATE = 0x0004;
inline constexpr DWORD TOKEN_QUERY = 0x0008;
inline constexpr DWORD TOKEN_ADJUST_DEFAULT = 0x0080;
inline constexpr DWORD TOKEN_ADJUST_SESSIONID = 0x0100;
inline constexpr DWORD TOKEN_ALL_ACCESS = 0x000F01FF;

enum TOKEN_INFORMATION_CLASS {
  TokenUser = 1,
  TokenGroups = 2,
  TokenOwner = 4,
  TokenPrimaryGroup = 5,
  TokenType = 8,
  TokenSessionId = 12,
  TokenOrigin = 17,
  TokenIntegrityLevel = 25,
};

enum TOKEN_TYPE { TokenPrimary = 1, TokenImpersonation };
enum SECURITY_IMPERSONATION_LEVEL {
  SecurityAnonymous,
  SecurityIdentification,
  SecurityImpersonation,
  SecurityDelegation,
};

struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};
struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};
struct TOKEN_GROUPS {
  DWORD GroupCount;
  SID_AND_ATTRIBUTES Groups[1];
};
inline constexpr DWORD SE_GROUP_ENABLED = 0x4;

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using PSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using PSECURITY_DESCRIPTOR = void*;

// Access control lists hold allow entries only: an access mask for a SID. The layouts are the
// Windows ones, so callers can size their buffers the usual way.
struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
};
static_assert(sizeof(ACL) == 8);
using PACL = ACL*;
struct ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
};
struct ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  DWORD Mask;
  DWORD SidStart;
};
static_assert(sizeof(ACCESS_ALLOWED_ACE) == 12);
inline constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0;
inline constexpr DWORD ACL_REVISION = 2;
inline constexpr DWORD SECURITY_DESCRIPTOR_REVISION = 1;
inline constexpr DWORD SDDL_REVISION_1 = 1;

enum ACCESS_MODE { NOT_USED_ACCESS, GRANT_ACCESS, SET_ACCESS, DENY_ACCESS, REVOKE_ACCESS };
enum TRUSTEE_FORM { TRUSTEE_IS_SID, TRUSTEE_IS_NAME };
enum TRUSTEE_TYPE { TRUSTEE_IS_UNKNOWN, TRUSTEE_IS_USER, TRUSTEE_IS_GROUP };
struct TRUSTEE_W {
  void* pMultipleTrustee;
  DWORD MultipleTrusteeOperation;
  TRUSTEE_FORM TrusteeForm;
  TRUSTEE_TYPE TrusteeType;
  LPWSTR ptstrName;  // a PSID when TrusteeForm is TRUSTEE_IS_SID
};
struct EXPLICIT_ACCESS_W {
  DWORD grfAccessPermissions;
  ACCESS_MODE grfAccessMode;
  DWORD grfInheritance;
  TRUSTEE_W Trustee;
};
enum SE_OBJECT_TYPE { SE_UNKNOWN_OBJECT_TYPE, SE_FILE_OBJECT, SE_KERNEL_OBJECT = 6 };

inline constexpr DWORD LOGON32_LOGON_BATCH = 4;
inline constexpr DWORD LOGON32_PROVIDER_DEFAULT = 0;

// SIDs. A SID from AllocateAndInitializeSid is freed with FreeSid; one from
// ConvertStringSidToSidW is a LocalAlloc block, freed with LocalFree.
BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority,
                              BYTE count,
                              DWORD s0,
                              DWORD s1,
                              DWORD s2,
                              DWORD s3,
                              DWORD s4,
                              DWORD s5,
                              DWORD s6,
                              DWORD s7,
                              PSID* sid);
void* FreeSid(PSID sid);
BOOL IsValidSid(PSID sid);
DWORD GetLengthSid(PSID sid);
BOOL EqualSid(PSID a, PSID b);
BOOL CopySid(DWORD size, PSID dest, PSID src);
BYTE* GetSidSubAuthorityCount(PSID sid);
DWORD* GetSidSubAuthority(PSID sid, DWORD index);
BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domain, PSID sid, DWORD* size);
// The string is a LocalAlloc block; free it with LocalFree.
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text);
BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid);

// Accounts. Domain names are the computer name; the well-known groups answer with their
// usual names and the NT AUTHORITY or BUILTIN domains.
BOOL LookupAccountSidW(LPCWSTR system,
                       PSID sid,
                       LPWSTR name,
                       DWORD* name_size,
                       LPWSTR domain,
                       DWORD* domain_size,
                       SID_NAME_USE* use);
BOOL LookupAccountNameW(LPCWSTR system,
                        LPCWSTR account,
                        PSID sid,
                        DWORD* sid_size,
                        LPWSTR domain,
                        DWORD* domain_size,
                        SID_NAME_USE* use);
BOOL GetUserNameW(LPWSTR buffer, DWORD* size);
BOOL GetComputerNameW(LPWSTR buffer, DWORD* size);
inline constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;

// Tokens. The process token is the real identity; a thread token is set by impersonation.
HANDLE GetCurrentProcessToken();
BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token);
BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL open_as_self, PHANDLE token);
BOOL GetTokenInformation(HANDLE token,
                         TOKEN_INFORMATION_CLASS cls,
                         LPVOID info,
                         DWORD size,
                         DWORD* needed);
BOOL SetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS cls, LPVOID info, DWORD size);
BOOL DuplicateTokenEx(HANDLE token,
                      DWORD access,
                      LPSECURITY_ATTRIBUTES attributes,
                      SECURITY_IMPERSONATION_LEVEL level,
                      TOKEN_TYPE type,
                      PHANDLE out);
BOOL DuplicateToken(HANDLE token, SECURITY_IMPERSONATION_LEVEL level, PHANDLE out);
BOOL IsTokenRestricted(HANDLE token);
BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* is_member);
BOOL ImpersonateSelf(SECURITY_IMPERSONATION_LEVEL level);
BOOL ImpersonateLoggedOnUser(HANDLE token);
BOOL SetThreadToken(PHANDLE thread, HANDLE token);
BOOL RevertToSelf();

// Sessions.
BOOL ProcessIdToSessionId(DWORD pid, DWORD* session);
DWORD WTSGetActiveConsoleSessionId();

// Not provided: batch logons with stored passwords and changes of machine policy. All fail
// with ERROR_NOT_SUPPORTED.
BOOL LogonUserW(LPCWSTR user,
                LPCWSTR domain,
                LPCWSTR password,
                DWORD type,
                DWORD provider,
                PHANDLE token);
LONG LsaAddAccountRights(HANDLE policy, PSID sid, void* rights, ULONG count);
DWORD NetLocalGroupAddMembers(LPCWSTR server, LPCWSTR group, DWORD level, BYTE* buf, DWORD count);

// Security descriptors carry an owner SID and a list of allow entries. Descriptors made by
// ConvertStringSecurityDescriptorToSecurityDescriptorW, BuildSecurityDescriptor-style calls
// and SetEntriesInAclW, and the descriptor GetSecurityInfo returns, are LocalAlloc blocks,
// freed with LocalFree.
inline constexpr DWORD SECURITY_DESCRIPTOR_MIN_LENGTH = 40;
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR sd, DWORD revision);
BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR sd, PSID owner, BOOL defaulted);
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR sd, BOOL present, PACL dacl, BOOL defaulted);
BOOL InitializeAcl(PACL acl, DWORD size, DWORD revision);
BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid);
DWORD SetEntriesInAclW(ULONG count, EXPLICIT_ACCESS_W* entries, PACL old_acl, PACL* new_acl);
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text,
                                                          DWORD revision,
                                                          PSECURITY_DESCRIPTOR* sd,
                                                          ULONG* size);
// Process and kernel-object DACLs do not exist here (handles cross processes as file
// descriptors, which need no grant): both calls return ERROR_CALL_NOT_IMPLEMENTED, with every
// output cleared, rather than pretend to have read or applied an entry.
DWORD GetSecurityInfo(HANDLE handle,
                      SE_OBJECT_TYPE type,
                      SECURITY_INFORMATION info,
                      PSID* owner,
                      PSID* group,
                      PACL* dacl,
                      PACL* sacl,
                      PSECURITY_DESCRIPTOR* sd);
DWORD SetSecurityInfo(HANDLE handle,
                      SE_OBJECT_TYPE type,
                      SECURITY_INFORMATION info,
                      PSID owner,
                      PSID group,
                      PACL dacl,
                      PACL sacl);

namespace win {

// The identity a token stands for.
struct Identity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string user;     // AccountNameOfUid
  std::string account;  // "COMPUTER\user"
  std::string sid;      // "S-1-5-21-a-b-c-RID"
  DWORD session = 0;
  bool interactive = false;
};

inline constexpr DWORD kNoSession = 0xFFFFFFFF;

// The one name of an account on this machine, for every process that names it (tokens, job
// owners, engine instance names): its passwd name, or "uid<N>" for a uid without a passwd entry
// (containers, some directory services).
std::string AccountNameOfUid(uid_t uid);
// The reason given when `object` (a path or an object's name) that this system needs is held by
// the account `holder`: "<object> is held by the account <name>", so that an administrator knows
// what to remove and whom to ask.
std::string HeldByAccountText(const std::string& object, uid_t holder);
// Renames another account's entry at `path` beside itself ("<path>.foreign-<pid>-<n>"), so that
// the name is free for its rightful owner; the entry is neither followed nor opened, and nothing
// in it is touched. False with errno set when it cannot be moved.
bool SetAsideForeignEntry(const std::string& path);
// The uid of a name as AccountNameOfUid gives it: a passwd name, or "uid<N>" for a uid without
// an entry. Nothing for an unknown name.
std::optional<uid_t> UidOfAccountName(const std::string& name);

// The identity of a uid on this machine, in the caller's session.
Identity IdentityForUid(uid_t uid);
// The identity the calling thread acts as: its impersonation token, else the process's.
Identity CurrentIdentity();
// The identity behind a token handle, or nothing with ERROR_INVALID_HANDLE.
std::optional<Identity> TokenIdentity(HANDLE token);
// A new token handle for an identity (the RPC layer makes its callers' tokens with it).
HANDLE CreateTokenForIdentity(const Identity& identity);

// "S-1-5-21-a-b-c-RID" for a uid, and back; uid 0 has RID 500, nobody RID 501, others
// uid + 1000.
std::string SidStringForUid(uid_t uid);
std::optional<uid_t> UidForSidString(const std::string& sid);
// The machine part "S-1-5-21-a-b-c", from a hash of /etc/machine-id.
std::string MachineSidPrefix();
std::string SidToString(PSID sid);

// The computer name: the machine root's computer-name file, else the upper-case host name cut
// to 15 characters.
std::string ComputerName();
// The same for the machine under `root` (a second computer's root, as RPC endpoints know it).
std::string ComputerNameOfRoot(const std::string& root);

// The session of this process: TSL_SESSION_ID, else the login session, else kNoSession.
DWORD CurrentSessionId();
// The session a child started with `environment` (NAME=value entries) has: its TSL_SESSION_ID,
// else the login session it inherits from this process, else kNoSession.
DWORD SessionOfEnvironment(const std::vector<std::string>& environment);
// The sessions of the processes this process started, kept from their start until their last
// handle closes: a process that has ended but whose handle is open still answers its session
// (ProcessIdToSessionId), though /proc no longer shows it.
void RememberStartedProcessSession(pid_t pid, DWORD session);
void ForgetStartedProcessSession(pid_t pid);
// Whether this process is interactive: TSL_INTERACTIVE ("0" or "1") when set, else whether
// it has a session.
bool IsInteractiveSession();
// The session and interactive flag of process `pid` by the same rules, read from the
// environment the kernel recorded when it started (/proc/<pid>/environ), else its login
// session; for this process its current values.
void ProcessSession(pid_t pid, DWORD* session, bool* interactive);

// What a descriptor says: its owner's uid (when the owner SID names a local account) and the
// uids its allow entries name. A null DACL names nobody, which means owner only.
struct DescriptorInfo {
  std::optional<uid_t> owner;
  std::vector<uid_t> allowed;
};
// Reads a descriptor made by the calls above; false with ERROR_INVALID_SECURITY_DESCR when it
// is not one.
bool ReadDescriptor(PSECURITY_DESCRIPTOR sd, DescriptorInfo* info);

}  // namespace win
