// tslhelp: prepares the hidden window station and desktop for engines of users whose token is
// not interactive. Takes no arguments; the exit code is always 0.
#include "deskhost/SetupDesktop.h"

int main() {
  SetupDesktop();
  return 0;
}
