// Rescans of just the names a journal reported since the directory's last rescan.
#pragma once

struct ExtenderInstance;
struct MonitoredDir;

// Looks up each name the directory's journal collected, walks directories that arrived and folders
// behind links, and merges the result into the stored snapshot, queueing what a rescan of the whole tree
// would queue. Only where JournalCanStandForWalk: then false, with nothing changed, when the disk
// contradicts the journal or only a walk can tell. True otherwise, also when it recorded 1999 (then the
// stored snapshot is as it was).
bool RescanReportedNames(ExtenderInstance *instance, MonitoredDir *dir);
