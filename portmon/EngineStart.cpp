#include "portmon/EngineStart.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "driver/shared/DynArray.h"
#include "driver/shared/FileNames.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Wait.h"
#include "platform/rpc/Runtime.h"
#include "platform/security/Security.h"
#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Memory.h"
#include "portmon/Caller.h"
#include "portmon/EngineNames.h"
#include "portmon/ListenerSlot.h"
#include "portmon/MonitorState.h"
#include "portmon/Rendezvous.h"
#include "portmon/StartingEngines.h"

namespace {

// The first guess at how many processes the machine runs; the list grows past it.
constexpr size_t kFirstProcessGuess = 512;
constexpr DWORD kEngineReadyMs = 10000;
// The desktop host only creates two objects; if it has not signalled by then it never will,
// and the engine starts on the default desktop instead.
constexpr DWORD kDesktopReadyMs = 30000;
constexpr char16_t kDesktopEvent[] = u"TSL::SetupDesktop::E";
constexpr char16_t kHiddenDesktop[] = u"TSL\\TSL";
constexpr DWORD kTokenRights =
    TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY;

std::mutex g_profile_lock;
BlobMap* g_profiles = nullptr;

bool IsInteractiveToken(HANDLE token) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(sid);
  BOOL member = FALSE;
  return CreateWellKnownSid(WinInteractiveSid, nullptr, sid, &size) &&
         CheckTokenMembership(token, sid, &member) && member;
}

std::u16string Lower(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c + 32);
  return text;
}

// The SID string of an account name; "DOMAIN\user" or, failing that, this computer's
// account of the part after the last backslash.
std::optional<std::string> AccountSid(const std::u16string& user) {
  auto lookup = [](const std::u16string& name) -> std::optional<std::string> {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof(sid), domain_size = 64;
    char16_t domain[64];
    SID_NAME_USE use;
    if (!LookupAccountNameW(nullptr, name.c_str(), sid, &sid_size, domain, &domain_size, &use) ||
        (use != SidTypeUser && use != SidTypeWellKnownGroup))
      return std::nullopt;
    return win::SidToString(sid);
  };
  if (auto sid = lookup(user))
    return sid;
  size_t slash = user.rfind(u'\\');
  std::u16string local = win::Utf8ToUtf16(win::ComputerName()) + u"\\" +
                         (slash == std::u16string::npos ? user : user.substr(slash + 1));
  return lookup(local);
}

// A block of UTF-16 "name=value" entries with an extra entry set (replacing one of that name).
std::vector<char16_t> WithEntry(const char16_t* block,
                                const std::u16string& name,
                                const std::u16string& value) {
  std::vector<char16_t> out;
  for (const char16_t* p = block; p && *p; p += std::char_traits<char16_t>::length(p) + 1) {
    std::u16string_view entry(p);
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
        entry[name.size()] == u'=')
      continue;
    out.insert(out.end(), entry.begin(), entry.end());
    out.push_back(u'\0');
  }
  std::u16string entry = name + u"=" + value;
  out.insert(out.end(), entry.begin(), entry.end());
  out.push_back(u'\0');
  out.push_back(u'\0');
  return out;
}

// The ready event of a user's instance: owned by the user, open to the user and the spooler.
// An event of that name that someone else created is refused, so nobody can pre-create
// another user's event and serve its endpoint.
HANDLE CreateReadyEvent(const win::Identity& user, const std::u16string& name) {
  PSID owner = nullptr, spooler = nullptr;
  std::u16string owner_text = win::Utf8ToUtf16(user.sid);
  std::optional<win::Identity> self = win::TokenIdentity(GetCurrentProcessToken());
  std::u16string spooler_text = win::Utf8ToUtf16(self ? self->sid : user.sid);
  HANDLE event = nullptr;
  if (ConvertStringSidToSidW(owner_text.c_str(), &owner) &&
      ConvertStringSidToSidW(spooler_text.c_str(), &spooler)) {
    alignas(8)
        BYTE acl_bytes[sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)];
    auto* acl = reinterpret_cast<PACL>(acl_bytes);
    alignas(8) BYTE sd[SECURITY_DESCRIPTOR_MIN_LENGTH];
    if (InitializeAcl(acl, sizeof(acl_bytes), ACL_REVISION) &&
        AddAccessAllowedAce(acl, ACL_REVISION, EVENT_ALL_ACCESS, owner) &&
        AddAccessAllowedAce(acl, ACL_REVISION, EVENT_ALL_ACCESS, spooler) &&
        InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorOwner(sd, owner, FALSE) &&
        SetSecurityDescriptorDacl(sd, TRUE, acl, FALSE)) {
      SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), sd, FALSE};
      event = CreateEventW(&attributes, TRUE, FALSE, name.c_str());
    }
  }
  DWORD error = GetLastError();
  if (owner)
    LocalFree(owner);
  if (spooler)
    LocalFree(spooler);
  SetLastError(error);
  return event;
}

