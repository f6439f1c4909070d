// The hidden-desktop host's work: create the window station "TSL" with its desktop "TSL",
// tell the port monitor through its event, and keep both until the monitor lets go.
#pragma once

// Runs the whole handshake; returns when tslhelp may end.
void SetupDesktop();
