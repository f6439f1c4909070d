/*
 * Open refuses a clashing output before staging the input, then finds the format through the
 * staged path and keeps the lookup's result for NotRecognised.
 */
#include "tools/cli/ImageInput.h"

#include "imaging/registry/FilterManager.h"
#include "tools/cli/Cli.h"
#include "tools/cli/SameFile.h"

namespace cli {

bool ImageInput::Open(const std::string& name, const std::string& out) {
  if (!out.empty() && RefuseOutputOverInput(name, out))
    return false;
  if (!staged_.Prepare(name))
    return false;
  format_ = glib::FilterManager().FindByFile(path().c_str(), &found_);
  return true;
}

int ImageInput::NotRecognised() const {
  // A lookup that succeeded without a format becomes kNSUP, which also prints the readable
  // formats.
  return Fail(path(), found_.ok() ? glib::kNSUP : found_);
}

}  // namespace cli
