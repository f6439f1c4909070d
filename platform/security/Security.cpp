// Identity: SIDs, tokens, accounts, sessions, impersonation and security descriptors.
#include "platform/security/Security.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/security/AccountCache.h"
#include "platform/security/Descriptor.h"
#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Memory.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"

namespace win {
namespace {

// These fixed points bend the plain uid-to-RID rule in SidStringForUid: uid 0 takes RID 500 and
// uid 65534 takes RID 501, and UidForSidString maps both back.
constexpr uid_t kNobodyUid = 65534;
constexpr DWORD kAdministratorRid = 500;
constexpr DWORD kGuestRid = 501;

// A handle-table object holding one identity. Several handles and a thread's impersonation slot
// can share the same Token, so each access to identity_ goes through the lock, and Get returns a
// copy that stays consistent after the lock is released.
class Token : public KernelObject {
 public:
  explicit Token(Identity identity) : identity_(std::move(identity)) {}
  ObjectType Type() const override { return ObjectType::kToken; }
  Identity Get() const {
    std::lock_guard<std::mutex> guard(lock_);
    return identity_;
  }
  // The session is the one part of a token that can change after construction; name, uid and SID
  // stay as built.
  void SetSession(DWORD session) {
    std::lock_guard<std::mutex> guard(lock_);
    identity_.session = session;
  }

 private:
  mutable std::mutex lock_;
  Identity identity_;
};

// The impersonation token of the calling thread, if any.
thread_local std::shared_ptr<Token> t_thread_token;

// Pseudo-handles are fixed values that callers pass without opening anything. They have no entry
// behind them, so the code must compare against them before it tries a handle lookup.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
HANDLE const kCurrentProcessToken = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4));

// FNV-1a over the bytes of the text, with the seed folded into the offset basis so that one text
// gives a different hash per seed. The multiplication relies on uint32_t wrapping modulo 2^32.
uint32_t Fnv1a(const std::string& text, uint32_t seed) {
  uint32_t h = 2166136261u ^ seed;
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// Strict decimal parser: no sign, blanks or hex, and nullopt instead of a partial result. Leading
// zeros pass, so a caller that needs one spelling per number has to check for them itself.
std::optional<DWORD> ParseDword(const std::string& text) {
  // Ten digits are enough for 4294967295, and at most 9999999999 can build up, which fits in 64
  // bits. The range test after the loop is therefore reliable: "4294967296" gets there and is
  // rejected.
  if (text.empty() || text.size() > 10)
    return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 0xFFFFFFFFu)
    return std::nullopt;
  return static_cast<DWORD>(value);
}

// An empty result means that the uid has no passwd entry. In that case gid, if asked for, is set
// to the number of the uid, so the caller always gets a defined value.
std::string PasswdName(uid_t uid, gid_t* gid) {
  std::optional<internal::PasswdEntry> entry = internal::CachedPasswdByUid(uid);
  if (gid)
    *gid = entry ? entry->gid : static_cast<gid_t>(uid);
  return entry ? entry->name : std::string();
}

constexpr char kUnlistedPrefix[] = "uid";

}  // namespace

// Gives a name for every uid: the passwd name, or a made-up one such as "uid1234" when there is
// none. UidOfAccountName undoes both forms.
std::string AccountNameOfUid(uid_t uid) {
  std::string name = PasswdName(uid, nullptr);
  return name.empty() ? kUnlistedPrefix + std::to_string(uid) : name;
}

// Passwd names win over the made-up form, so a real account that happens to be called "uid5"
// resolves to its own uid and not to 5.
std::optional<uid_t> UidOfAccountName(const std::string& name) {
  if (std::optional<uid_t> uid = internal::CachedPasswdUidByName(name))
    return uid;
  if (name.rfind(kUnlistedPrefix, 0) != 0)
    return std::nullopt;
  // sizeof counts the terminating NUL of the array, hence the minus one: "uid1234" leaves "1234".
  std::string digits = name.substr(sizeof kUnlistedPrefix - 1);
  // One spelling per uid ("uid07" is not uid 7), and only for a uid that has no passwd name.
  if (digits.size() > 1 && digits[0] == '0')
    return std::nullopt;
  std::optional<DWORD> value = ParseDword(digits);
  // The all-ones value is excluded because (uid_t)-1 is the system's "no user" marker. A uid that
  // does have a passwd name is refused here, since it must be addressed by that name.
  if (!value || *value == static_cast<DWORD>(-1) || !PasswdName(*value, nullptr).empty())
    return std::nullopt;
  return static_cast<uid_t>(*value);
}

