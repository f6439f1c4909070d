// The scripted user's file language, read by tools and by processes a test starts:
//
//   window TITLE | window class:NAME     a block for the window so titled (or of that class)
//     click ID          set ID TEXT         select ID TEXT | select ID #N
//     check ID 0|1      type ID TEXT        pickfile PATH   pickfolder PATH
//     pickcolor RRGGBB  answer BUTTON       wait MS         snapshot NAME
//     menu ID | menu "LABEL/LABEL"          tree "LABEL/LABEL"      rename TEXT
//     enabled ID 0|1    ok                  cancel
//   end
//
// "type" puts TEXT in place of the field's selection (at its caret), as typing does. "menu" gets
// the next popup menu ready: write it before the step that opens the menu; the row is chosen by
// command id or by its label path (each label counted up to its " / "). "tree" expands the
// items of the path in the window's tree view and clicks the last one; its first label may also
// name a child of a top item. "rename" edits the selected tree item's label (the one being
// edited, if any) to TEXT. "enabled" checks that the control is enabled (1) or greyed (0), and
// fails its line otherwise. Quotes around a path or TEXT are dropped.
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
