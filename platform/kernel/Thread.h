// Threads, thread-local storage, critical sections and APCs.
#pragma once

#include "platform/security/Security.h"
#include "platform/win/Types.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);
using PAPCFUNC = void (*)(ULONG_PTR parameter);

inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;
inline constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFF;

inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

inline constexpr DWORD THREAD_TERMINATE = 0x0001;
inline constexpr DWORD THREAD_SUSPEND_RESUME = 0x0002;
inline constexpr DWORD THREAD_SET_CONTEXT = 0x0010;
inline constexpr DWORD THREAD_QUERY_INFORMATION = 0x0040;
inline constexpr DWORD THREAD_SET_INFORMATION = 0x0020;
inline constexpr DWORD THREAD_ALL_ACCESS = 0x001FFFFF;

// The pseudo-handles of the calling process and thread.
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes,
                    SIZE_T stack_size,
                    LPTHREAD_START_ROUTINE start,
                    LPVOID parameter,
                    DWORD flags,
                    LPDWORD thread_id);
// A handle to a thread of this process by id.
HANDLE OpenThread(DWORD access, BOOL inherit, DWORD thread_id);
// Returns the previous suspend count, or (DWORD)-1 on failure.
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD code);
[[noreturn]] void ExitThread(DWORD code);
DWORD GetThreadId(HANDLE thread);
// Levels change the thread's nice value where the process may (THREAD_PRIORITY_IDLE the
// lowest, 19), and are otherwise only recorded.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

// Queues `function` to run inside an alertable wait of `thread`; that wait then returns
// WAIT_IO_COMPLETION.
DWORD QueueUserAPC(PAPCFUNC function, HANDLE thread, ULONG_PTR data);

DWORD TlsAlloc();
BOOL TlsFree(DWORD index);
LPVOID TlsGetValue(DWORD index);
BOOL TlsSetValue(DWORD index, LPVOID value);

// A recursive lock. The layout is opaque; 40 bytes as callers expect.
struct CRITICAL_SECTION {
  void* impl;
  LONG reserved[8];
};
static_assert(sizeof(CRITICAL_SECTION) == 40);
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spin_count);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