// Turns text such as "S-1-5-32-544" into the binary layout: revision byte, sub-authority count,
// six authority bytes, then 4 bytes per sub-authority. That example gives the parts 1, 5, 32, 544
// and so 8 + 4 * 2 = 16 bytes. The output is touched only once the whole text has been accepted.
bool ParseSidString(const std::string& text, std::vector<BYTE>* out) {
  if (text.size() < 4 || (text[0] != 'S' && text[0] != 's') || text[1] != '-')
    return false;
  std::vector<uint64_t> parts;
  std::string part;
  std::stringstream stream(text.substr(2));
  while (std::getline(stream, part, '-')) {
    std::optional<DWORD> value = ParseDword(part);
    if (!value)
      return false;
    parts.push_back(*value);
  }
  // The size test has to come first: with fewer than two parts the unsigned subtraction would wrap
  // around. Only revision 1 is accepted.
  if (parts.size() < 2 || parts[0] != 1 || parts.size() - 2 > SID_MAX_SUB_AUTHORITIES)
    return false;
  out->assign(8 + 4 * (parts.size() - 2), 0);
  (*out)[0] = 1;
  (*out)[1] = static_cast<BYTE>(parts.size() - 2);
  // The authority is stored with its highest byte first, unlike the sub-authorities, which keep
  // the machine's byte order. Authority 5 becomes 0 0 0 0 0 5.
  for (int i = 0; i < 6; ++i)
    (*out)[2 + i] = static_cast<BYTE>(parts[1] >> (8 * (5 - i)));
  for (size_t i = 2; i < parts.size(); ++i) {
    DWORD sub = static_cast<DWORD>(parts[i]);
    std::memcpy(out->data() + 8 + 4 * (i - 2), &sub, 4);
  }
  return true;
}

namespace {

// Copies text with its terminator and follows the Windows size convention, in characters: on
// failure the size becomes the room needed including the terminator, on success the length without
// it. For "Ann" that is 4 when the buffer is too small and 3 after the copy. A null buffer counts
// as a size query.
bool CopyOut(const std::u16string& text, LPWSTR buffer, DWORD* size) {
  DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  std::memcpy(buffer, text.c_str(), needed * sizeof(char16_t));
  *size = needed - 1;
  return true;
}

// Well-known SIDs that LookupAccountSidW names.
struct WellKnown {
  const char* sid;
  const char* domain;
  const char* name;
  SID_NAME_USE use;
};
constexpr WellKnown kWellKnown[] = {
    {"S-1-1-0", "", "Everyone", SidTypeWellKnownGroup},
    {"S-1-5-4", "NT AUTHORITY", "INTERACTIVE", SidTypeWellKnownGroup},
    {"S-1-5-6", "NT AUTHORITY", "SERVICE", SidTypeWellKnownGroup},
    {"S-1-5-18", "NT AUTHORITY", "SYSTEM", SidTypeWellKnownGroup},
    {"S-1-5-32-544", "BUILTIN", "Administrators", SidTypeAlias},
    {"S-1-5-32-545", "BUILTIN", "Users", SidTypeAlias},
};

// The group SIDs a token holds besides its user SID.
std::vector<std::string> GroupSids(const Identity& identity) {
  // Every identity belongs to Everyone and Users. The remaining groups follow from its flags, so
  // GetTokenInformation and CheckTokenMembership agree as long as both take their list from here.
  std::vector<std::string> groups = {"S-1-1-0", "S-1-5-32-545"};
  if (identity.interactive)
    groups.emplace_back("S-1-5-4");
  // An identity without a session counts as a service. This is tested apart from the interactive
  // flag, so the two group SIDs do not strictly exclude each other.
  if (identity.session == kNoSession)
    groups.emplace_back("S-1-5-6");
  // Root stands for both the SYSTEM account and the Administrators group, while its user SID
  // remains the one with RID 500.
  if (identity.uid == 0) {
    groups.emplace_back("S-1-5-18");
    groups.emplace_back("S-1-5-32-544");
  }
  return groups;
}

// The pseudo-handle yields a newly built Token on each call, describing the process's effective
// user even while the thread impersonates someone. A change made to that object disappears with
// it; a real handle leads to the shared Token in the table.
std::shared_ptr<Token> LookupToken(HANDLE handle) {
  if (handle == kCurrentProcessToken)
    return std::make_shared<Token>(IdentityForUid(geteuid()));
  return LookupHandleAs<Token>(handle, ObjectType::kToken);
}

// The pid behind a process handle: our own for the pseudo-handle, else from the pidfd.
std::optional<pid_t> ProcessHandlePid(HANDLE process) {
  if (process == kCurrentProcess)
    return getpid();
  std::shared_ptr<KernelObject> object = LookupHandle(process);
  if (!object)
    return std::nullopt;
  // Only a process object that carries a descriptor can be traced back to a pid; any other object
  // type is reported as an invalid handle.
  if (object->Type() != ObjectType::kProcess || object->NativeFd() < 0) {
    SetInvalidHandleError();
    return std::nullopt;
  }
  // The kernel lists the target of a pidfd on the "Pid:" line of its fdinfo entry. A descriptor
  // that is not a pidfd has no such line and falls through to the invalid-handle error.
  std::ifstream in("/proc/self/fdinfo/" + std::to_string(object->NativeFd()));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pid:", 0) == 0)
      return static_cast<pid_t>(std::atoi(line.c_str() + 4));
  }
  SetInvalidHandleError();
  return std::nullopt;
}

// The effective uid of a process. /proc/<pid> belongs to it, except that a process that may
// not be dumped shows as root's; only then is the status file read.
std::optional<uid_t> ProcessUid(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0)
    return std::nullopt;
  if (st.st_uid != 0)
    return st.st_uid;
  std::ifstream in(dir + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) == 0) {
      std::istringstream fields(line.substr(4));
      unsigned real = 0, effective = 0;
      // The "Uid:" line lists the real uid first and the effective one second, so the first number
      // is read only to get past it. "Uid: 1000 0 0 0" yields 0.
      fields >> real >> effective;
      return static_cast<uid_t>(effective);
    }
  }
  return std::nullopt;
}

