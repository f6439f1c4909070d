// What the folder-tree dialog tests read from the tree view while its loader fills it: a child
// waited for with the window's messages running meanwhile.
#pragma once

#include <string>

#include "platform/kernel/Clock.h"
#include "platform/kernel/Message.h"
#include "platform/kernel/Wait.h"
#include "platform/user/CommCtrl.h"
#include "platform/user/ScriptedUser.h"

namespace ui_testing {

// Waits up to `ms` for input, then runs every message queued for this thread.
inline void Pump(DWORD ms) {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The child of `parent` (of the root with none) labelled `label` once the loader delivered it,
// within `limit_ms`; the parent is expanded first. Null when it did not come.
inline HTREEITEM WaitForChild(HWND tree,
                              HTREEITEM parent,
                              const std::u16string& label,
                              ULONGLONG limit_ms) {
  const ULONGLONG deadline = GetTickCount64() + limit_ms;
  do {
    if (parent)
      TreeView_Expand(tree, parent, TVE_EXPAND);
    for (HTREEITEM item = parent ? TreeView_GetChild(tree, parent) : TreeView_GetRoot(tree); item;
         item = TreeView_GetNextSibling(tree, item))
      if (user::TreeItemLabel(tree, item) == label)
        return item;
    Pump(20);
  } while (GetTickCount64() < deadline);
  return nullptr;
}

}  // namespace ui_testing
