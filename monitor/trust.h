// The rules that decide whether a rescan of just the names a journal reported may stand for a walk of the
// whole tree, and when a journal is not to be trusted: the cases of the reference's list ("How a look works"),
// each a check of its own. The rescans call them; the mechanics (reading records, lookups, merges) stay in
// their rooms.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "common/constants.h"
#include "monitor/records.h"

struct ExtenderInstance;

// Whether a rescan of just the names the directory's journal reported may stand for a walk of the whole
// tree, as far as can be told before any is looked up: the journal kept every name, looking them up costs
// less than a walk, each can be looked up as a walk would list it, no two differ only in case, and the tree
// has no more folder links than a rescan by names walks. What only a lookup can tell, the checks below tell
// as each name is looked up. Call it after NoteRenamedFolders.
bool JournalCanStandForWalk(const MonitoredDir *dir);

// Whether the directory's trusted journal reports nothing: no name, and no link whose journal lost records.
bool JournalSaysNothingChanged(const MonitoredDir *dir);

// Whether a relative name of this length makes a path too long for the system's ANSI lookup.
inline bool IsTooLongToLookUp(const MonitoredDir *dir, unsigned relativeLength) {
    return dir->rootLength + relativeLength > kLookupPathMax;
}

// Whether a name the lookup does not find is expected to be absent: the batch holds its removal or
// renaming away, or that of a folder above it. With pathMissing the folder holding it is missing too,
// and only a folder above it can explain that.
bool AbsenceIsExpected(const DirJournal *journal, const char *name, bool pathMissing);

// Whether a name with these flags was removed, or renamed away, by the batch and not brought back by it:
// found on disk, it contradicts the journal.
inline bool PresentAfterRemoval(uint8_t flags) { return (flags & kNameLeft) && !(flags & kNameArrived); }

// Whether a lookup of the relative name found it under other bytes: the entry it found (found, in the ANSI
// code page) has no exact form there, or another name (a trailing dot or blank dropped, another case).
bool FoundUnderOtherBytes(const char *found, const char *name, bool exact);

// Whether the file at the path has names besides this one: a change through another of them is reported
// under that name only. A file that cannot be opened to tell counts as having them.
bool HasOtherLinks(const char *path);

// Remembers a file found to have other names, so that every later rescan by names looks it up: a change
// made through a name outside the tree is reported by nothing here. False when there is no room left.
bool RememberMultiLinked(ExtenderInstance *instance, MonitoredDir *dir, const char *name);

// Whether a looked-up file folds alike with another fresh entry of other bytes: two files that only a
// walk of their folder lists in the order a whole walk pairs them. Twins that a walk of one folder found
// both come in that order already.
bool HasTwinOfLookedUp(const SnapshotEntry *lookedUp, const SnapshotEntry *walked);

// Whether the name lies below a folder that this batch renamed away. Records for what is there now may
// then name either that folder or the one now at its old place.
bool IsBelowFolderRenamedNow(const DirJournal *journal, const char *name);

// Folders that a batch renamed within the tree keep being reported by their old names on some systems:
// each rename whose new name is a folder, or is gone again and held files below it, marks the old name
// as stale. Runs before the rescan, while the stored snapshot still holds what was renamed. False when
// the journal has no room left to remember one. Uses the path buffer.
bool NoteRenamedFolders(ExtenderInstance *instance, MonitoredDir *dir, DirJournal *journal);

// Whether, after a walk that met this, looking up changed names (and walking the folders behind links)
// finds what a walk would: every folder was read.
inline bool NamesCanStandForWalk(const WalkCounts *counts) { return !counts->unread; }

// Whether what a rescan by names walked so far (directories that arrived, folders kept for a burst) can stand
// for a walk: every folder was read, and it met no directory link and no folder it could not list, which
// only a walk of the whole tree keeps.
inline bool WalkedFolderCanStand(const WalkCounts *met) { return NamesCanStandForWalk(met) && !met->links && !met->unlisted; }

// Whether a folder link's own journal reports what changes behind it.
bool LinkIsJournaled(const MonitoredDir *dir, const LinkNode *link);

// After a rescan walked them, the links whose journals lost records are trusted again, where they read.
void TrustLinkJournals(MonitoredDir *dir);

// Whether the journal names something that is not in this tree: a name whose folder is missing, or that
// is missing although it was not removed, without the removal of a folder above it in the same batch.
// Some systems report what changes in a folder that moved into another watched tree to the tree it left.
// Uses the path buffer.
bool NamesPointElsewhere(ExtenderInstance *instance, const MonitoredDir *dir);

// A name that is not in this tree may belong to a folder that moved from it into another tree, whose
// journal then says nothing of what changes there: every other tree is walked at its next rescan, made
// in this pass or the next.
void DistrustOtherJournals(ExtenderInstance *instance, const MonitoredDir *dir);

// A folder moved from one watched tree into another arrives in the second as new and leaves the first as
// removed; some systems go on reporting what changes in it to the first tree, under its old path. When a
// pass of rescans finds a folder that arrived from outside one directory's tree, every name that the
// other directories' batches removed is marked stale, so that later names at or below it walk. Call it
// before the pass; it uses the path buffer.
void NoteFoldersMovedBetweenTrees(ExtenderInstance *instance);