// Reads the session from the environment block that the kernel exposes for the process, where
// entries are separated by NUL bytes. The first matching entry decides: if its value is not a
// number the result is nullopt, and later entries are not tried. An unreadable file also gives
// nullopt.
std::optional<DWORD> SessionFromEnviron(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!in)
    return std::nullopt;
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    // The prefix "TSL_SESSION_ID=" is 15 characters long, so the value starts at index 15.
    if (entry.rfind("TSL_SESSION_ID=", 0) == 0)
      return ParseDword(entry.substr(15));
  }
  return std::nullopt;
}

// Reads the kernel's login session number of a process. A stored number equal to kNoSession is
// turned into nullopt, so callers need only one test for "none" and choose their own fallback.
std::optional<DWORD> LoginSession(const std::string& proc_dir) {
  std::optional<DWORD> session = ParseDword(internal::ReadFirstLine(proc_dir + "/sessionid"));
  if (session && *session == kNoSession)
    return std::nullopt;
  return session;
}

// Sessions of child processes by pid, kept so that ProcessIdToSessionId can still answer when
// /proc no longer has the process. The map may be used only with the lock held.
struct StartedSessions {
  std::mutex lock;
  std::map<pid_t, DWORD> by_pid;
};

StartedSessions& GetStartedSessions() {
  static StartedSessions* sessions = new StartedSessions;  // outlives late process handles
  return *sessions;
}

// Returns the number by value, so nothing refers into the map after the lock is released.
std::optional<DWORD> StartedProcessSession(pid_t pid) {
  StartedSessions& sessions = GetStartedSessions();
  std::lock_guard<std::mutex> guard(sessions.lock);
  auto found = sessions.by_pid.find(pid);
  if (found == sessions.by_pid.end())
    return std::nullopt;
  return found->second;
}

// The account part of an identity (names, group and SID); the session is the caller's to set.
Identity AccountIdentity(uid_t uid) {
  Identity identity;
  identity.uid = uid;
  PasswdName(uid, &identity.gid);
  identity.user = AccountNameOfUid(uid);
  identity.account = ComputerName() + "\\" + identity.user;
  identity.sid = SidStringForUid(uid);
  return identity;
}

}  // namespace

// Builds the part that all account SIDs of this machine share. It is computed purely from the
// machine id, so SIDs stay the same across processes and restarts, but a changed id changes every
// one of them and SIDs stored earlier no longer map to a uid.
std::string MachineSidPrefix() {
  std::string id = internal::CachedFirstLine("/etc/machine-id");
  if (id.empty())
    id = internal::CachedFirstLine("/var/lib/dbus/machine-id");
  // The three 32-bit fields of a machine SID, from independent hashes of the id. Windows keeps
  // them below 2^31 in practice; so do we, for callers that print them signed.
  std::string prefix = "S-1-5-21";
  // The seeds and their order are part of the result: altering either gives every account a new
  // SID. The mask clears the top bit to keep each field below 2^31.
  for (uint32_t seed : {0x5A17u, 0xC0DEu, 0xBEEFu})
    prefix += "-" + std::to_string(Fnv1a(id, seed) & 0x7FFFFFFF);
  return prefix;
}

// Ordinary users get uid + 1000 as RID, which keeps them clear of 500 and 501: uid 1000 becomes
// RID 2000. UidForSidString has to be changed together with this rule.
std::string SidStringForUid(uid_t uid) {
  DWORD rid = uid == 0 ? kAdministratorRid : uid == kNobodyUid ? kGuestRid : uid + 1000;
  return MachineSidPrefix() + "-" + std::to_string(rid);
}

// Reverses SidStringForUid. A SID of another machine or a well-known SID lacks the prefix and
// gives nullopt. The uid it returns need not have a passwd entry.
std::optional<uid_t> UidForSidString(const std::string& sid) {
  std::string prefix = MachineSidPrefix() + "-";
  if (sid.size() <= prefix.size() || !win::EqualsIgnoreCase(sid.substr(0, prefix.size()), prefix))
    return std::nullopt;
  // The rest must be a single number. If more sub-authorities follow, the dash between them makes
  // ParseDword fail.
  std::optional<DWORD> rid = ParseDword(sid.substr(prefix.size()));
  if (!rid)
    return std::nullopt;
  if (*rid == kAdministratorRid)
    return 0;
  if (*rid == kGuestRid)
    return kNobodyUid;
  // RIDs below 1000 other than the two handled above belong to no uid, and subtracting would wrap
  // around to a huge one.
  if (*rid < 1000)
    return std::nullopt;
  return static_cast<uid_t>(*rid - 1000);
}

// Gives the canonical text, with an upper-case S, decimal numbers and no leading zeros, so results
// can be compared as plain strings. An invalid SID gives an empty string.
std::string SidToString(PSID sid) {
  if (!IsValidSid(sid))
    return {};
  const SID* s = static_cast<const SID*>(sid);
  uint64_t authority = 0;
  for (BYTE b : s->IdentifierAuthority.Value)
    authority = (authority << 8) | b;
  std::string text = "S-1-" + std::to_string(authority);
  const BYTE* subs = static_cast<const BYTE*>(sid) + 8;
  for (BYTE i = 0; i < s->SubAuthorityCount; ++i) {
    DWORD sub;
    // Copying the bytes avoids an unaligned read, since a SID may sit at any address inside a
    // caller's buffer.
    std::memcpy(&sub, subs + size_t{4} * i, 4);
    text += "-" + std::to_string(sub);
  }
  return text;
}

