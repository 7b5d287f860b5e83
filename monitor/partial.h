// Rescans of just the names a journal reported since the directory's last rescan.
#pragma once

struct ExtenderInstance;
struct MonitoredDir;

// Looks up each name the directory's journal collected, walks directories that arrived and folders
// behind links, and merges the result into the stored snapshot, queueing what a rescan of the whole tree
// would queue. False, with nothing changed, when that would cost more than a walk, a name cannot be
// looked up, or the disk contradicts the journal. True otherwise, also when it recorded 1999 (then the
// stored snapshot is as it was).
bool RescanReportedNames(ExtenderInstance *instance, MonitoredDir *dir);

// Whether the journal names something that is not in this tree: a name whose folder is missing, or that
// is missing although it was not removed, without the removal of a folder above it in the same batch.
// Some systems report what changes in a folder that moved into another watched tree to the tree it left.
// Uses the path buffer.
bool NamesPointElsewhere(ExtenderInstance *instance, const MonitoredDir *dir);
