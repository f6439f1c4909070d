// The engines this monitor started that have not yet said they are ready. Each keeps its
// ready event alive, so that a later request for the same instance finds the event and waits
// for that engine instead of starting a second one beside it (two engines of one user and
// session would race for the same endpoint). An engine that ends before it is ready lets its
// event go, and the next request starts a new one.
#pragma once

#include <string>

#include "platform/win/Types.h"

// Lets go of the engines that have become ready or have ended. Called before a request makes
// or finds an instance's ready event, so that an ended engine's event is gone by then.
void ForgetSettledEngineStarts();
// Records an engine just started for the ready event `event_name`; takes ownership of
// `process` and keeps its own duplicate of `event`.
void RememberEngineStart(const std::u16string& event_name, HANDLE process, HANDLE event);
// Lets go of every engine start (at unload): the events must not outlive the monitor.
void ReleaseEngineStarts();
