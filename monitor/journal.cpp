// Change journals: the names a monitored tree reports as changed, read with ReadDirectoryChangesW.
#include "monitor/journal.h"

#include "common/heap.h"
#include "common/text.h"
#include "interface/instance.h"
#include "monitor/masks.h"
#include "monitor/dirset.h"

static bool StartJournalRead(DirJournal *journal) {
    ResetEvent(journal->overlapped.hEvent);
    journal->overlapped.Internal = 0;
    journal->overlapped.InternalHigh = 0;
    journal->overlapped.Offset = 0;
    journal->overlapped.OffsetHigh = 0;
    journal->reading = ReadDirectoryChangesW(journal->directory, journal->records, sizeof journal->records, TRUE,
                                             kChangeFilter, nullptr, &journal->overlapped, nullptr)
                           ? 1
                           : 0;
    return journal->reading != 0;
}

DirJournal *OpenJournal(ExtenderInstance *instance, const MonitoredDir *dir) {
    char *path = instance->pathBuffer;
    CopyBytes(path, dir->rootPath, dir->notifyLength);
    path[dir->notifyLength] = 0;
    HANDLE directory = CreateFileA(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (directory == INVALID_HANDLE_VALUE) return nullptr;
    DirJournal *journal = static_cast<DirJournal *>(AllocBlock(instance, sizeof(DirJournal)));
    if (HasError(instance)) {
        CloseHandle(directory);
        return nullptr;
    }
    journal->directory = directory;
    journal->overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    journal->reading = 0;
    ForgetJournalNames(journal);
    if (!journal->overlapped.hEvent || !StartJournalRead(journal)) {
        CloseJournal(journal);
        return nullptr;
    }
    return journal;
}

void CloseJournal(DirJournal *journal) {
    // CancelIo ends only a read this thread started; closing the directory ends one that another thread
    // started. The system may write into the buffer until the read has ended.
    if (journal->reading) CancelIo(journal->directory);
    CloseHandle(journal->directory);
    if (journal->reading) WaitForSingleObject(journal->overlapped.hEvent, INFINITE);
    if (journal->overlapped.hEvent) CloseHandle(journal->overlapped.hEvent);
    FreeBlock(journal);
}

void ForgetJournalNames(DirJournal *journal) {
    journal->untrusted = 0;
    journal->nameCount = 0;
    journal->namesUsed = 0;
}

const char *FirstJournalName(const DirJournal *journal) {
    return journal->nameCount ? journal->names + 1 : nullptr;
}

const char *NextJournalName(const DirJournal *journal, const char *name) {
    const char *next = name + TextLength(name) + 2;  // past the terminator and the next flags byte
    return next < journal->names + journal->namesUsed ? next : nullptr;
}

// The collected name equal to name (in the extender's folding), or null.
static char *FindJournalName(DirJournal *journal, const char *name) {
    for (const char *known = FirstJournalName(journal); known; known = NextJournalName(journal, known))
        if (CompareNames(known, name) == 0) return const_cast<char *>(known);
    return nullptr;
}

// Adds one record's name, converted to the ANSI code page. A name that does not convert exactly, or
// that does not fit, leaves the journal untrusted.
static void AddJournalName(DirJournal *journal, const FILE_NOTIFY_INFORMATION *record) {
    if (journal->untrusted) return;
    char *slot = journal->names + journal->namesUsed;
    unsigned room = kJournalNameBytes - journal->namesUsed;
    BOOL usedDefault = FALSE;
    int length = room < 3 ? 0
                          : WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, record->FileName,
                                                static_cast<int>(record->FileNameLength / sizeof(WCHAR)), slot + 1,
                                                static_cast<int>(room - 2), nullptr, &usedDefault);
    if (length <= 0 || usedDefault || journal->nameCount == kJournalNameMax) {
        journal->untrusted = 1;
        return;
    }
    slot[1 + length] = 0;
    uint8_t flags = record->Action == FILE_ACTION_ADDED || record->Action == FILE_ACTION_RENAMED_NEW_NAME
                        ? kNameArrived
                        : 0;
    char *known = FindJournalName(journal, slot + 1);
    if (known) {
        known[-1] = static_cast<char>(known[-1] | flags);
        return;
    }
    slot[0] = static_cast<char>(flags);
    journal->namesUsed += static_cast<unsigned>(length) + 2;
    journal->nameCount++;
}

bool CollectJournal(DirJournal *journal) {
    DWORD bytes = 0;
    journal->reading = 0;
    // No bytes: the system's buffer overflowed and the changes have to be enumerated.
    if (!GetOverlappedResult(journal->directory, &journal->overlapped, &bytes, FALSE) || bytes == 0) {
        journal->untrusted = 1;
    } else {
        const char *at = reinterpret_cast<const char *>(journal->records);
        const char *end = at + (bytes < sizeof journal->records ? bytes : sizeof journal->records);
        for (;;) {
            const FILE_NOTIFY_INFORMATION *record = reinterpret_cast<const FILE_NOTIFY_INFORMATION *>(at);
            if (at + sizeof *record > end || reinterpret_cast<const char *>(record->FileName) + record->FileNameLength > end) {
                journal->untrusted = 1;  // a record the buffer does not hold whole
                break;
            }
            AddJournalName(journal, record);
            if (record->NextEntryOffset == 0) break;
            at += record->NextEntryOffset;
        }
    }
    return StartJournalRead(journal);
}
