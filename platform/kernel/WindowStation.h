// Window stations and desktops: named placeholder objects. They carry no windows; they exist
// so that a process can create, open, select and name them, with the owner rules of named
// events (private to their owner, another account's object refused). Window stations belong
// to the caller's session; a desktop's name is qualified by its window station.
#pragma once

#include "platform/security/Security.h"
#include "platform/win/Types.h"

struct HWINSTA__;
using HWINSTA = HWINSTA__*;
struct HDESK__;
using HDESK = HDESK__*;

inline constexpr DWORD WINSTA_ENUMDESKTOPS = 0x0001;
inline constexpr DWORD WINSTA_READATTRIBUTES = 0x0002;
inline constexpr DWORD WINSTA_ACCESSCLIPBOARD = 0x0004;
inline constexpr DWORD WINSTA_CREATEDESKTOP = 0x0008;
inline constexpr DWORD WINSTA_WRITEATTRIBUTES = 0x0010;
inline constexpr DWORD WINSTA_ACCESSGLOBALATOMS = 0x0020;
inline constexpr DWORD WINSTA_EXITWINDOWS = 0x0040;
inline constexpr DWORD WINSTA_ENUMERATE = 0x0100;
inline constexpr DWORD WINSTA_READSCREEN = 0x0200;
inline constexpr DWORD WINSTA_ALL_ACCESS = 0x037F;

inline constexpr DWORD DESKTOP_READOBJECTS = 0x0001;
inline constexpr DWORD DESKTOP_CREATEWINDOW = 0x0002;
inline constexpr DWORD DESKTOP_CREATEMENU = 0x0004;
inline constexpr DWORD DESKTOP_HOOKCONTROL = 0x0008;
inline constexpr DWORD DESKTOP_JOURNALRECORD = 0x0010;
inline constexpr DWORD DESKTOP_JOURNALPLAYBACK = 0x0020;
inline constexpr DWORD DESKTOP_ENUMERATE = 0x0040;
inline constexpr DWORD DESKTOP_WRITEOBJECTS = 0x0080;
inline constexpr DWORD DESKTOP_SWITCHDESKTOP = 0x0100;

inline constexpr int UOI_FLAGS = 1;
inline constexpr int UOI_NAME = 2;
inline constexpr int UOI_TYPE = 3;

// Creating an existing object opens it and sets ERROR_ALREADY_EXISTS.
HWINSTA CreateWindowStationW(LPCWSTR name,
                             DWORD flags,
                             DWORD access,
                             LPSECURITY_ATTRIBUTES attributes);
HWINSTA OpenWindowStationW(LPCWSTR name, BOOL inherit, DWORD access);
BOOL CloseWindowStation(HWINSTA station);
BOOL SetProcessWindowStation(HWINSTA station);
// The window station set by SetProcessWindowStation, else the one the process started on
// (TSL_DESKTOP "station\desktop", else "WinSta0").
HWINSTA GetProcessWindowStation();

// Desktops are created and opened on the process's window station.
HDESK CreateDesktopW(LPCWSTR name,
                     LPCWSTR device,
                     void* mode,
                     DWORD flags,
                     DWORD access,
                     LPSECURITY_ATTRIBUTES attributes);
HDESK OpenDesktopW(LPCWSTR name, DWORD flags, BOOL inherit, DWORD access);
BOOL CloseDesktop(HDESK desktop);
BOOL SetThreadDesktop(HDESK desktop);
// The desktop of a thread of this process: the one it set, else the process's start-up
// desktop (TSL_DESKTOP, else "Default").
HDESK GetThreadDesktop(DWORD thread_id);

// UOI_NAME gives the object's name as UTF-16 with its terminator; `needed` receives the size
// in bytes (ERROR_INSUFFICIENT_BUFFER when `length` is smaller).
BOOL GetUserObjectInformationW(HANDLE object, int index, LPVOID info, DWORD length, LPDWORD needed);
