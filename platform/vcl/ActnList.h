// Actions: a command's caption, state and handler shared by the controls and menu items that
// show it. Changing an action's state updates every client at once.
#pragma once

#include <vector>

#include "platform/vcl/Controls.h"

namespace vcl {

class TAction;
class TImageList;

// What shows an action: told when the action's state changes.
class TActionClient {
 public:
  virtual ~TActionClient();
  void SetAction(TAction* action);
  TAction* Action() const { return action_; }
  virtual void ActionChanged() = 0;

 private:
  friend class TAction;
  TAction* action_ = nullptr;
};

class TAction : public TComponent {
 public:
  explicit TAction(TComponent* owner);
  ~TAction() override;
  const String& Caption() const { return caption_; }
  void SetCaption(const String& caption);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool Checked() const { return checked_; }
  void SetChecked(bool checked);
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  int ImageIndex() const { return image_index_; }
  void SetImageIndex(int index);
  String Hint;
  // Runs OnExecute when enabled; false when disabled or without a handler.
  bool Execute();
  // Asks OnUpdate to bring the state up to date.
  void Update();
  TNotifyEvent OnExecute;
  TNotifyEvent OnUpdate;

 private:
  friend class TActionClient;
  void Changed();
  String caption_;
  bool enabled_ = true, checked_ = false, visible_ = true;
  int image_index_ = -1;
  std::vector<TActionClient*> clients_;
};

class TActionList : public TComponent {
 public:
  explicit TActionList(TComponent* owner) : TComponent(owner) {}
  TAction* Add(const String& name, const String& caption, TNotifyEvent on_execute);
  const std::vector<TAction*>& Actions() const { return actions_; }
  TImageList* Images = nullptr;
  // Every action's OnUpdate (the application does this when idle).
  void UpdateActions();

 private:
  std::vector<TAction*> actions_;
};

}  // namespace vcl