std::string ComputerName() {
  return ComputerNameOfRoot(MachineRoot());
}

// A non-empty name file under the root takes precedence and is returned exactly as written. Only
// the fallback from the host name is cut at the first dot, upper-cased and shortened to the
// Windows limit: "web01.example.org" becomes "WEB01".
std::string ComputerNameOfRoot(const std::string& root) {
  if (!root.empty()) {
    std::string name = internal::CachedFirstLine(root + "/computer-name");
    if (!name.empty())
      return name;
  }
  // The zeroed buffer and the length of one less guarantee a terminator, which gethostname need
  // not write when it truncates.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || !host[0])
    std::strcpy(host, "LOCALHOST");
  std::string name = host;
  if (size_t dot = name.find('.'); dot != std::string::npos)
    name.resize(dot);
  for (char& c : name)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name.size() > MAX_COMPUTERNAME_LENGTH)
    name.resize(MAX_COMPUTERNAME_LENGTH);
  return name;
}

// The environment variable overrides the login session. An empty or malformed value is ignored
// rather than taken as "no session".
DWORD CurrentSessionId() {
  if (const char* env = std::getenv("TSL_SESSION_ID"); env && *env) {
    if (std::optional<DWORD> session = ParseDword(env))
      return *session;
  }
  return LoginSession("/proc/self").value_or(kNoSession);
}

// Same choice as CurrentSessionId, but for an environment passed in as a list instead of the
// process's own. Without a usable entry the result is the login session of the calling process.
DWORD SessionOfEnvironment(const std::vector<std::string>& environment) {
  // The first entry counts, as getenv and SessionFromEnviron read it.
  for (const std::string& entry : environment) {
    if (entry.rfind("TSL_SESSION_ID=", 0) == 0) {
      if (std::optional<DWORD> session = ParseDword(entry.substr(15)))
        return *session;
      // A malformed first entry ends the search, so a later duplicate cannot take over; the login
      // session decides instead.
      break;
    }
  }
  return LoginSession("/proc/self").value_or(kNoSession);
}

// Storing a pid again replaces its old session.
void RememberStartedProcessSession(pid_t pid, DWORD session) {
  StartedSessions& sessions = GetStartedSessions();
  std::lock_guard<std::mutex> guard(sessions.lock);
  sessions.by_pid[pid] = session;
}

// Pids are reused by the system, so a record that is no longer wanted has to be dropped here.
// Otherwise an unrelated process that gets the same pid would be reported with the old session.
void ForgetStartedProcessSession(pid_t pid) {
  StartedSessions& sessions = GetStartedSessions();
  std::lock_guard<std::mutex> guard(sessions.lock);
  sessions.by_pid.erase(pid);
}

// A non-empty variable decides alone: "0" means no and any other text means yes. Without it,
// having a session at all counts as interactive.
bool IsInteractiveSession() {
  if (const char* env = std::getenv("TSL_INTERACTIVE"); env && *env)
    return std::strcmp(env, "0") != 0;
  return CurrentSessionId() != kNoSession;
}

// Works out session and interactive flag for any process. The calling process uses its live
// environment; others are read from /proc in one pass, so both values come from the same snapshot.
// If the environment cannot be read, the login session supplies both answers.
void ProcessSession(pid_t pid, DWORD* session, bool* interactive) {
  if (pid == getpid()) {
    *session = CurrentSessionId();
    *interactive = IsInteractiveSession();
    return;
  }
  std::optional<DWORD> from_environ;
  std::optional<bool> flag;
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string entry;
  while (in && std::getline(in, entry, '\0')) {
    if (entry.rfind("TSL_SESSION_ID=", 0) == 0)
      from_environ = ParseDword(entry.substr(15));
    else if (entry.rfind("TSL_INTERACTIVE=", 0) == 0 && entry.size() > 16)
      flag = entry.substr(16) != "0";
  }
  *session = from_environ ? *from_environ
                          : LoginSession("/proc/" + std::to_string(pid)).value_or(kNoSession);
  *interactive = flag ? *flag : *session != kNoSession;
}

// Combines any uid with the session of the calling process. For another process this would give
// the wrong session, which is why OpenProcessToken starts from AccountIdentity there.
Identity IdentityForUid(uid_t uid) {
  Identity identity = AccountIdentity(uid);
  identity.session = CurrentSessionId();
  identity.interactive = IsInteractiveSession();
  return identity;
}

// Impersonation comes first, the effective uid of the process second. Functions that should
// respect impersonation must ask here and not call geteuid themselves.
Identity CurrentIdentity() {
  if (t_thread_token)
    return t_thread_token->Get();
  return IdentityForUid(geteuid());
}

std::optional<Identity> TokenIdentity(HANDLE token) {
  std::shared_ptr<Token> object = LookupToken(token);
  if (!object)
    return std::nullopt;
  return object->Get();
}