// Starts tslcore for the token with the two instance names as its arguments; *process receives
// its handle (null when nothing was started).
bool SpawnEngine(HANDLE token,
                 bool interactive,
                 const std::u16string& event_name,
                 const std::u16string& endpoint,
                 HANDLE* process) {
  *process = nullptr;
  std::u16string folder = EngineFolder();
  if (folder.empty())
    return true;  // no driver directory: nothing is started and the wait decides
  std::u16string program = folder + kEngineProgram;
  // The program is named on its own and quoted in the command line: the arguments are a
  // vector, and no prefix of the path is ever run.
  std::u16string command = u"\"" + program + u"\" " + event_name + u" " + endpoint;
  std::u16string desktop;
  if (!interactive && StartDesktopHelper())
    desktop = kHiddenDesktop;
  LoadProfileForToken(token);
  LPVOID base = nullptr;
  if (!CreateEnvironmentBlock(&base, token, FALSE))
    return false;
  std::vector<char16_t> environment = WithEntry(static_cast<const char16_t*>(base), u"TSL_ROOT",
                                                win::Utf8ToUtf16(win::MachineRoot()));
  DestroyEnvironmentBlock(base);
  if (!interactive)
    environment = WithEntry(environment.data(), u"TSL_INTERACTIVE", u"0");
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = 5;  // SW_SHOW
  startup.lpDesktop = desktop.empty() ? nullptr : desktop.data();
  PROCESS_INFORMATION info{};
  // The engine outlives this request: it takes none of the spooler's streams.
  if (!CreateProcessAsUserW(token, program.c_str(), command.data(), nullptr, nullptr, FALSE,
                            CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                            nullptr, &startup, &info))
    return false;
  *process = info.hProcess;
  if (info.hThread)
    CloseHandle(info.hThread);
  return true;
}

// Every process of the machine. The list cannot say how long it would be, so a full buffer
// is asked again twice as large: the newest processes, the engine among them, come last.
std::optional<std::vector<DWORD>> AllProcessIds() {
  std::vector<DWORD> pids(kFirstProcessGuess);
  for (;;) {
    DWORD bytes = 0;
    if (!EnumProcesses(pids.data(), static_cast<DWORD>(pids.size() * sizeof(DWORD)), &bytes))
      return std::nullopt;
    if (bytes < pids.size() * sizeof(DWORD)) {
      pids.resize(bytes / sizeof(DWORD));
      return pids;
    }
    pids.resize(pids.size() * 2);
  }
}

}  // namespace

HANDLE MadeTokenOfAccount(const std::u16string& user, DWORD session) {
  std::optional<std::string> sid = AccountSid(user);
  std::optional<uid_t> uid = sid ? win::UidForSidString(*sid) : std::nullopt;
  // Only a process that may start programs as other accounts (the spooler, as root) makes
  // their tokens; everyone else starts only their own engine.
  if (!uid || (geteuid() != 0 && *uid != geteuid()))
    return nullptr;
  win::Identity identity = win::IdentityForUid(*uid);
  identity.session = session;
  identity.interactive = session != win::kNoSession;
  return win::CreateTokenForIdentity(identity);
}

HANDLE FindProcessTokenOfUser(const std::u16string& user, DWORD* session) {
  DWORD wanted = *session;
  *session = win::kNoSession;
  std::optional<std::string> sid = AccountSid(user);
  if (!sid)
    return nullptr;
  std::optional<std::vector<DWORD>> listed = AllProcessIds();
  if (!listed)
    return nullptr;
  const std::vector<DWORD>& pids = *listed;
  HANDLE kept = nullptr;
  int kept_rank = 0;
  std::u16string engine = Lower(std::u16string(kEngineProgram) + u".exe");
  for (size_t i = 0; i < pids.size() && kept_rank < 4; ++i) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pids[i]);
    if (!process)
      continue;
    HANDLE token = nullptr;
    // The token's user is compared first: most processes belong to someone else, and their
    // image names and sessions need not be read.
    if (OpenProcessToken(process, TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY, &token)) {
      std::optional<win::Identity> identity = win::TokenIdentity(token);
      char16_t name[260];
      DWORD process_session = 0;
      if (identity && identity->sid == *sid && GetModuleBaseNameW(process, nullptr, name, 260) &&
          ProcessIdToSessionId(pids[i], &process_session)) {
        int rank = 1 + (Lower(name) == engine ? 2 : 0) + (process_session == wanted ? 4 : 0);
        if (rank > kept_rank) {
          if (kept)
            CloseHandle(kept);
          kept = token;
          token = nullptr;
          kept_rank = rank;
          *session = process_session;
        }
      }
    }
    if (token)
      CloseHandle(token);
    CloseHandle(process);
  }
  return kept;
}

