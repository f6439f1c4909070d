/*
 * Implements the client side of the service control API over the supervisor's RPC interface. A
 * handle is a local object holding little more than a service name; most calls check it with
 * Resolve, marshal their arguments in the order Protocol.h gives for the procedure, and go through
 * CallSupervisor. That function starts the supervisor program when none answers and separates the
 * transport's result from the status that leads the reply. Finish then folds the two into a BOOL
 * and the thread's last error.
 */
#include "platform/scm/Services.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/rpc/Marshal.h"
#include "platform/rpc/Runtime.h"
#include "platform/scm/Protocol.h"
#include "platform/scm/WaitReadable.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Status.h"

// What a handle points to. It is allocated by the open and create calls and freed by
// CloseServiceHandle; the supervisor knows nothing of it, since requests carry the name.
struct SC_HANDLE__ {
  uint32_t magic;
  // True for a manager handle, whose name stays empty; false for a service handle.
  bool manager;
  std::u16string name;  // the service's
};

namespace scm {

// True when a server answers on the endpoint of this machine root.
bool EndpointAnswers(const std::u16string& endpoint) {
  RPC_WSTR text = nullptr;
  RPC_BINDING_HANDLE binding = nullptr;
  // Local copies, because the compose call takes pointers to non-const text.
  std::u16string protseq = u"ncalrpc", ep = endpoint;
  if (RpcStringBindingComposeW(nullptr, protseq.data(), nullptr, ep.data(), nullptr, &text) !=
      RPC_S_OK)
    return false;
  // The binding stays null if this fails, so the text can be freed first in either case and the
  // result checked afterwards.
  RpcBindingFromStringBindingW(text, &binding);
  RpcStringFreeW(&text);
  if (!binding)
    return false;
  RpcBindingSetOption(binding, RPC_C_OPT_MACHINE_SERVICE, TRUE);
  const bool ok = RpcMgmtIsServerListening(binding) == RPC_S_OK;
  RpcBindingFree(&binding);
  return ok;
}

// Finds the folder of the binary that contains this code by looking up the address of one of its
// functions. A path of /opt/x/lib.so gives /opt/x, and a bare lib.so gives the current folder.
std::string ProgramFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&OpenSCManagerW), &info) || !info.dli_fname)
    return {};
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace scm

