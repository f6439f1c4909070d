/*
 * Joins the output record and the ownership rules to the processor's log and to its list of
 * documents in flight. Neither function keeps state; both work through the record passed in.
 */
#include "hotfolder/processor/handover/OutputHandover.h"

#include <algorithm>
#include <filesystem>

#include "hotfolder/processor/log/ProcessorLog.h"
#include "platform/win/CodePage.h"

namespace sg {

void HandOverOutputs(const TOutputClaim& claim,
                     const TInputAccess& access,
                     const TOutputRecord& record,
                     const vcl::String& input,
                     TProcessorLog& log) {
  std::vector<std::string> notes;
  RestrictOutputs(claim, access, record, &notes);
  for (const std::string& note : notes)
    log.LogWarning(u"Output of \"" + LogSafe(input) + u"\" - " + LogSafe(win::Utf8ToUtf16(note)));
}

bool PruneOutputRecord(const TOutputRecord& record,
                       const std::vector<std::string>& input_names,
                       std::string* error) {
  // An output recorded for no document in flight is no one's to look for any more.
  return record.Prune(
      [&](const TMadeOutput& m) {
        // Only the file name is compared, not the folder: "report(2).pdf" is kept while
        // "report.doc" is in flight. With no input names nothing matches, so no output is kept.
        const std::string file = std::filesystem::path(m.path).filename().string();
        return std::any_of(input_names.begin(), input_names.end(),
                           [&](const std::string& name) { return IsOutputName(file, name); });
      },
      error);
}

}  // namespace sg
