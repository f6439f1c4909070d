// TApplicationEvents: a form's handlers for the application's events (exceptions, idle time,
// messages before dispatch), active while the component lives.
#pragma once

#include "platform/vcl/Forms.h"

namespace vcl {

class TApplicationEvents : public TComponent {
 public:
  explicit TApplicationEvents(TComponent* owner);
  ~TApplicationEvents() override;
  std::function<void(TObject* sender, const Exception& error)> OnException;
  // Called when the message queue is empty; `done` false asks to be called again at once.
  std::function<void(TObject* sender, bool& done)> OnIdle;
  // Called for each message before it is dispatched; `handled` true drops it.
  std::function<void(const MSG& msg, bool& handled)> OnMessage;
};

}  // namespace vcl
