#include "engine/api/ComServer.h"

#include <atomic>
#include <mutex>

#include "platform/kernel/Message.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"

namespace engine {
namespace {

std::mutex g_lock;
std::vector<std::u16string> g_items;
std::atomic<bool> g_running{false};
std::atomic<DWORD> g_thread_id{0};
std::atomic<long> g_module_locks{0};

char16_t Lower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i]))
      return false;
  }
  return true;
}

}  // namespace

void SetComServerArguments(std::vector<std::u16string> items) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_items = std::move(items);
}

HANDLE ComStartEvent() {
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

bool ComServerRunning() {
  return g_running;
}

bool IsRegistrationSwitch(const std::u16string& item) {
  if (item.size() < 2 || (item[0] != u'-' && item[0] != u'/'))
    return false;
  std::u16string_view name(item);
  name.remove_prefix(1);
  for (const char16_t* known :
       {u"RegServer", u"UnregServer", u"RegServerPerUser", u"UnregServerPerUser"}) {
    if (EqualsNoCase(name, known))
      return true;
  }
  return false;
}

DWORD ComServerThread(LPVOID) {
  std::vector<std::u16string> items;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    items = g_items;
  }
  for (const auto& item : items) {
    if (IsRegistrationSwitch(item)) {
      // Registering the automation server belongs to the automation objects; until they exist
      // the switch only ends the start.
      SetEvent(ComStartEvent());
      return 0;
    }
  }
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue before anyone posts
  g_thread_id = GetCurrentThreadId();
  g_running = true;
  SetEvent(ComStartEvent());
  while (GetMessageW(&msg, nullptr, 0, 0) > 0)
    DispatchMessageW(&msg);
  g_running = false;
  g_thread_id = 0;
  SetEvent(ComStartEvent());
  return 0;
}

void StopComServer() {
  if (DWORD id = g_thread_id)
    PostThreadMessageW(id, WM_QUIT, 0, 0);
}

CTSLModule& CTSLModule::Get() {
  static CTSLModule module;
  return module;
}

long CTSLModule::Lock() {
  return ++g_module_locks;
}

long CTSLModule::Unlock() {
  return --g_module_locks;
}

long CTSLModule::lock_count() const {
  return g_module_locks;
}

bool IsComServerIdle() {
  return CTSLModule::Get().lock_count() < 2;
}

}  // namespace engine
