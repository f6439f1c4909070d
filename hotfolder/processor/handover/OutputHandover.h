// What the processor does with the outputs of a document once it is decided, and with the
// output record between documents: one form for the scan cycle and the restart recovery.
#pragma once

#include <string>
#include <vector>

#include "hotfolder/processor/handover/OutputProof.h"
#include "platform/vcl/SysUtils.h"

namespace sg {

class TProcessorLog;

// Gives the claim's outputs to the input's owner (RestrictOutputs) and logs a warning for
// each output left as it was, naming the input `input`.
void HandOverOutputs(const TOutputClaim& claim,
                     const TInputAccess& access,
                     const TOutputRecord& record,
                     const vcl::String& input,
                     TProcessorLog& log);

// Keeps in the record only the outputs named as outputs of the inputs named `input_names`
// (the documents in flight); false with the reason when the record cannot be rewritten.
bool PruneOutputRecord(const TOutputRecord& record,
                       const std::vector<std::string>& input_names,
                       std::string* error);

}  // namespace sg
