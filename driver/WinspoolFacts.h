// The spooler facts of the loaded driver, answered by the spooler client.
#pragma once

// Binds them for the shared driver code (SetSpoolerFacts); the exit table unbinds them.
void BindWinspoolFacts();
