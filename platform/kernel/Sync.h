// Events, mutexes and semaphores, in-process and named. Named objects live in the machine
// root's run folder and are shared between processes: "Global\" names are machine-wide, other
// names belong to the caller's session. A named object is private to its owner (mode 0600): a
// null DACL means owner only, root may name another owner in the descriptor, and an object
// that another account owns is refused with ERROR_ACCESS_DENIED (root may open it). An object
// dies with its last holder, even one killed by SIGKILL.
#pragma once

#include "platform/security/Security.h"
#include "platform/win/Types.h"

inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;
inline constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;
inline constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002;
inline constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x001F0003;
inline constexpr DWORD CREATE_EVENT_MANUAL_RESET = 0x1;
inline constexpr DWORD CREATE_EVENT_INITIAL_SET = 0x2;
inline constexpr DWORD CREATE_MUTEX_INITIAL_OWNER = 0x1;

// With a name, an existing object is opened and ERROR_ALREADY_EXISTS set; otherwise the last
// error is ERROR_SUCCESS.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes,
                    BOOL manual_reset,
                    BOOL initial_state,
                    LPCWSTR name);
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes,
                    BOOL manual_reset,
                    BOOL initial_state,
                    LPCSTR name);
HANDLE CreateEventExW(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name, DWORD flags, DWORD access);
HANDLE OpenEventW(DWORD access, BOOL inherit, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCWSTR name);
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCSTR name);
HANDLE OpenMutexW(DWORD access, BOOL inherit, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);

// A named semaphore keeps its count in the object's shared record; opening an existing one
// ignores `initial` and `maximum`.
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initial, LONG maximum, LPCWSTR name);
HANDLE OpenSemaphoreW(DWORD access, BOOL inherit, LPCWSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG count, LONG* previous);

namespace win {

// The file that holds a named object (for tests that check its owner and mode), or an empty
// string for a name that is not valid.
std::string NamedObjectPath(const std::u16string& name);

}  // namespace win