long FindUserToken(HANDLE token,
                   const char16_t* user,
                   DWORD session,
                   char16_t* endpoint,
                   uint32_t length) {
  std::u16string name;
  if (!user) {
    if (!token)
      return 0;
    std::optional<win::Identity> identity = win::TokenIdentity(token);
    if (!identity)
      return 0;
    name = win::Utf8ToUtf16(identity->account);
  } else {
    name = user;
  }
  HANDLE found = nullptr;
  // A given token is used as it is: its origin cannot be read here.
  if (!token) {
    const DWORD wanted = session;
    found = FindProcessTokenOfUser(name, &session);
    // A job outlives its client: with no process of the account left in the job's session,
    // the spooler makes the account's token itself and starts its engine there.
    if (!found || session != wanted) {
      if (HANDLE made = MadeTokenOfAccount(name, wanted)) {
        if (found)
          CloseHandle(found);
        found = made;
        session = wanted;
      }
    }
    if (!found) {
      // A listener engine of that user hands over its own token; it counts only when it is
      // that user's.
      found = RequestTokenThroughSlot(name);
      std::optional<win::Identity> identity =
          found ? win::TokenIdentity(found) : std::optional<win::Identity>();
      if (found && (!identity || !SameName(win::Utf8ToUtf16(identity->account), name))) {
        CloseHandle(found);
        found = nullptr;
      }
    }
    if (!found)
      return 0;
  }
  HANDLE use = found ? found : token;
  HANDLE primary = nullptr;
  if (!DuplicateTokenEx(use, kTokenRights, nullptr, SecurityImpersonation, TokenPrimary,
                        &primary)) {
    if (found)
      CloseHandle(found);
    return 0;
  }
  long result = StartEngineForToken(primary, endpoint, length) ? 1 : 0;
  CloseHandle(primary);
  if (found)
    CloseHandle(found);
  return result;
}

BOOL StartEngineForToken(HANDLE token, char16_t* endpoint, uint32_t length) {
  std::optional<win::Identity> identity = win::TokenIdentity(token);
  if (!identity)
    return FALSE;
  bool interactive = IsInteractiveToken(token);
  DWORD session = interactive ? identity->session : win::kNoSession;
  std::u16string user = win::Utf8ToUtf16(identity->account);
  std::u16string event_name = ReadyEventName(user, session);
  std::u16string endpoint_name = EngineEndpointName(user, session);
  if (endpoint && length) {
    size_t chars = std::min<size_t>(endpoint_name.size(), length - 1);
    std::memcpy(endpoint, endpoint_name.c_str(), chars * sizeof(char16_t));
    endpoint[chars] = u'\0';
  }
  // An engine started earlier that has ended lets its event go first, so that it is replaced;
  // one that is still starting keeps the event, and this request waits for it.
  ForgetSettledEngineStarts();
  HANDLE event = CreateReadyEvent(*identity, event_name);
  if (!event)
    return FALSE;
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    // The engine's endpoints are made its account's before it starts: a name another account
    // put under them is set aside, so that it cannot keep the engine from serving.
    std::string why;
    if ((geteuid() == 0 || identity->uid == geteuid()) &&
        !rpc::PrepareOwnedEndpoint(endpoint_name, identity->uid, &why)) {
      CloseHandle(event);
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    HANDLE process = nullptr;
    if (!SpawnEngine(token, interactive, event_name, endpoint_name, &process)) {
      CloseHandle(event);
      return FALSE;
    }
    if (process)
      RememberEngineStart(event_name, process, event);
  }
  BOOL ready = WaitForSingleObject(event, kEngineReadyMs) == WAIT_OBJECT_0;
  CloseHandle(event);
  if (ready)
    ForgetSettledEngineStarts();
  return ready;
}

BOOL StartDesktopHelper() {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, kDesktopEvent);
  if (!event)
    return FALSE;
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    std::u16string folder = EngineFolder();
    if (!HoldDesktopMutex() || folder.empty()) {
      CloseHandle(event);
      return FALSE;
    }
    std::u16string program = folder + kDesktopHostProgram;
    std::u16string command = u"\"" + program + u"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                        nullptr, nullptr, &startup, &info)) {
      CloseHandle(event);
      return FALSE;
    }
    CloseHandle(info.hProcess);
    if (info.hThread)
      CloseHandle(info.hThread);
  }
  BOOL ready = WaitForSingleObject(event, kDesktopReadyMs) == WAIT_OBJECT_0;
  CloseHandle(event);
  return ready;
}

BOOL LoadProfileForToken(HANDLE token) {
  std::optional<win::Identity> identity = win::TokenIdentity(token);
  if (!identity)
    return FALSE;
  const std::string& key = identity->sid;
  std::lock_guard<std::mutex> guard(g_profile_lock);
  if (!g_profiles)
    g_profiles = new BlobMap();
  if (g_profiles->Find(key.data(), key.size()))
    return TRUE;
  std::u16string user = win::Utf8ToUtf16(identity->user);
  PROFILEINFOW profile{};
  profile.dwSize = 56;
  profile.lpUserName = user.data();
  if (!LoadUserProfileW(token, &profile))
    return FALSE;
  // The handle is kept for the monitor's life; a null one still marks the profile loaded.
  void* value = profile.hProfile ? profile.hProfile : reinterpret_cast<void*>(1);
  return g_profiles->Set(key.data(), key.size(), value) ? TRUE : FALSE;
}

void FreeProfileCacheEntries() {
  std::lock_guard<std::mutex> guard(g_profile_lock);
  delete g_profiles;
  g_profiles = nullptr;
}
