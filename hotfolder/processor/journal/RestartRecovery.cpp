#include "hotfolder/processor/journal/RestartRecovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "hotfolder/processor/handover/OutputHandover.h"
#include "hotfolder/processor/intake/InputMover.h"
#include "hotfolder/processor/intake/InputScanner.h"
#include "hotfolder/processor/log/ProcessorLog.h"
#include "hotfolder/processor/tracking/JobTracking.h"
#include "platform/shell/NoFollow.h"
#include "platform/win/CodePage.h"

namespace sg {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Whether a queue's document name is the input's: the print programs name their job after
// the file they print ("<name>"), some after the document without its extension.
bool NamesInput(const String& document, const std::string& input) {
  const std::string job = Lower(win::Utf16ToUtf8(document));
  const std::string name = Lower(std::filesystem::path(input).filename().string());
  const std::string stem = Lower(std::filesystem::path(input).stem().string());
  return job == name || job == stem ||
         (!stem.empty() && job.size() > stem.size() && job.compare(0, stem.size(), stem) == 0 &&
          job[stem.size()] == '.');
}

}  // namespace

std::vector<std::string> TRestartRecovery::RemoveLeftJobs(
    const std::vector<TDocJournal::Entry>& entries) {
  std::vector<std::string> left;
  if (env_.spooler == nullptr || entries.empty())
    return left;
  std::vector<SpoolerJob> jobs;
  String error;
  if (!env_.spooler->GetJobs(env_.printer, &jobs, &error)) {
    env_.log.LogError(u"Recovery after a restart: the queue of \"" + env_.printer +
                      u"\" cannot be read - " + error);
    return left;
  }
  for (const SpoolerJob& job : jobs) {
    // Only this processor's own jobs: other users' and other machines' prints stay.
    if (!vcl::SameText(job.machine, env_.computer) || !vcl::SameText(job.user, env_.user))
      continue;
    const auto owner = std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
      return NamesInput(job.document, e.path);
    });
    if (owner == entries.end())
      continue;
    left.push_back(owner->path);
    const String what = u"the spooler job " + vcl::IntToStr(static_cast<int32_t>(job.id)) + u" \"" +
                        LogSafe(job.document) + u"\" that the engine did not finish";
    if (env_.spooler->RemoveJob(env_.printer, job.id, &error))
      env_.log.LogEvent(u"Recovered after a restart: removed " + what);
    else
      env_.log.LogError(String(u"Recovery after a restart: cannot remove ")
                            .append(what)
                            .append(u" - ")
                            .append(error));
  }
  return left;
}

bool TRestartRecovery::File(const TDocJournal::Entry& e, const String& what) {
  const String path = win::BytesToUtf16(e.path);
  if (e.delete_input) {
    env_.mover.RemoveInputFile(path);
    env_.log.LogEvent(u"Recovered after a restart: " + what + u", the input deleted - " +
                      LogSafe(path));
    return true;
  }
  const String folder = win::BytesToUtf16(e.processed_folder);
  // The folder is made first: a move to a name that does not exist would rename the input.
  // An input left in place would be printed again by the next scan: it waits instead.
  if (!env_.mover.CheckFolderAccess(folder) || !env_.mover.MoveOrCopyFile(folder, path, true))
    return false;
  env_.log.LogEvent(u"Recovered after a restart: " + what + u", the input moved to \"" +
                    LogSafe(folder) + u"\" - " + LogSafe(path));
  return true;
}

TRestartRecovery::Outcome TRestartRecovery::Run(const std::vector<TDocJournal::Entry>& entries) {
  Outcome outcome;
  std::vector<TDocJournal::Entry> present;
  for (const TDocJournal::Entry& e : entries) {
    if (TInputScanner::SameEntry(e.path, e.identity))
      present.push_back(e);
    else
      env_.journal.Finished(e.path);  // finished, or replaced, before the restart
  }
  const std::vector<std::string> left = RemoveLeftJobs(present);
  for (const TDocJournal::Entry& e : present) {
    const String path = win::BytesToUtf16(e.path);
    // The journal names the engine's job once the run before learnt it; without it no output
    // is given to anyone.
    const TOutputClaim claim{e.path, e.identity, e.output_folder, e.taken_ns, e.job_id};
    const TOutputRecord record(env_.output_record);
    const TOutputProof proof = ProveOutputs(claim, record);
    using Verdict = TOutputProof::Verdict;
    String again;
    if (std::count(left.begin(), left.end(), e.path) != 0) {
      again = u"converting again, the engine did not finish its job - ";
    } else if (proof.verdict == Verdict::kNone && !e.output_done) {
      // Handed to the printer but no output came: nothing proves the document was converted.
      again = e.printed ? u"converting again, the printer made no output - "
                        : u"converting again, no output was made yet - ";
    }
    if (!again.empty()) {
      env_.log.LogEvent(u"Recovered after a restart: " + again + LogSafe(path));
      env_.journal.Finished(e.path);
      continue;
    }
    // An output folder out of reach for the moment may hold a whole output: neither printing
    // again nor filing as not converted is true yet.
    if (proof.folder_unreachable) {
      outcome.waiting.push_back(e);
      continue;
    }
    // The run before saw the output complete once the engine reported it: that stands when
    // the pages cannot be counted now. Without that, only counted pages prove it.
    const bool proved = proof.verdict == Verdict::kComplete ||
                        (e.output_done && proof.verdict != Verdict::kIncomplete);
    if (!proved) {
      env_.log.LogError(u"Not Converted: " + LogSafe(path) + u"\r\n\tRecovered after a restart: " +
                        LogSafe(win::Utf8ToUtf16(proof.reason)));
      outcome.failed.push_back(path);
    } else {
      // An engine makes its outputs readable by their owner alone; the run before may have
      // ended before it gave them the input's owner and mode.
      struct stat st {};
      if (win::StatNoFollow(e.path, &st) && S_ISREG(st.st_mode) &&
          (!e.identity.Known() || e.identity.Matches(st))) {
        HandOverOutputs(claim, {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)},
                        record, path, env_.log);
      }
      if (!File(e, u"the output was made")) {
        outcome.waiting.push_back(e);
        continue;
      }
      ++outcome.filed;
    }
    env_.journal.Finished(e.path);
  }
  return outcome;
}

}  // namespace sg
