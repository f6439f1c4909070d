// Text helpers of the user library: copying out to callers' buffers and the notification a
// control sends its parent.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include "platform/kernel/Clock.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/ThreadState.h"
#include "platform/kernel/WindowHooks.h"
#include "platform/user/Internal.h"
#include "platform/user/ScriptedUser.h"
#include "platform/user/Testing.h"
#include "platform/win/Status.h"

namespace user {

std::u16string ToU16(LPCWSTR text) {
  return text ? std::u16string(text) : std::u16string();
}

// Returns the characters copied without the terminator: "hello" into a buffer of 4 gives "hel" and
// 3. A null buffer or a size below 1 writes nothing and returns 0.
int CopyOut(const std::u16string& text, LPWSTR buffer, int size) {
  if (!buffer || size <= 0)
    return 0;
  int n = std::min<int>(static_cast<int>(text.size()), size - 1);
  std::memcpy(buffer, text.data(), n * sizeof(WCHAR));
  buffer[n] = 0;
  return n;
}

void NotifyParentCommand(HWND control, UINT code) {
  HWND parent = GetParent(control);
  if (!parent)
    return;
  int id = GetDlgCtrlID(control);
  // The id fills the low word and the code the high word, each cut to 16 bits. The send is
  // synchronous, so the parent has handled it on return.
  SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), static_cast<WORD>(code)),
               reinterpret_cast<LPARAM>(control));
}

}  // namespace user
