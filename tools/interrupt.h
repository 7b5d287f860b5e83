// Ctrl+C for kovrahost: a console handler that ends the process at once while there is nothing to save (the
// start, a KovraOpen of a large tree), and otherwise raises a flag that the watch and the script runner look
// at between statements and between the slices of their waits. main installs it first of all.
#pragma once

// Installs the handler; from then on Ctrl+C (and Ctrl+Break) raise the flag instead of ending the process.
void CatchInterrupts();
// Whether Ctrl+C came since CatchInterrupts.
bool Interrupted();
// From now until EndNormallyOnInterrupt, a Ctrl+C writes lastWords (when not empty; UTF-8, its own line end
// included) to standard error and ends the process at once with exit code 130. Returns false, and changes
// nothing, when Ctrl+C came already: the caller then ends as for any Ctrl+C.
bool EndAtOnceOnInterrupt(const char *lastWords);
void EndNormallyOnInterrupt();
// Removes the handler and waits for the thread it ran on to end: a thread still ending when the process
// exits can crash Wine.
void ReleaseInterrupts();
