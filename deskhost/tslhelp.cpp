// tslhelp: prepares the hidden window station and desktop for engines of users whose token is
// not interactive. Takes no arguments; its work ends with 0 whatever it found.
#include <cstdio>
#include <cstring>

#include "deskhost/SetupDesktop.h"

namespace {

constexpr char kUsage[] =
    "usage: tslhelp\n"
    "Prepares the hidden window station and desktop for engines of users whose token is not\n"
    "interactive. The port monitor runs it; it takes no arguments.\n"
    "Exit codes: 0 done, 2 wrong arguments.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (std::strcmp(argv[1], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::fprintf(stderr, "tslhelp: unknown argument: %s\n%s", argv[1], kUsage);
    return 2;
  }
  SetupDesktop();
  return 0;
}
