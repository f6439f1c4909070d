// tslhelp: prepares the hidden window station and desktop for engines of users whose token is
// not interactive. Takes no arguments; its work ends with 0 whatever it found.

#include "deskhost/SetupDesktop.h"
#include "platform/win/ProgramArgs.h"

namespace {

constexpr char kUsage[] =
    "usage: tslhelp\n"
    "Prepares the hidden window station and desktop for engines of users whose token is not\n"
    "interactive. The port monitor runs it; it takes no arguments.\n"
    "Exit codes: 0 done, 2 wrong arguments.\n";

}  // namespace

int main(int argc, char** argv) {
  if (const int done = win::CheckNoArguments("tslhelp", kUsage, argc, argv);
      done != win::kArgumentsGoOn)
    return done;
  SetupDesktop();
  return 0;
}
