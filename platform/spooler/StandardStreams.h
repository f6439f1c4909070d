// Letting go of the standard streams a spooler program was started with. Internal to
// platform/spooler.
#pragma once

namespace spooler {

// Points standard input, output and error at /dev/null, so that a starter waiting for their
// end is not held by a program that outlives it. False when /dev/null does not open.
bool DetachStandardStreams();

}  // namespace spooler
