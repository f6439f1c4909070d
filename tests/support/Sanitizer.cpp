#include "tests/support/Sanitizer.h"

#include <dlfcn.h>

namespace tsl::testing {

// The sanitizer's runtime is linked into every program of the sanitizer build, test binaries
// included, even where the test bodies themselves are compiled without it.
bool Sanitized() {
  static const bool sanitized = dlsym(RTLD_DEFAULT, "__asan_init") != nullptr;
  return sanitized;
}

}  // namespace tsl::testing
