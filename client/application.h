// The program block's work: both windows created in order, the application's Quit and Close commands.
#pragma once

// Creates the sign-in window, then the connection window, each reference set before its
// creation handler runs. An error that escapes a creation handler is raised to the caller.
void createWindows();
// Frees both windows (the application object's part at the end of the run).
void destroyWindows();

// Ends the event loop, and so the program, without closing the other windows: the connection
// window's close handlers stop the daemon, and they must not run on the way out.
void endProgram();
// True from endProgram() until the windows are created again: a handler that let events run and
// finds the program ending goes no further.
bool programEnding();
