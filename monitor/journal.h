// Change journals: the names a monitored tree reports as changed, read with ReadDirectoryChangesW.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "monitor/records.h"

struct ExtenderInstance;

// Opens the journal of the directory and starts its first read. Null when the directory offers
// none (a network share, say), with nothing recorded; null with 1999 recorded when memory is short.
DirJournal *OpenJournal(ExtenderInstance *instance, const MonitoredDir *dir);

// Stops the outstanding read, closes the handles and frees the journal.
void CloseJournal(DirJournal *journal);

// Takes the records of a finished read into the names and starts the next read. Lost or
// unreadable records leave the journal untrusted. False when the journal is of no further use: the
// read ended with an error other than an overflow, or no further read can be started.
bool CollectJournal(DirJournal *journal);

// Forgets the collected names after a rescan has covered them; the stale folders stay.
void ForgetJournalNames(DirJournal *journal);

// The first collected name, and the one after name; null at the end. A name's flags byte stands
// just before it.
const char *FirstJournalName(const DirJournal *journal);
const char *NextJournalName(const DirJournal *journal, const char *name);
inline uint8_t JournalNameFlags(const char *name) { return static_cast<uint8_t>(name[-1]); }
inline const char *JournalNameAt(const DirJournal *journal, uint16_t offset) { return journal->names + offset + 1; }

// The first folder kept for a burst's names beyond the names' room, and the one after folder; null at the end.
const char *FirstBurstFolder(const DirJournal *journal);
const char *NextBurstFolder(const DirJournal *journal, const char *folder);

// Whether name is one of the stale folders or lies below one, in the extender's folding.
bool IsUnderStaleFolder(const DirJournal *journal, const char *name);

// Remembers a folder renamed within the tree. False when there is no room left: the journal can no
// longer tell which names to distrust.
bool AddStaleFolder(DirJournal *journal, const char *name);

// Opens the journal of the directory's folder link of this name, at the full path given, and starts its
// first read; lost says whether its link is to be walked at the next rescan. Null when it cannot be had.
LinkJournal *OpenLinkJournal(ExtenderInstance *instance, MonitoredDir *dir, const char *path, const char *name, int lost);

// Gives each folder link of the directory's last whole walk a journal of its own: the one it has, else one
// the walk opened as it entered the link (taken from *opened), else one opened now, whose link the next
// rescan walks once more for what changed in between. Closes the rest of *opened and the journals of links
// that are gone. Without a journal of the directory's own (or without memory for the event), links have
// none and every rescan walks them.
void WatchLinkedFolders(ExtenderInstance *instance, MonitoredDir *dir, LinkJournal **opened);

// Closes every link journal of a list.
void CloseLinkJournalList(LinkJournal *list);

// Closes every link journal of the directory, and their event.
void CloseLinkJournals(MonitoredDir *dir);

// Closes a directory's journal for good; its notification, left signalled meanwhile, takes over.
void CloseDirectoryJournal(ExtenderInstance *instance, int index);

// Takes the records of every link journal whose read has finished into the directory's journal and
// starts its next read. A link journal that cannot be read again stays lost: its link is walked at every
// rescan.
void CollectLinkJournals(MonitoredDir *dir);

// How many folder links the directory's last whole walk met, outside any other link.
unsigned CountLinks(const MonitoredDir *dir);

// The journal of the link of this name, or null when it has none.
const LinkJournal *JournalOfLink(const MonitoredDir *dir, const char *name);

// The journal of the innermost link that a reported name lies below, or null when it lies below none.
const LinkJournal *JournalAboveName(const MonitoredDir *dir, const char *name);

// Whether two links led to the same folder path when their journals opened: as long as neither link changed,
// a name below one is the same file as below the other.
bool LeadToOneFolder(const LinkJournal *a, const LinkJournal *b);

// Whether name lies strictly below folder, in the extender's folding.
bool IsBelowFolder(const char *name, const char *folder);

// Whether the relative name lies below one of the folders kept for a burst's names beyond the names' room.
bool IsInBurstFolder(const DirJournal *journal, const char *name);
