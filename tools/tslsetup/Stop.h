// Ends what the product runs for the machine root: the services of its supervisor (the spooler
// among them) and the supervisor itself, then the engines and the other programs of the root,
// waiting until they are gone. Returns the program's exit code.
#pragma once

int StopRoot();
