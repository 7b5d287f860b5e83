// Change journals: the names a monitored tree reports as changed, read with ReadDirectoryChangesW.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "common/constants.h"

struct ExtenderInstance;
struct MonitoredDir;

// One collected name: a flags byte, the name relative to the root, a terminator.
enum JournalNameFlag : uint8_t {
    kNameArrived = 1,  // created, or renamed into its place: a directory of that name is walked
};

// One directory's journal, one heap block. The system writes records into it while a read is
// outstanding; its event is what the wait waits on.
struct DirJournal {
    HANDLE directory;
    OVERLAPPED overlapped;
    int32_t reading;           // a read is outstanding
    int32_t untrusted;         // names were lost: the next rescan walks the whole tree
    uint32_t nameCount;
    uint32_t namesUsed;        // bytes of names in use
    DWORD records[kJournalRecordBytes / sizeof(DWORD)];
    char names[kJournalNameBytes];
};

// Opens the journal of the directory and starts its first read. Null when the directory offers
// none (a network share, say), with nothing recorded; null with 1999 recorded when memory is short.
DirJournal *OpenJournal(ExtenderInstance *instance, const MonitoredDir *dir);

// Stops the outstanding read, closes the handles and frees the journal.
void CloseJournal(DirJournal *journal);

// Takes the records of a finished read into the names and starts the next read. Lost or
// unreadable records leave the journal untrusted. False when no further read can be started.
bool CollectJournal(DirJournal *journal);

// Forgets the collected names after a rescan has covered them.
void ForgetJournalNames(DirJournal *journal);

// The first collected name, and the one after name; null at the end. A name's flags byte stands
// just before it.
const char *FirstJournalName(const DirJournal *journal);
const char *NextJournalName(const DirJournal *journal, const char *name);
