#include "portmon/ListenerSlot.h"

#include <atomic>
#include <mutex>

#include "driver/shared/rpc/MonitorRpc.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"
#include "platform/rpc/Runtime.h"
#include "platform/security/Security.h"
#include "platform/win/Handle.h"
#include "portmon/Caller.h"

namespace {

constexpr DWORD kRequesterWaitMs = 5000;
// How often a parked listener looks whether its caller is still there.
constexpr DWORD kListenerPollMs = 100;

enum Kind : uint32_t { kTokenRequest = 0, kNotifyRequest = 1 };

struct Slot {
  std::mutex lock;  // the slot lock: listener count and token fetch
  // Serialises requesters between claiming the free slot and its release, so that claiming is
  // atomic with respect to other requesters.
  std::mutex claim;
  HANDLE request = nullptr;  // manual reset: a request is posted
  HANDLE free = nullptr;     // manual reset: the slot is free
  long listeners = 0;
  std::u16string endpoint;
  std::u16string computer;  // empty: every computer
  bool has_computer = false;
  std::u16string user;
  bool has_user = false;
  long result = 0;
  HANDLE token = nullptr;
  uint32_t kind = kNotifyRequest;
  std::atomic<bool> stopping{false};
};

Slot g_slot;

bool Matches(const std::u16string& computer, const std::u16string& user) {
  return (!g_slot.has_computer || SameName(g_slot.computer, computer)) &&
         (!g_slot.has_user || SameName(g_slot.user, user));
}

// Posts the filled slot to the waiting listeners and waits for them. Called with `claim` held
// and the free event taken.
void Post() {
  {
    std::lock_guard<std::mutex> guard(g_slot.lock);
    if (g_slot.listeners <= 0)
      return;  // nobody waits: the request completes at once
    ResetEvent(g_slot.free);
    SetEvent(g_slot.request);
  }
  if (WaitForSingleObject(g_slot.free, kRequesterWaitMs) != WAIT_OBJECT_0) {
    // The listeners did not all pass in time: take the request back so that none acts on it
    // later, and free the slot for the next requester.
    std::lock_guard<std::mutex> guard(g_slot.lock);
    ResetEvent(g_slot.request);
    SetEvent(g_slot.free);
  }
}

// Leaves the wait loop: drops the count and, as the last one, frees the slot.
void LeaveCount() {
  std::lock_guard<std::mutex> guard(g_slot.lock);
  if (--g_slot.listeners <= 0) {
    ResetEvent(g_slot.request);
    SetEvent(g_slot.free);
  }
}

bool CallerGone() {
  return RpcServerTestCancel(nullptr) == RPC_S_OK;
}

}  // namespace

void ListenerSlotSetup() {
  g_slot.request = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_slot.free = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  g_slot.listeners = 0;
  g_slot.stopping = false;
}

void ListenerSlotStop() {
  g_slot.stopping = true;
  if (g_slot.request)
    SetEvent(g_slot.request);
}

long ListenerCount() {
  std::lock_guard<std::mutex> guard(g_slot.lock);
  return g_slot.listeners;
}

long NotifyListenersThroughSlot(const std::u16string& computer,
                                const std::u16string& user,
                                const std::u16string& endpoint) {
  if (!g_slot.free || g_slot.stopping)
    return 0;
  std::unique_lock<std::mutex> claim(g_slot.claim, std::defer_lock);
  if (WaitForSingleObject(g_slot.free, kRequesterWaitMs) != WAIT_OBJECT_0)
    return 0;
  claim.lock();
  {
    std::lock_guard<std::mutex> guard(g_slot.lock);
    g_slot.computer = computer;
    g_slot.has_computer = true;
    g_slot.user = user;
    g_slot.has_user = true;
    g_slot.endpoint = endpoint;
    g_slot.result = 0;
    g_slot.kind = kNotifyRequest;
  }
  Post();
  std::lock_guard<std::mutex> guard(g_slot.lock);
  return g_slot.result;
}

HANDLE RequestTokenThroughSlot(const std::u16string& user) {
  if (!g_slot.free || g_slot.stopping)
    return nullptr;
  std::unique_lock<std::mutex> claim(g_slot.claim, std::defer_lock);
  if (WaitForSingleObject(g_slot.free, kRequesterWaitMs) != WAIT_OBJECT_0)
    return nullptr;
  claim.lock();
  {
    std::lock_guard<std::mutex> guard(g_slot.lock);
    g_slot.has_computer = false;
    g_slot.user = user;
    g_slot.has_user = true;
    g_slot.token = nullptr;
    g_slot.kind = kTokenRequest;
  }
  Post();
  std::lock_guard<std::mutex> guard(g_slot.lock);
  HANDLE token = g_slot.token;
  g_slot.token = nullptr;
  return token;
}

long ListenInSlot(uint64_t cookie, const std::u16string& computer, const std::u16string& user) {
  if (!g_slot.request)
    return 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(g_slot.lock);
      ++g_slot.listeners;
    }
    // The wait also ends when the caller's connection closes: a vanished listener must not
    // keep its count and its call for ever.
    bool gone = false;
    while (!g_slot.stopping) {
      if (WaitForSingleObject(g_slot.request, kListenerPollMs) == WAIT_OBJECT_0)
        break;
      if (CallerGone()) {
        gone = true;
        break;
      }
    }
    if (gone || g_slot.stopping) {
      LeaveCount();
      return 0;
    }
    bool failed = false;
    std::u16string endpoint;
    uint32_t kind;
    bool match;
    {
      std::lock_guard<std::mutex> guard(g_slot.lock);
      kind = g_slot.kind;
      endpoint = g_slot.endpoint;
      match = Matches(computer, user);
    }
    if (match && kind == kNotifyRequest) {
      long result = 0;
      if (tslrpc::CallConnectToEngine(cookie, endpoint.c_str(), &result) == RPC_S_OK) {
        std::lock_guard<std::mutex> guard(g_slot.lock);
        g_slot.result = result;
      } else {
        failed = true;  // the listener has gone; its result does not count
      }
    } else if (match && kind == kTokenRequest) {
      std::lock_guard<std::mutex> guard(g_slot.lock);
      HANDLE token = nullptr;
      if (!g_slot.token && RpcImpersonateClient(nullptr) == RPC_S_OK) {
        if (!OpenThreadToken(GetCurrentThread(),
                             TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY, TRUE, &token))
          token = nullptr;
        RpcRevertToSelf();
      }
      if (token)
        g_slot.token = token;
    }
    LeaveCount();
    if (failed)
      return 0;
    // Each request is handled once: wait until the last listener has passed it.
    while (!g_slot.stopping && WaitForSingleObject(g_slot.free, kListenerPollMs) != WAIT_OBJECT_0) {
      if (CallerGone())
        return 0;
    }
    if (g_slot.stopping)
      return 0;
  }
}
