// Ends what the product runs for the machine root: the services of its supervisor (the spooler
// among them) and the supervisor itself, then the engines and the other programs of the root,
// waiting until they are gone, and removes the class-object records they left. Returns the
// program's exit code.
#pragma once

int StopRoot();

// Removes the spooler's driver folders of the root when they are empty (the spooler makes them
// again when it starts).
void RemoveEmptyDriverFolders();
