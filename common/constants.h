// Fixed limits and values of the extender, named in one place for every file that needs them.
#pragma once

constexpr int kMaxDirectories = 10;        // monitored directories per instance
constexpr int kMaxDirectoryPath = 260;     // longest resolved directory path KovraOpen accepts
constexpr int kPathBufferSize = 520;       // the instance's path work buffer
constexpr int kMessageAreaSize = 512;      // the instance's formatted-message area
constexpr int kMessageLoadSize = 128;      // a message text as loaded from the string table
constexpr int kVersionLoadSize = 24;       // the version text loaded by KovraVersion
constexpr int kQueryVersionLoadSize = 256; // the version text loaded by WILExtenderQuery
constexpr int kReportedPathMax = 518;      // longest full path a change report gives
constexpr int kTableEntryCount = 9;        // extender table entries without the end marker
constexpr int kInterfaceVersion = 2;       // the interpreter interface this extender speaks
constexpr int kStringServiceCode = 42;     // service code of the host's string service
constexpr unsigned kSettleDelayMs = 100;   // pause between collecting notifications and rescanning...
constexpr unsigned kSettleMaxMs = 1000;    // ...which goes on while journal records keep arriving, up to this long
constexpr unsigned kUnwatchedPollMs = 1000;  // rescan interval of a directory left without a notification
constexpr unsigned kWakeMask = 0xFF;       // every input kind, as QS_ALLINPUT was before raw input
constexpr unsigned kDispatchSliceMs = 25;  // longest run of dispatching before the wait looks at its handles again
// File name, directory name, attribute and last-write changes. Attributes, since some systems (Wine) report a
// last-write time set without a write (touch, utime) only as a change of attributes.
constexpr unsigned kChangeFilter = 0x17;
constexpr unsigned kJournalRecordBytes = 262144; // a directory's buffer for the change records the system reports...
constexpr unsigned kNetworkRecordBytes = 65536;  // ...and the most a network share takes
constexpr unsigned kLinkRecordBytes = 8192;     // a folder link's buffer for its own records
constexpr unsigned kJournalNameBytes = 16384;    // the names a directory collects until its next rescan
constexpr unsigned kJournalNameMax = 256;        // more names than this: the next rescan walks the whole tree
constexpr unsigned kEntriesPerLookup = 32;       // a lookup costs about as much as walking this many entries
constexpr unsigned kLookupBudgetLeastMs = 2000;  // lookups that would take the last walk's time, and this, give way to it
constexpr unsigned kLookupPathMax = 259;         // longest path the system's ANSI lookup takes (MAX_PATH - 1)
constexpr unsigned kEntryBlockFirst = 4096;      // a whole walk carves its entries from blocks, the first this big...
constexpr unsigned kEntryBlockMost = 65536;      // ...each next one twice the last, up to this
constexpr unsigned kListingDispatchEntries = 1024;  // an idle walk's listing looks for messages this often
constexpr unsigned kArraySortLeast = 1024;       // a list of this many entries out of order is sorted in an array
constexpr unsigned kAnchorSpacing = 16;          // a stored snapshot keeps every 16th entry in its index
constexpr unsigned kAboveRootCached = 16;        // folders of a root's path whose identities a walk keeps for its links
constexpr unsigned kSharedSearchMax = 64;        // searches below folder links a rescan by names keeps for other links
constexpr unsigned kLinkWalkMax = 64;            // folder links a rescan by names walks; with more, it walks the whole tree
constexpr int kLinkCollectPasses = 8;            // passes one collection of the links' reads makes at most
constexpr unsigned kJournalFolderBytes = 4096;   // folders that hold the names of a burst beyond the names kept...
constexpr unsigned kJournalFolderMax = 32;       // ...and how many: the rescan walks them instead of the whole tree
constexpr unsigned kJournalRenameMax = 64;       // folder renames one batch of names can pair
constexpr unsigned kJournalStaleBytes = 4096;    // names of folders renamed within the tree, kept for the journal's life
constexpr unsigned kJournalCancelWaitMs = 2000;  // longest wait for a cancelled journal read to end
constexpr unsigned kRootCheckMs = 1000;          // how often a wait checks that each watched folder is still the same
constexpr unsigned kReconcileMinMs = 60000;      // a whole tree is walked again at most this often when idle...
constexpr unsigned kReconcileWalkFactor = 50;    // ...and no more often than this many times its last walk took
constexpr int kFileSizeIntegerMax = 0x7FFFFFFF;  // larger sizes are reported as text

// Status codes handed to the interpreter with an error.
constexpr int kStatusScriptError = -1;
constexpr int kStatusResourceError = -3;

// Message table ids.
enum MessageId {
    kMsgTitle = 1000,
    kMsgVersion = 1001,
    kMsgUnknownFunction = 1002,
    kMsgBadVersionSelector = 1003,
    kMsgTooManyDirectories = 1004,
    kMsgNoSuchDirectory = 1005,
    kMsgWaitBeforeOpen = 1006,
    kMsgPathTooLong = 1007,
    kMsgNotifyFailed = 1008,
    kMsgAccessDenied = 1009,
    kMsgPathError = 1010,
    kMsgNetworkUnsupported = 1011,
    kMsgArrayError = 1013,
    kMsgNoMemory = 1999,
};
