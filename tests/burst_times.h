// Exact file times of change reports: a hook on the DLL's FileTimeToLocalFileTime import, chained in front of the host's.
#pragma once

#include <stdint.h>

#include <vector>

// A report shows its times as local texts to the second. The DLL converts the 64-bit UTC values with
// FileTimeToLocalFileTime, creation time first, so this hook sees them exactly as the change record holds them.
bool StartObservingReportTimes();   // patches the loaded DLL's import slot; false when there is none
void StopObservingReportTimes();    // puts back what was in the slot
std::vector<uint64_t> TakeObservedTimes();  // the times converted since the last call, oldest first
