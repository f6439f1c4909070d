// The argument check a system program makes before it opens anything: --help prints the usage
// on standard output and ends with 0; an argument the program does not take prints
// "<program>: unknown argument: <argument>" and the usage on standard error and ends with 2.
#pragma once

#include <cstdio>
#include <cstring>

namespace win {

inline constexpr int kArgumentsGoOn = -1;

// Walks the arguments; `take(argv, i)` answers whether argv[i] is one of the program's own, and
// may step `i` over a value that follows it. Returns the exit code when the program ends here,
// kArgumentsGoOn when it goes on.
template <class Take>
int CheckArguments(const char* program, const char* usage, int argc, char** argv, Take take) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(usage, stdout);
      return 0;
    }
    if (!take(argv, i)) {
      std::fprintf(stderr, "%s: unknown argument: %s\n%s", program, argv[i], usage);
      return 2;
    }
  }
  return kArgumentsGoOn;
}

// The check of a program that takes no arguments.
inline int CheckNoArguments(const char* program, const char* usage, int argc, char** argv) {
  return CheckArguments(program, usage, argc, argv, [](char**, int&) { return false; });
}

}  // namespace win
