// The apartments of this process: which threads are single-threaded apartments, their queues
// of incoming calls, and outgoing calls that keep serving incoming ones while they wait.
#pragma once

#include <functional>
#include <memory>

#include "platform/com/Com.h"

namespace com::internal {

struct Apartment;

// The current thread's STA, or null (multithreaded apartment or not joined).
std::shared_ptr<Apartment> CurrentApartment();
bool CurrentThreadJoined();
// The thread of an STA.
DWORD ApartmentThread(const Apartment* apartment);
// Runs `work` in `apartment` and waits for it; runs it here when `apartment` is null or is
// the current thread's.
void RunIn(Apartment* apartment, const std::function<void()>& work);
// Runs `call` (a blocking outgoing call) so that, on an STA thread, incoming calls for this
// apartment are served until it returns. No APCs run meanwhile.
void CallOut(const std::function<void()>& call);

}  // namespace com::internal
