#include "platform/vcl/ActnList.h"

#include <algorithm>

namespace vcl {

TActionClient::~TActionClient() {
  SetAction(nullptr);
}

void TActionClient::SetAction(TAction* action) {
  if (action_) {
    auto& list = action_->clients_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  action_ = action;
  if (action_) {
    action_->clients_.push_back(this);
    ActionChanged();
  }
}

TAction::TAction(TComponent* owner) : TComponent(owner) {}

TAction::~TAction() {
  for (TActionClient* client : clients_)
    client->action_ = nullptr;
}

void TAction::Changed() {
  for (TActionClient* client : std::vector<TActionClient*>(clients_))
    client->ActionChanged();
}

void TAction::SetCaption(const String& caption) {
  caption_ = caption;
  Changed();
}

void TAction::SetEnabled(bool enabled) {
  if (enabled_ != enabled) {
    enabled_ = enabled;
    Changed();
  }
}

void TAction::SetChecked(bool checked) {
  if (checked_ != checked) {
    checked_ = checked;
    Changed();
  }
}

void TAction::SetVisible(bool visible) {
  if (visible_ != visible) {
    visible_ = visible;
    Changed();
  }
}

void TAction::SetImageIndex(int index) {
  image_index_ = index;
  Changed();
}

bool TAction::Execute() {
  Update();
  if (!enabled_ || !OnExecute)
    return false;
  OnExecute(this);
  return true;
}

void TAction::Update() {
  if (OnUpdate)
    OnUpdate(this);
}

TAction* TActionList::Add(const String& name, const String& caption, TNotifyEvent on_execute) {
  auto* action = new TAction(this);
  action->SetName(name);
  action->SetCaption(caption);
  action->OnExecute = std::move(on_execute);
  actions_.push_back(action);
  return action;
}

void TActionList::UpdateActions() {
  for (TAction* action : actions_)
    action->Update();
}

}  // namespace vcl