HANDLE CreateTokenForIdentity(const Identity& identity) {
  return InsertHandle(std::make_shared<Token>(identity), TOKEN_ALL_ACCESS);
}

// Translates a descriptor into uids. SIDs without a uid on this machine, such as Everyone, are not
// an error: the owner stays unset and the entry is left out of the allowed list. When it fails,
// info may already be partly filled and should not be used.
bool ReadDescriptor(PSECURITY_DESCRIPTOR sd, DescriptorInfo* info) {
  *info = {};
  const Descriptor* d = static_cast<const Descriptor*>(sd);
  // The marker is checked before any other field is read, so a block that did not come from this
  // descriptor layout is refused instead of having its pointers followed.
  if (!d || d->magic != kDescriptorMagic) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  if (d->owner) {
    if (!IsValidSid(d->owner)) {
      SetLastError(ERROR_INVALID_SECURITY_DESCR);
      return false;
    }
    info->owner = UidForSidString(SidToString(d->owner));
  }
  if ((d->flags & kDaclPresent) && d->dacl) {
    bool ok = ForEachAce(d->dacl, [&](DWORD, PSID sid) {
      if (std::optional<uid_t> uid = UidForSidString(SidToString(sid)))
        info->allowed.push_back(*uid);
    });
    if (!ok) {
      SetLastError(ERROR_INVALID_SECURITY_DESCR);
      return false;
    }
  }
  return true;
}

}  // namespace win

using win::Identity;

