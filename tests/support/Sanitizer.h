// Whether the test runs in the sanitizer build.
#pragma once

namespace tsl::testing {

// True when the program runs under AddressSanitizer: time bounds of tests that run the
// product's programs widen there, since sanitized code runs several times slower.
bool Sanitized();

}  // namespace tsl::testing
