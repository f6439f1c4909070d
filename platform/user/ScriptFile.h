// The scripted user's file language, read by tools and by processes a test starts:
//
//   window TITLE | window class:NAME     a block for the window so titled (or of that class)
//     click ID          set ID TEXT         select ID TEXT | select ID #N
//     check ID 0|1      menu ID             pickfile PATH   pickfolder PATH
//     pickcolor RRGGBB  answer BUTTON       wait MS         snapshot NAME
//     ok                cancel
//   end
//
// An ID is a control id or a component Name (not starting with a digit: "ExitBtn"), or
// PARENT/ID for the control ID inside the control PARENT (1024/1 is
// the first button of a page list, not a sheet's OK). It resolves to a visible control whose
// class fits the step; a step that finds none fails, naming its line. The older one-line forms
// "answer BUTTON TEXT" and "click CLASS CONTROL WAIT_MS" keep working.
#pragma once

#include <string>
#include <vector>

namespace user {

// Queues the file's windows for the scripted user; snapshots go to `snapshot_dir` (NAME.png).
// False with a message naming the line when the file cannot be read or a line is malformed.
bool LoadScriptFile(const std::string& path, const std::string& snapshot_dir, std::string* error);
// Queues one line of the older one-line forms; false when it is not one.
bool AddScriptLine(const std::string& line);
// The steps that failed while the script ran ("script.txt:12: no control 1136 for select").
std::vector<std::string> ScriptFileFailures();
void ClearScriptFileFailures();

}  // namespace user
