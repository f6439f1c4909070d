// The log viewer: the processor's main or error log shown read-only, and cleared on request.
#pragma once

#include "hotfolder/shared/Settings.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/StdCtrls.h"

namespace sg {

class TfmLogFiles : public vcl::TForm {
 public:
  // The file names are read from `settings` each time a log is shown.
  TfmLogFiles(vcl::TComponent* owner, const TSettings* settings);

  void tbCommonLogClick() { ShowLog(false); }
  void tbErrorLogClick() { ShowLog(true); }
  // Asks, then deletes the shown log and shows it again.
  void tbClearClick();
  std::vector<String> Text() const { return memo_->Lines(); }

 private:
  void ShowLog(bool error_log);

  const TSettings* settings_;
  bool error_log_ = false;
  vcl::TToolButton *tb_common_, *tb_error_, *tb_clear_;
  vcl::TMemo* memo_;
};

}  // namespace sg