namespace {

constexpr uint32_t kMagic = 0x53434D48;  // "SCMH"
// The longest a single StartSupervisor call waits for the ready line; CallSupervisor may make two
// such calls.
constexpr int kStartTimeoutMs = 20000;
const RPC_CLIENT_INTERFACE kClient = {scm::kInterfaceId, 1, 0, nullptr, 0};

// Returns the handle itself, or null with the last error set. The manager flag keeps a service
// handle from passing where a manager is needed, and the reverse.
SC_HANDLE Resolve(SC_HANDLE handle, bool manager) {
  if (!handle || handle->magic != kMagic || handle->manager != manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return handle;
}

// Runs the supervisor program detached (its own session, not our child) and waits until it
// writes its ready line, ends, or the time is up.
void StartSupervisor() {
  // Built before the fork, because building a string allocates memory, which the child of a
  // threaded process must not do.
  const std::string program = scm::ProgramFolder() + "/services";
  int fds[2];
  // Close-on-exec keeps both ends out of programs that other threads may start meanwhile; only the
  // copy made as descriptor 3 below is meant to survive an exec.
  if (pipe2(fds, O_CLOEXEC) != 0)
    return;
  const pid_t first = fork();
  if (first < 0) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (first == 0) {
    // The new session cuts the tie to the caller's terminal. The second fork leaves a process that
    // does not lead that session, so it cannot gain a controlling terminal, and that is not our
    // child, so we never have to reap it.
    setsid();
    const pid_t second = fork();
    if (second != 0)
      _exit(second < 0 ? 1 : 0);
    // Only async-signal-safe calls from here on: the ready end becomes descriptor 3.
    if (fds[1] == 3)
      fcntl(3, F_SETFD, 0);
    else
      dup2(fds[1], 3);  // without close-on-exec
    // The ready end already sits at 3, so replacing 0 to 2 cannot lose it, even if the pipe was
    // given one of those numbers.
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    execl(program.c_str(), program.c_str(), "--ready-fd", "3", static_cast<char*>(nullptr));
    // Reached only when the exec fails. Leaving closes the pipe's write end, so the waiting caller
    // sees end of file at once instead of using up its time; _exit skips the exit handlers copied
    // from the parent.
    _exit(127);
  }
  // Our own copy of the write end must go, or the read below would never see end of file when the
  // supervisor ends early.
  close(fds[1]);
  // Reaps the intermediate child, which exits right after its fork, so this wait is short. A
  // signal may interrupt it, hence the retry.
  while (waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  // Ready, ended (another supervisor won the endpoint), or silent: the caller tries again.
  char buffer[32];
  // Only a failed read goes round again, within the same deadline. Received bytes and end of file
  // both end the wait, and which one it was is not passed on: the next call attempt shows whether
  // a supervisor serves.
  while (scm::WaitReadable(fds[0], deadline) && read(fds[0], buffer, sizeof(buffer)) < 0) {
  }
  close(fds[0]);
}

// Whether this process's account may run the supervisor: root, or the machine root's owner.
bool MayServeTheMachine() {
  if (geteuid() == 0)
    return true;
  struct stat st;
  const std::string root = win::MachineRoot();
  return !root.empty() && stat(root.c_str(), &st) == 0 && st.st_uid == geteuid();
}

// Gives a new binding that the caller must free, or null when it cannot be made.
RPC_BINDING_HANDLE Bind() {
  RPC_WSTR text = nullptr;
  RPC_BINDING_HANDLE binding = nullptr;
  std::u16string protseq = u"ncalrpc", ep = scm::kEndpoint;
  if (RpcStringBindingComposeW(nullptr, protseq.data(), nullptr, ep.data(), nullptr, &text) !=
      RPC_S_OK)
    return nullptr;
  RpcBindingFromStringBindingW(text, &binding);
  RpcStringFreeW(&text);
  // The supervisor is a machine service: a listener of another account is not it.
  if (binding)
    RpcBindingSetOption(binding, RPC_C_OPT_MACHINE_SERVICE, TRUE);
  return binding;
}

// Calls the supervisor, starting it first when none serves the machine root. On success the
// reply's leading status is taken off and returned in *status.
DWORD CallSupervisor(uint32_t opnum,
                     const rpc::Writer& in,
                     rpc::Reply* reply,
                     DWORD* status,
                     bool start = true) {
  // At most three calls with two starts between them: attempts 0 and 1 may start a supervisor, and
  // attempt 2 returns whatever it gets. Each attempt makes and frees its own binding.
  for (int attempt = 0;; ++attempt) {
    RPC_BINDING_HANDLE binding = Bind();
    if (!binding)
      return RPC_S_SERVER_UNAVAILABLE;
    const DWORD transport = rpc::Call(binding, &kClient, opnum, in, reply);
    RpcBindingFree(&binding);
    // RPC_S_OK says only that a reply came; whether the supervisor did the work is in *status.
    // With the four status bytes removed, callers read the procedure's own fields from the start
    // of the reply.
    if (transport == RPC_S_OK) {
      if (reply->bytes.size() < 4)
        return RPC_X_BAD_STUB_DATA;
      std::memcpy(status, reply->bytes.data(), 4);
      reply->bytes.erase(reply->bytes.begin(), reply->bytes.begin() + 4);
      return RPC_S_OK;
    }
    // A listener of another account under the supervisor's name (refused as not the machine's
    // service) is not the supervisor either: one started as root or as the root's owner takes
    // the name back.
    const bool absent = transport == RPC_S_SERVER_UNAVAILABLE ||
                        (transport == ERROR_ACCESS_DENIED && MayServeTheMachine());
    // Other transport errors go back unretried, since a supervisor may have received the request
    // and a repeat could carry it out twice.
    if (!absent || !start || attempt >= 2)
      return transport;
    StartSupervisor();
  }
}

// The call's result as a BOOL with the last error set.
BOOL Finish(DWORD transport, DWORD status) {
  // A transport error wins, because status then holds no answer. For example, RPC_S_OK with
  // ERROR_SERVICE_DOES_NOT_EXIST gives FALSE and that last error. Success sets the last error to
  // zero.
  const DWORD error = transport != RPC_S_OK ? transport : status;
  SetLastError(error);
  return error == ERROR_SUCCESS;
}

// Calls the supervisor and gives its result as a BOOL with the last error set.
BOOL CallAndFinish(uint32_t opnum, const rpc::Writer& in, rpc::Reply* reply) {
  DWORD status = 0;
  const DWORD transport = CallSupervisor(opnum, in, reply, &status);
  return Finish(transport, status);
}

// The list is the order of the fields in the reply, so it must change together with the
// supervisor's side. The reader's state is checked once, after the nine reads.
bool ReadStatus(rpc::Reader& r, SERVICE_STATUS_PROCESS* s) {
  for (DWORD* field : {&s->dwServiceType, &s->dwCurrentState, &s->dwControlsAccepted,
                       &s->dwWin32ExitCode, &s->dwServiceSpecificExitCode, &s->dwCheckPoint,
                       &s->dwWaitHint, &s->dwProcessId, &s->dwServiceFlags})
    r.U32(field);
  return r.ok();
}

// Expects a service handle that has been checked already. The output is meaningful only when this
// returns TRUE; a reply too short for the nine fields ends as RPC_X_BAD_STUB_DATA.
BOOL QueryProcess(SC_HANDLE service, SERVICE_STATUS_PROCESS* out) {
  rpc::Writer w;
  w.String(service->name);
  rpc::Reply reply;
  DWORD status = 0;
  const DWORD transport = CallSupervisor(scm::kQuery, w, &reply, &status);
  if (transport == RPC_S_OK && status == ERROR_SUCCESS) {
    rpc::Reader r = reply.MakeReader();
    if (!ReadStatus(r, out))
      return Finish(RPC_X_BAD_STUB_DATA, 0);
  }
  return Finish(transport, status);
}

// Drops the process id and the service flags, which SERVICE_STATUS has no room for.
void CopyStatus(const SERVICE_STATUS_PROCESS& from, SERVICE_STATUS* to) {
  *to = SERVICE_STATUS{from.dwServiceType,
                       from.dwCurrentState,
                       from.dwControlsAccepted,
                       from.dwWin32ExitCode,
                       from.dwServiceSpecificExitCode,
                       from.dwCheckPoint,
                       from.dwWaitHint};
}

// Whether a call asks for a load order group, a tag, dependencies, an account or a password: the
// service manager carries out none of them, so a call that asks is refused rather than ignored.
bool AsksUnsupported(LPCWSTR load_order_group,
                     LPDWORD tag_id,
                     LPCWSTR dependencies,
                     LPCWSTR account,
                     LPCWSTR password) {
  // An empty string asks for nothing, like null. A tag pointer is refused whatever it points to,
  // because passing one is itself the request for a tag.
  return (load_order_group && *load_order_group) || tag_id || (dependencies && *dependencies) ||
         (account && *account) || (password && *password);
}

}  // namespace

namespace scm {
bool ShutdownSupervisor() {
  rpc::Writer w;
  rpc::Reply reply;
  DWORD status = 0;
  // The false keeps CallSupervisor from starting a supervisor merely to shut it down. If none is
  // there, the goal is already met.
  const DWORD transport = CallSupervisor(kShutdown, w, &reply, &status, false);
  if (transport == RPC_S_SERVER_UNAVAILABLE)
    return true;
  if (!Finish(transport, status))
    return false;
  // The reply can arrive while the endpoint still answers, so success waits until it no longer
  // does. This makes up to 40000 / 50 = 800 probes, with 40 seconds of sleep in total plus the
  // time the probes take.
  for (int waited = 0; waited < 40000; waited += 50) {
    if (!EndpointAnswers(kEndpoint))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
  return false;
}
}  // namespace scm

// Only the local machine and the default database are served, so a non-empty name for either is
// refused. The requested access is ignored. The supervisor is not contacted here; the first call
// that needs it does that.
SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD) {
  if ((machine && *machine) || (database && *database)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return new SC_HANDLE__{kMagic, true, {}};
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD) {
  if (!Resolve(manager, true))
    return nullptr;
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SC_HANDLE service = new SC_HANDLE__{kMagic, false, name};
  SERVICE_STATUS_PROCESS status{};
  // The query proves that the service exists before the caller gets a handle. It may start the
  // supervisor as a side effect.
  if (!QueryProcess(service, &status)) {
    // Saved across the delete, which may change the last error, so that the caller sees why the
    // query failed.
    const DWORD error = GetLastError();
    delete service;
    SetLastError(error);
    return nullptr;
  }
  return service;
}

SC_HANDLE CreateServiceW(SC_HANDLE manager,
                         LPCWSTR name,
                         LPCWSTR display_name,
                         DWORD,
                         DWORD service_type,
                         DWORD start_type,
                         DWORD error_control,
                         LPCWSTR binary_path,
                         LPCWSTR load_order_group,
                         LPDWORD tag_id,
                         LPCWSTR dependencies,
                         LPCWSTR account,
                         LPCWSTR password) {
  if (!Resolve(manager, true))
    return nullptr;
  if (!name || !binary_path ||
      AsksUnsupported(load_order_group, tag_id, dependencies, account, password)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The supervisor reads these by position, so the order must stay that of kCreate: the display
  // name comes second here, but last in kChange. The display name may be null.
  rpc::Writer w;
  w.String(name);
  w.String(display_name);
  w.U32(service_type);
  w.U32(start_type);
  w.U32(error_control);
  w.String(binary_path);
  rpc::Reply reply;
  if (!CallAndFinish(scm::kCreate, w, &reply))
    return nullptr;
  // No query is needed as in OpenServiceW, since the supervisor has just reported the service
  // created.
  return new SC_HANDLE__{kMagic, false, name};
}

// Removes the service, not the handle, which the caller must still close.
BOOL DeleteService(SC_HANDLE service) {
  if (!Resolve(service, false))
    return FALSE;
  rpc::Writer w;
  w.String(service->name);
  rpc::Reply reply;
  return CallAndFinish(scm::kDelete, w, &reply);
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  if (!Resolve(service, false))
    return FALSE;
  if (!status) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Filled on the side first, so the caller's structure stays untouched when the query fails.
  SERVICE_STATUS_PROCESS full{};
  if (!QueryProcess(service, &full))
    return FALSE;
  CopyStatus(full, status);
  return TRUE;
}

BOOL QueryServiceStatusEx(SC_HANDLE service,
                          SC_STATUS_TYPE level,
                          BYTE* buffer,
                          DWORD size,
                          LPDWORD needed) {
  if (!Resolve(service, false))
    return FALSE;
  if (level != SC_STATUS_PROCESS_INFO || !needed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *needed = sizeof(SERVICE_STATUS_PROCESS);
  // The needed size is stored before this test, so a caller can pass a null buffer to learn it. A
  // buffer that is too small is refused without a call to the supervisor.
  if (!buffer || size < sizeof(SERVICE_STATUS_PROCESS)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  SERVICE_STATUS_PROCESS full{};
  if (!QueryProcess(service, &full))
    return FALSE;
  // Copied bytewise because the caller's BYTE buffer need not be aligned for the structure.
  std::memcpy(buffer, &full, sizeof(full));
  return TRUE;
}

BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv) {
  if (!Resolve(service, false))
    return FALSE;
  // A null argv is fine as long as argc is 0.
  if (argc && !argv) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  rpc::Writer w;
  w.String(service->name);
  // The count goes ahead of the strings, and a null entry is sent as an empty string, so the
  // number of strings always matches it.
  w.Count(argc);
  for (DWORD i = 0; i < argc; ++i)
    w.String(argv[i] ? argv[i] : u"");
  rpc::Reply reply;
  return CallAndFinish(scm::kStart, w, &reply);
}

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  if (!Resolve(service, false))
    return FALSE;
  rpc::Writer w;
  w.String(service->name);
  w.U32(control);
  rpc::Reply reply;
  DWORD result = 0;
  const DWORD transport = CallSupervisor(scm::kControl, w, &reply, &result);
  // The reply is also read when the control was refused, so the caller can learn the current state
  // along with the error. Only an unknown service is left out, having no state to give. If the
  // fields cannot be read, *status stays as it was and the result is unaffected.
  if (transport == RPC_S_OK && result != ERROR_SERVICE_DOES_NOT_EXIST && status) {
    SERVICE_STATUS_PROCESS full{};
    rpc::Reader r = reply.MakeReader();
    if (ReadStatus(r, &full))
      CopyStatus(full, status);
  }
  return Finish(transport, result);
}

BOOL ChangeServiceConfigW(SC_HANDLE service,
                          DWORD service_type,
                          DWORD start_type,
                          DWORD error_control,
                          LPCWSTR binary_path,
                          LPCWSTR load_order_group,
                          LPDWORD tag_id,
                          LPCWSTR dependencies,
                          LPCWSTR account,
                          LPCWSTR password,
                          LPCWSTR display_name) {
  if (!Resolve(service, false))
    return FALSE;
  if (AsksUnsupported(load_order_group, tag_id, dependencies, account, password)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  rpc::Writer w;
  w.String(service->name);
  w.U32(service_type);
  w.U32(start_type);
  w.U32(error_control);
  // The image path and the display name are optional in kChange, so null may be passed for either.
  w.String(binary_path);
  w.String(display_name);
  rpc::Reply reply;
  return CallAndFinish(scm::kChange, w, &reply);
}

BOOL QueryServiceConfigW(SC_HANDLE service,
                         QUERY_SERVICE_CONFIGW* config,
                         DWORD size,
                         LPDWORD needed) {
  if (!Resolve(service, false))
    return FALSE;
  if (!needed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  rpc::Writer w;
  w.String(service->name);
  rpc::Reply reply;
  DWORD status = 0;
  // Asked before the buffer is looked at, because the needed size depends on the lengths of the
  // strings in the reply.
  const DWORD transport = CallSupervisor(scm::kConfig, w, &reply, &status);
  if (!Finish(transport, status))
    return FALSE;
  rpc::Reader r = reply.MakeReader();
  uint32_t type = 0, start = 0, error_control = 0;
  std::u16string path, display;
  bool has = false;
  r.U32(&type);
  r.U32(&start);
  r.U32(&error_control);
  r.String(&path, &has);
  r.String(&display, &has);
  if (r.Finish() != RPC_S_OK)
    return Finish(RPC_X_BAD_STUB_DATA, 0);
  // The strings follow the structure in the caller's buffer; the empty ones share a terminator.
  const size_t strings = (path.size() + 1 + display.size() + 1 + 1) * sizeof(char16_t);
  *needed = static_cast<DWORD>(sizeof(QUERY_SERVICE_CONFIGW) + strings);
  // With a path of 10 characters and a display name of 4, the strings need (10 + 1 + 4 + 1 + 1) *
  // 2 = 34 bytes beyond the structure. The caller finds the total in *needed even when this
  // refuses.
  if (!config || size < *needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // The string pointers handed out lead into the caller's own buffer, so they last as long as it
  // does and are not freed separately.
  auto* text = reinterpret_cast<char16_t*>(config + 1);
  // Copies one string with its terminator, moves text past it and returns where the copy starts.
  // It does no bounds check, so the strings put here must match those counted in the size above.
  auto put = [&text](const std::u16string& s) {
    char16_t* start_of = text;
    std::memcpy(text, s.c_str(), (s.size() + 1) * sizeof(char16_t));
    text += s.size() + 1;
    return start_of;
  };
  *config = QUERY_SERVICE_CONFIGW{};
  config->dwServiceType = type;
  config->dwStartType = start;
  config->dwErrorControl = error_control;
  config->lpBinaryPathName = put(path);
  config->lpDisplayName = put(display);
  // One call writes one terminator, which the three pointers share; it is the last + 1 in the
  // size. A separate put for each would overrun the computed size.
  config->lpLoadOrderGroup = config->lpDependencies = config->lpServiceStartName = put(u"");
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Accepts both kinds of handle, so it checks the magic itself instead of calling Resolve. This is
// purely local: the service keeps its state.
BOOL CloseServiceHandle(SC_HANDLE handle) {
  if (!handle || handle->magic != kMagic) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  handle->magic = 0;
  delete handle;
  return TRUE;
}
