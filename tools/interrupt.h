// Ctrl+C for the script runner: a console handler that only raises a flag, which the runner looks at
// between statements and between the slices of its waits.
#pragma once

// Installs the handler; from then on Ctrl+C (and Ctrl+Break) raise the flag instead of ending the process.
void CatchInterrupts();
// Whether Ctrl+C came since CatchInterrupts.
bool Interrupted();
// Removes the handler and waits for the thread it ran on to end: a thread still ending when the process
// exits can crash Wine.
void ReleaseInterrupts();
