#include "platform/com/Apartment.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"
#include "platform/win/Status.h"

namespace com::internal {

struct Apartment {
  ~Apartment() {
    if (event)
      CloseHandle(event);
  }
  DWORD thread_id = 0;
  HANDLE event = nullptr;  // auto-reset, set when work is queued
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  bool closed = false;  // the thread left COM: work runs on the caller's thread
};

namespace {

enum class Model { kNone, kSta, kMta };

thread_local Model t_model = Model::kNone;
thread_local int t_joins = 0;
thread_local std::shared_ptr<Apartment> t_apartment;

std::mutex g_lock;
std::map<DWORD, std::weak_ptr<Apartment>>& Apartments() {
  static auto* map = new std::map<DWORD, std::weak_ptr<Apartment>>();
  return *map;
}

void Queue(Apartment* apartment, std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(apartment->mutex);
    if (!apartment->closed) {
      apartment->work.push_back(std::move(work));
      SetEvent(apartment->event);
      return;
    }
  }
  work();
}

}  // namespace

std::shared_ptr<Apartment> CurrentApartment() {
  return t_apartment;
}

DWORD ApartmentThread(const Apartment* apartment) {
  return apartment->thread_id;
}

bool CurrentThreadJoined() {
  return t_model != Model::kNone;
}

void RunIn(Apartment* apartment, const std::function<void()>& work) {
  if (!apartment || apartment == t_apartment.get()) {
    work();
    return;
  }
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  Queue(apartment, [done, &work] {
    work();
    std::lock_guard<std::mutex> lock(done->mutex);
    done->done = true;
    done->cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(done->mutex);
  done->cv.wait(lock, [&] { return done->done; });
}

void CallOut(const std::function<void()>& call) {
  Apartment* apartment = t_apartment.get();
  if (!apartment) {
    call();
    return;
  }
  // The call runs on a helper thread while this thread keeps serving its apartment, so that
  // a peer that calls back into us during the call is answered.
  HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread helper([&] {
    call();
    SetEvent(finished);
  });
  HANDLE handles[2] = {finished, apartment->event};
  for (;;) {
    DWORD w = WaitForMultipleObjectsEx(2, handles, FALSE, INFINITE, FALSE);
    if (w == WAIT_OBJECT_0)
      break;
    RunApartmentWork();
  }
  helper.join();
  CloseHandle(finished);
}

}  // namespace com::internal

using com::internal::Apartment;

HRESULT CoInitializeEx(void*, DWORD model) {
  using namespace com::internal;
  const bool sta = (model & COINIT_APARTMENTTHREADED) != 0;
  if (t_joins > 0) {
    if ((t_apartment != nullptr) != sta)
      return RPC_E_CHANGED_MODE;
    ++t_joins;
    return S_FALSE;
  }
  if (sta) {
    auto apartment = std::make_shared<Apartment>();
    apartment->thread_id = GetCurrentThreadId();
    apartment->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!apartment->event)
      return E_OUTOFMEMORY;
    std::lock_guard<std::mutex> lock(g_lock);
    Apartments()[apartment->thread_id] = apartment;
    t_apartment = apartment;
  }
  t_model = sta ? Model::kSta : Model::kMta;
  t_joins = 1;
  return S_OK;
}

void CoUninitialize() {
  using namespace com::internal;
  if (t_joins == 0 || --t_joins > 0)
    return;
  if (t_apartment) {
    com::RunApartmentWork();
    {
      std::lock_guard<std::mutex> lock(g_lock);
      Apartments().erase(t_apartment->thread_id);
    }
    // Calls queued from now on find no thread; they still run, so that no caller waits forever.
    std::deque<std::function<void()>> left;
    {
      std::lock_guard<std::mutex> lock(t_apartment->mutex);
      left.swap(t_apartment->work);
      t_apartment->closed = true;
    }
    for (auto& w : left)
      w();
    t_apartment.reset();
  }
  t_model = Model::kNone;
}

namespace com {

HANDLE ApartmentEvent() {
  Apartment* a = internal::t_apartment.get();
  return a ? a->event : nullptr;
}

size_t RunApartmentWork() {
  Apartment* a = internal::t_apartment.get();
  if (!a)
    return 0;
  size_t count = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> lock(a->mutex);
      if (a->work.empty())
        return count;
      work = std::move(a->work.front());
      a->work.pop_front();
    }
    work();
    ++count;
  }
}

bool PostToApartment(DWORD thread_id, std::function<void()> work) {
  std::shared_ptr<Apartment> apartment;
  {
    std::lock_guard<std::mutex> lock(internal::g_lock);
    auto it = internal::Apartments().find(thread_id);
    if (it != internal::Apartments().end())
      apartment = it->second.lock();
  }
  if (!apartment)
    return false;
  internal::Queue(apartment.get(), std::move(work));
  return true;
}

}  // namespace com