// Builds a SID from up to eight sub-authorities; arguments beyond count are ignored. The memory
// comes from calloc and must be released with FreeSid. A count of 2 allocates 8 + 4 * 2 = 16
// bytes.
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
                              PSID* sid) {
  if (!authority || !sid || count == 0 || count > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BYTE* out = static_cast<BYTE*>(std::calloc(1, 8 + 4 * count));
  if (!out) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  out[0] = 1;
  out[1] = count;
  std::memcpy(out + 2, authority->Value, 6);
  const DWORD subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  std::memcpy(out + 8, subs, size_t{4} * count);
  *sid = out;
  return TRUE;
}

void* FreeSid(PSID sid) {
  std::free(sid);
  return nullptr;
}

// Checks only the revision and the count. It cannot know how large the buffer is, so the caller
// must guarantee 8 + 4 * count readable bytes.
BOOL IsValidSid(PSID sid) {
  const BYTE* s = static_cast<const BYTE*>(sid);
  return s && s[0] == 1 && s[1] <= SID_MAX_SUB_AUTHORITIES;
}

DWORD GetLengthSid(PSID sid) {
  if (!IsValidSid(sid))
    return 0;
  return 8 + 4 * static_cast<const BYTE*>(sid)[1];
}

BOOL EqualSid(PSID a, PSID b) {
  if (!IsValidSid(a) || !IsValidSid(b)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  // FALSE can mean "different" or "invalid". Clearing the last error here lets callers tell the
  // two apart.
  SetLastError(ERROR_SUCCESS);
  DWORD length = GetLengthSid(a);
  // Comparing the lengths first keeps memcmp from reading past the end of the shorter SID.
  return length == GetLengthSid(b) && std::memcmp(a, b, length) == 0;
}

BOOL CopySid(DWORD size, PSID dest, PSID src) {
  // The source has to be valid before its length can be trusted, because the length is computed
  // from its own count byte.
  if (!IsValidSid(src)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  if (size < GetLengthSid(src)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(dest, src, GetLengthSid(src));
  return TRUE;
}

// Returns a pointer into the SID itself, so writing through it changes the SID. No check is made;
// the caller must pass a valid one.
BYTE* GetSidSubAuthorityCount(PSID sid) {
  return static_cast<BYTE*>(sid) + 1;
}

// Also points into the SID. The index must be below the sub-authority count, as nothing here tests
// it.
DWORD* GetSidSubAuthority(PSID sid, DWORD index) {
  return reinterpret_cast<DWORD*>(static_cast<BYTE*>(sid) + 8 + size_t{4} * index);
}

// The domain argument is ignored, because none of the SIDs offered here depends on a domain. Types
// outside the switch leave text null and end as an invalid parameter. The size is in bytes and is
// updated both on success and when the buffer is missing or too small.
BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID, PSID sid, DWORD* size) {
  const char* text = nullptr;
  switch (type) {
    case WinNullSid:
      text = "S-1-0-0";
      break;
    case WinWorldSid:
      text = "S-1-1-0";
      break;
    case WinInteractiveSid:
      text = "S-1-5-4";
      break;
    case WinServiceSid:
      text = "S-1-5-6";
      break;
    case WinLocalSystemSid:
      text = "S-1-5-18";
      break;
    case WinBuiltinAdministratorsSid:
      text = "S-1-5-32-544";
      break;
    case WinBuiltinUsersSid:
      text = "S-1-5-32-545";
      break;
  }
  std::vector<BYTE> bytes;
  if (!text || !size || !win::ParseSidString(text, &bytes)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!sid || *size < bytes.size()) {
    *size = static_cast<DWORD>(bytes.size());
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(sid, bytes.data(), bytes.size());
  *size = static_cast<DWORD>(bytes.size());
  return TRUE;
}

BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text) {
  if (!IsValidSid(sid) || !text) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  std::u16string wide = win::Utf8ToUtf16(win::SidToString(sid));
  // The string belongs to the caller and comes from LocalAlloc, so it must go back through
  // LocalFree and not through FreeSid, which uses the C heap.
  auto* out = static_cast<char16_t*>(LocalAlloc(LMEM_FIXED, (wide.size() + 1) * sizeof(char16_t)));
  if (!out) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  *text = out;
  return TRUE;
}

BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid) {
  std::vector<BYTE> bytes;
  if (!text || !sid || !win::ParseSidString(win::Utf16ToUtf8(text), &bytes)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  // Allocated with LocalAlloc, unlike the result of AllocateAndInitializeSid, so LocalFree is the
  // matching release.
  void* out = LocalAlloc(LMEM_FIXED, bytes.size());
  if (!out) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::memcpy(out, bytes.data(), bytes.size());
  *sid = out;
  return TRUE;
}

// Tries the well-known table first and then the accounts of this machine. A SID with this
// machine's prefix and a mappable RID gets a name even without a passwd entry, since
// AccountNameOfUid makes one up. The system name argument is ignored.
BOOL LookupAccountSidW(LPCWSTR,
                       PSID sid,
                       LPWSTR name,
                       DWORD* name_size,
                       LPWSTR domain,
                       DWORD* domain_size,
                       SID_NAME_USE* use) {
  if (!IsValidSid(sid) || !name_size || !domain_size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string text = win::SidToString(sid);
  std::string account_name, domain_name;
  SID_NAME_USE kind = SidTypeUser;
  bool found = false;
  for (const win::WellKnown& known : win::kWellKnown) {
    if (text == known.sid) {
      account_name = known.name;
      domain_name = known.domain;
      kind = known.use;
      found = true;
    }
  }
  if (!found) {
    std::optional<uid_t> uid = win::UidForSidString(text);
    if (!uid) {
      SetLastError(ERROR_NONE_MAPPED);
      return FALSE;
    }
    account_name = win::AccountNameOfUid(*uid);
    domain_name = win::ComputerName();
  }
  std::u16string wide_name = win::Utf8ToUtf16(account_name);
  std::u16string wide_domain = win::Utf8ToUtf16(domain_name);
  // Both buffers are checked before either is written, so a failure reports both required sizes at
  // once and the two CopyOut calls below cannot fail.
  if (!name || !domain || *name_size < wide_name.size() + 1 ||
      *domain_size < wide_domain.size() + 1) {
    *name_size = static_cast<DWORD>(wide_name.size() + 1);
    *domain_size = static_cast<DWORD>(wide_domain.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  win::CopyOut(wide_name, name, name_size);
  win::CopyOut(wide_domain, domain, domain_size);
  if (use)
    *use = kind;
  return TRUE;
}

// Resolves "name" or "COMPUTER\name" to a SID. The part before the backslash is compared without
// regard to case and has to be this computer; any other domain gives ERROR_NONE_MAPPED.
BOOL LookupAccountNameW(LPCWSTR,
                        LPCWSTR account,
                        PSID sid,
                        DWORD* sid_size,
                        LPWSTR domain,
                        DWORD* domain_size,
                        SID_NAME_USE* use) {
  if (!account || !sid_size || !domain_size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string name = win::Utf16ToUtf8(account);
  std::string computer = win::ComputerName();
  if (size_t slash = name.find('\\'); slash != std::string::npos) {
    if (!win::EqualsIgnoreCase(name.substr(0, slash), computer)) {
      SetLastError(ERROR_NONE_MAPPED);
      return FALSE;
    }
    name = name.substr(slash + 1);
  }
  std::optional<uid_t> uid = win::UidOfAccountName(name);
  if (!uid) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  std::vector<BYTE> bytes;
  // The text was built by SidStringForUid, so it parses. It has five sub-authorities (21, three
  // machine fields and the RID), which makes 8 + 4 * 5 = 28 bytes.
  win::ParseSidString(win::SidStringForUid(*uid), &bytes);
  std::u16string wide_domain = win::Utf8ToUtf16(computer);
  if (!sid || !domain || *sid_size < bytes.size() || *domain_size < wide_domain.size() + 1) {
    *sid_size = static_cast<DWORD>(bytes.size());
    *domain_size = static_cast<DWORD>(wide_domain.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(sid, bytes.data(), bytes.size());
  *sid_size = static_cast<DWORD>(bytes.size());
  win::CopyOut(wide_domain, domain, domain_size);
  if (use)
    *use = SidTypeUser;
  return TRUE;
}

BOOL GetUserNameW(LPWSTR buffer, DWORD* size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // GetUserName counts the terminator in the size it returns.
  std::u16string name = win::Utf8ToUtf16(win::CurrentIdentity().user);
  if (!win::CopyOut(name, buffer, size))
    return FALSE;
  *size += 1;
  return TRUE;
}

BOOL GetComputerNameW(LPWSTR buffer, DWORD* size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!win::CopyOut(win::Utf8ToUtf16(win::ComputerName()), buffer, size)) {
    // Replaces the error code set by CopyOut with the one GetComputerName is documented to give.
    // The required size is already stored.
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  return TRUE;
}

HANDLE GetCurrentProcessToken() {
  return win::kCurrentProcessToken;
}

// Builds a new token from a snapshot of the process; later changes in that process do not reach
// it. The uid is settled first, because the access check depends on it.
BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
  if (!token) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::optional<pid_t> pid = win::ProcessHandlePid(process);
  if (!pid)
    return FALSE;
  // The calling process asks the system directly; any other is looked up in /proc, where nullopt
  // usually means that it has already gone.
  std::optional<uid_t> uid = *pid == getpid() ? geteuid() : win::ProcessUid(*pid);
  if (!uid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Another user's process token is open to root only.
  if (*uid != geteuid() && geteuid() != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  Identity identity;
  if (*pid != getpid()) {
    identity = win::AccountIdentity(*uid);
    DWORD session = win::kNoSession;
    // This prefers the session recorded when the process was started, so it can differ from the
    // one ProcessSession derives. The latter is read only because it comes along with the flag.
    ProcessIdToSessionId(static_cast<DWORD>(*pid), &session);
    // The process's own flag decides, as its own token says: a service's child in session 0
    // is not interactive.
    DWORD environ_session = win::kNoSession;
    bool interactive = false;
    win::ProcessSession(*pid, &environ_session, &interactive);
    identity.session = session;
    // The flag may rest on the other session value, so it is combined with the session actually
    // stored: a token without a session is never marked interactive.
    identity.interactive = interactive && session != win::kNoSession;
  } else {
    identity = win::IdentityForUid(*uid);
  }
  *token = win::InsertHandle(std::make_shared<win::Token>(identity), access);
  return *token != nullptr;
}

// Only the calling thread can be asked about. The new handle refers to the same Token the thread
// uses, not to a copy, so a session set through it changes the thread's identity too.
BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL, PHANDLE token) {
  if (!token || thread != win::kCurrentThread) {
    SetLastError(thread != win::kCurrentThread ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!win::t_thread_token) {
    SetLastError(ERROR_NO_TOKEN);
    return FALSE;
  }
  *token = win::InsertHandle(win::t_thread_token, access);
  return *token != nullptr;
}

BOOL GetTokenInformation(HANDLE token,
                         TOKEN_INFORMATION_CLASS cls,
                         LPVOID info,
                         DWORD size,
                         DWORD* needed) {
  std::shared_ptr<win::Token> object = win::LookupToken(token);
  if (!object)
    return FALSE;
  if (!needed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Work on one copy, so that the reported values agree even if another thread sets the session
  // meanwhile.
  Identity identity = object->Get();
  std::vector<BYTE> out;
  auto append_sid_block = [&](const std::vector<std::string>& sids, bool groups) {
    // Header (TOKEN_USER or TOKEN_GROUPS), then the SIDs; pointers are fixed up after copying.
    size_t header =
        groups ? sizeof(DWORD) * 2 + sizeof(SID_AND_ATTRIBUTES) * sids.size() : sizeof(TOKEN_USER);
    // With two groups on a 64-bit build the header is 8 + 2 * 16 = 40 bytes. Everyone then starts
    // at offset 40 and takes 12 bytes, so Users starts at 52.
    out.assign(header, 0);
    std::vector<size_t> offsets;
    for (const std::string& text : sids) {
      std::vector<BYTE> bytes;
      win::ParseSidString(text, &bytes);
      // Offsets are kept instead of addresses because the vector may move as it grows, and its
      // content is copied to the caller's buffer in the end.
      offsets.push_back(out.size());
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return offsets;
  };
  std::vector<size_t> offsets;
  std::vector<std::string> groups;
  switch (cls) {
    case TokenUser:
    // Owner and user are the same SID here. They share one layout because the SID pointer is the
    // first field of both structures.
    case TokenOwner:
      offsets = append_sid_block({identity.sid}, false);
      break;
    case TokenGroups:
      groups = win::GroupSids(identity);
      offsets = append_sid_block(groups, true);
      break;
    case TokenSessionId:
      out.resize(sizeof(DWORD));
      std::memcpy(out.data(), &identity.session, sizeof(DWORD));
      break;
    case TokenType: {
      DWORD type = TokenPrimary;
      out.resize(sizeof(DWORD));
      std::memcpy(out.data(), &type, sizeof(DWORD));
      break;
    }
    default:
      // No integrity levels and no logon origins here: callers fall back as documented.
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  *needed = static_cast<DWORD>(out.size());
  // The needed size is already set at this point, so a call with a null buffer serves as the usual
  // size query.
  if (!info || size < out.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  BYTE* base = static_cast<BYTE*>(info);
  std::memcpy(base, out.data(), out.size());
  if (cls == TokenUser || cls == TokenOwner) {
    auto* user = reinterpret_cast<TOKEN_USER*>(base);
    // The pointers lead into the caller's own buffer, so they hold only while that buffer stays
    // where it is; a byte copy elsewhere would still point back to the original.
    user->User.Sid = base + offsets[0];
    user->User.Attributes = 0;
  } else if (cls == TokenGroups) {
    auto* list = reinterpret_cast<TOKEN_GROUPS*>(base);
    list->GroupCount = static_cast<DWORD>(offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i) {
      list->Groups[i].Sid = base + offsets[i];
      list->Groups[i].Attributes = SE_GROUP_ENABLED;
    }
  }
  return TRUE;
}

// The session is the only thing that can be set, and only by root. The change shows through every
// handle that shares this Token.
BOOL SetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS cls, LPVOID info, DWORD size) {
  std::shared_ptr<win::Token> object = win::LookupToken(token);
  if (!object)
    return FALSE;
  if (cls != TokenSessionId || !info || size < sizeof(DWORD)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (geteuid() != 0) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
  }
  DWORD session;
  std::memcpy(&session, info, sizeof session);
  object->SetSession(session);
  return TRUE;
}

// The copy is independent: setting the session on one token leaves the other alone. Security
// attributes, impersonation level and token type are ignored.
BOOL DuplicateTokenEx(HANDLE token,
                      DWORD access,
                      LPSECURITY_ATTRIBUTES,
                      SECURITY_IMPERSONATION_LEVEL,
                      TOKEN_TYPE,
                      PHANDLE out) {
  std::shared_ptr<win::Token> object = win::LookupToken(token);
  if (!object)
    return FALSE;
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *out = win::InsertHandle(std::make_shared<win::Token>(object->Get()),
                           access == 0 || access == MAXIMUM_ALLOWED ? TOKEN_ALL_ACCESS : access);
  return *out != nullptr;
}

BOOL DuplicateToken(HANDLE token, SECURITY_IMPERSONATION_LEVEL level, PHANDLE out) {
  return DuplicateTokenEx(token, TOKEN_ALL_ACCESS, nullptr, level, TokenImpersonation, out);
}

BOOL IsTokenRestricted(HANDLE) {
  // FALSE is both the answer and the failure signal, so the last error is cleared to mark it as
  // the answer.
  SetLastError(ERROR_SUCCESS);
  return FALSE;
}

// A null token means the caller's current identity, with impersonation taken into account.
// Membership covers the user SID as well as the groups.
BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* is_member) {
  if (!IsValidSid(sid) || !is_member) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Identity identity;
  if (token) {
    std::shared_ptr<win::Token> object = win::LookupToken(token);
    if (!object)
      return FALSE;
    identity = object->Get();
  } else {
    identity = win::CurrentIdentity();
  }
  std::string text = win::SidToString(sid);
  *is_member = win::EqualsIgnoreCase(text, identity.sid);
  for (const std::string& group : win::GroupSids(identity))
    *is_member = *is_member || text == group;
  return TRUE;
}

// Gives the thread a token of its own holding the process's identity, replacing any impersonation
// in force. OpenThreadToken then succeeds instead of reporting ERROR_NO_TOKEN.
BOOL ImpersonateSelf(SECURITY_IMPERSONATION_LEVEL) {
  win::t_thread_token = std::make_shared<win::Token>(win::IdentityForUid(geteuid()));
  return TRUE;
}

BOOL ImpersonateLoggedOnUser(HANDLE token) {
  std::shared_ptr<win::Token> object = win::LookupToken(token);
  if (!object)
    return FALSE;
  // The thread gets its own copy, so later changes through the handle do not affect it. Only the
  // identity reported by this code changes; the effective uid of the process stays the same.
  win::t_thread_token = std::make_shared<win::Token>(object->Get());
  return TRUE;
}

// A null thread pointer means the calling thread, and a null token ends impersonation, as
// RevertToSelf does.
BOOL SetThreadToken(PHANDLE thread, HANDLE token) {
  if (thread && *thread != win::kCurrentThread) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!token) {
    win::t_thread_token.reset();
    return TRUE;
  }
  return ImpersonateLoggedOnUser(token);
}

BOOL RevertToSelf() {
  win::t_thread_token.reset();
  return TRUE;
}

// The order matters: own process, then recorded children, then /proc. Within /proc the process's
// environment goes before its login session, matching CurrentSessionId.
BOOL ProcessIdToSessionId(DWORD pid, DWORD* session) {
  if (!session) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (static_cast<pid_t>(pid) == getpid()) {
    *session = win::CurrentSessionId();
    return TRUE;
  }
  // A process we started answers from its record, also after it ended.
  if (std::optional<DWORD> started = win::StartedProcessSession(static_cast<pid_t>(pid))) {
    *session = *started;
    return TRUE;
  }
  std::string dir = "/proc/" + std::to_string(pid);
  // A pid that does not exist must fail here; otherwise the fallbacks below would report it as a
  // process without a session.
  if (pid == 0 || access(dir.c_str(), F_OK) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (std::optional<DWORD> value = win::SessionFromEnviron(static_cast<pid_t>(pid))) {
    *session = *value;
    return TRUE;
  }
  *session = win::LoginSession(dir).value_or(win::kNoSession);
  return TRUE;
}

DWORD WTSGetActiveConsoleSessionId() {
  return win::CurrentSessionId();
}

BOOL LogonUserW(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, DWORD, PHANDLE token) {
  // The handle is cleared even though the call fails, so a caller that closes or tests it
  // afterwards does not meet an uninitialised value.
  if (token)
    *token = nullptr;
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

LONG LsaAddAccountRights(HANDLE, PSID, void*, ULONG) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return static_cast<LONG>(0xC00000BB);  // STATUS_NOT_SUPPORTED
}

// This family of calls returns its error code directly, so the last error is left alone.
DWORD NetLocalGroupAddMembers(LPCWSTR, LPCWSTR, DWORD, BYTE*, DWORD) {
  return ERROR_NOT_SUPPORTED;
}
