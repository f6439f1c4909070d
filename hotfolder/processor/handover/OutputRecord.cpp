/*
 * Ties the shared functions of the outputs namespace to one record path, the only state kept here.
 */
#include "hotfolder/processor/handover/OutputRecord.h"

#include <filesystem>

namespace sg {

std::string TOutputRecord::BesideJournal(const std::string& journal_file) {
  // Only the journal's folder counts: "/a/b/journal" gives "/a/b/outputs", and a bare file name
  // gives the relative "outputs".
  return (std::filesystem::path(journal_file).parent_path() / "outputs").string();
}

std::string TOutputRecord::Line(const TMadeOutput& made) {
  return outputs::RecordLine(made);
}

bool TOutputRecord::Read(std::vector<TMadeOutput>* made, std::string* error) const {
  return outputs::ReadRecord(file_, made, error);
}

bool TOutputRecord::Create() const {
  return outputs::CreateRecord(file_);
}

bool TOutputRecord::Prune(const std::function<bool(const TMadeOutput&)>& keep,
                          std::string* error) const {
  return outputs::PruneRecord(file_, keep, error);
}

}  // namespace sg
