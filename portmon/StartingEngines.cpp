/*
 * Tracks started engines in a map from ready-event name to process and event handles, with g_lock
 * guarding both the map and the pointer to it. RememberEngineStart adds an entry,
 * ForgetSettledEngineStarts drops those where either handle is signalled, and ReleaseEngineStarts
 * closes the rest and frees the map.
 */
#include "portmon/StartingEngines.h"

#include <map>
#include <mutex>

#include "platform/kernel/Mapping.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"
#include "platform/win/Handle.h"

namespace {

struct Start {
  HANDLE process = nullptr;
  HANDLE event = nullptr;
};

std::mutex g_lock;
std::map<std::u16string, Start>* g_starts = nullptr;

// The zero timeout polls, so g_lock is not held across a wait. A failed wait also counts as
// signalled, which drops an entry whose handle cannot be waited on.
bool Signalled(HANDLE handle) {
  return WaitForSingleObject(handle, 0) != WAIT_TIMEOUT;
}

void Close(const Start& start) {
  CloseHandle(start.process);
  CloseHandle(start.event);
}

}  // namespace

void ForgetSettledEngineStarts() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_starts)
    return;
  for (auto it = g_starts->begin(); it != g_starts->end();) {
    if (Signalled(it->second.event) || Signalled(it->second.process)) {
      Close(it->second);
      it = g_starts->erase(it);
    } else {
      ++it;
    }
  }
}

void RememberEngineStart(const std::u16string& event_name, HANDLE process, HANDLE event) {
  HANDLE kept = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &kept, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    // Ownership of `process` was taken on entry, so it is closed here too.
    CloseHandle(process);
    return;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_starts)
    g_starts = new std::map<std::u16string, Start>();
  auto [it, added] = g_starts->try_emplace(event_name, Start{process, kept});
  // A repeated name replaces the earlier start, whose handles are closed before they are
  // overwritten.
  if (!added) {
    Close(it->second);
    it->second = Start{process, kept};
  }
}

void ReleaseEngineStarts() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_starts)
    return;
  for (auto& [name, start] : *g_starts)
    Close(start);
  delete g_starts;
  g_starts = nullptr;
}
