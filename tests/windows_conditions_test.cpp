// Conditions of users' Windows machines that the file system here does not show, played by the test host
// through the shipped DLL: names outside the ANSI code page, listings that fail part-way or are refused,
// folder identities that change at every read, journal reads that never end, and a window procedure that
// closes every directory while a wait is walking a tree.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "linux_side.h"
#include "monitor_fixture.h"

namespace {

// A fault of the system's listing, played by the host: which call of the next walk fails, and how.
struct ListingFault {
    HostHook hook;
    int nth;        // the call of the next walk that fails
    DWORD error;
    int files;
    bool firstAlone;
};

class Conditions : public MonitorTest {
protected:
    void ExpectOnlyTheNewFiles(const std::string &root, const ListingFault &fault);
    void ExpectWriteThroughOutsideNameReported();
    void ExpectEachChangeLookedUp(const std::vector<const char *> &names);
};

const int kFirstReportMs = 5000;  // generous: the machine may be loaded
const int kQuietMs = 700;

// What identifies a file: the same volume and index means the same file, whatever the path.
struct FileIdentity {
    DWORD volume = 0, high = 0, low = 0;
    bool operator==(const FileIdentity &o) const { return volume == o.volume && high == o.high && low == o.low; }
};

bool IdentityOf(HANDLE file, FileIdentity *identity) {
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool read = GetFileInformationByHandle(file, &information) != 0;
    CloseHandle(file);
    *identity = FileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
    return read;
}

bool IdentityOfAnsi(const std::string &path, FileIdentity *identity) {
    return IdentityOf(CreateFileA(path.c_str(), 0, 7, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                      identity);
}

bool IdentityOfWide(const std::wstring &path, FileIdentity *identity) {
    return IdentityOf(CreateFileW(path.c_str(), 0, 7, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                      identity);
}

std::wstring Wide(const std::string &text) { return std::wstring(text.begin(), text.end()); }


bool HasParentComponent(const std::string &path) {
    return path.find("\\..\\") != std::string::npos || path.compare(path.size() - 3, 3, "\\..") == 0;
}

// ---- Names outside the ANSI code page ----

// Each new file has a name whose best-fit ANSI form is another name: an existing file beside it, a file
// in another folder, or a path outside the tree. Every report must open the file that changed, and none
// may hold a slash or a ".." component.
TEST_F(Conditions, EveryReportOpensTheFileThatChanged) {
    ASSERT_TRUE(MakeDirectory(In("a")));
    for (const char *existing : {"a\\b.txt", "Omega.txt", "note.txt", "x.txt"}) ASSERT_TRUE(WriteTextFile(In(existing), "old"));
    const std::wstring names[] = {
        L"a\uFF3Cb.txt",                  // fullwidth reverse solidus: "a\b.txt"
        L"\uFF0E\uFF0E\uFF3Cevil.txt",    // fullwidth dots: "..\evil.txt"
        L"x\u2215y.txt",                  // division slash: "x/y.txt"
        L"\u03A9mega.txt",                // Omega: "Omega.txt"
        L"\uFF4Eote.txt",                 // fullwidth n: "note.txt"
    };
    EXPECT_OPENED(Open(dir, 1));
    std::vector<FileIdentity> created;
    for (const std::wstring &name : names) {
        std::wstring path = Wide(dir) + L"\\" + name;
        ASSERT_TRUE(WriteWideFile(path, "new"));
        FileIdentity identity;
        ASSERT_TRUE(IdentityOfWide(path, &identity));
        created.push_back(identity);
    }
    std::vector<std::string> paths = AllPaths(kFirstReportMs, kQuietMs);
    EXPECT_EQ(paths.size(), created.size());
    std::vector<FileIdentity> reported;
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(std::string::npos, path.find('/'));
        EXPECT_FALSE(HasParentComponent(path));
        FileIdentity identity;
        ASSERT_TRUE(IdentityOfAnsi(path, &identity)) << "the reported path opens the file";
        EXPECT_NE(created.end(), std::find(created.begin(), created.end(), identity)) << "and it is one that changed";
        EXPECT_EQ(reported.end(), std::find(reported.begin(), reported.end(), identity)) << "once";
        reported.push_back(identity);
    }
    EXPECT_EQ(1, Close().value.integer);
}

// A folder whose name has no ANSI form is entered by its alias: the report opens the file in it.
TEST_F(Conditions, FolderOutsideTheCodePageIsReachedByItsAlias) {
    std::wstring folder = Wide(dir) + L"\\\u03A9dir";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(MakeDirectory(In("Odir")));
    ASSERT_TRUE(WriteTextFile(In("Odir\\f.txt"), "look-alike"));
    EXPECT_OPENED(Open(dir, 1));
    ASSERT_TRUE(WriteWideFile(folder + L"\\f.txt", "new"));
    FileIdentity created, reported;
    ASSERT_TRUE(IdentityOfWide(folder + L"\\f.txt", &created));
    std::vector<std::string> paths = AllPaths(kFirstReportMs, kQuietMs);
    ASSERT_EQ(1u, paths.size());
    ASSERT_TRUE(IdentityOfAnsi(paths[0], &reported)) << paths[0];
    EXPECT_EQ(created, reported) << paths[0];
    EXPECT_EQ(1, Close().value.integer);
}

// On a volume without 8.3 aliases, such a name is reported with the control character 0x1A for each character
// that has no ANSI form: a path that opens nothing, and never the look-alike beside it, also where a path is
// taken as a mask (a '?' there would match Omega.txt, and moving or deleting the reported path would move or
// delete it).
TEST_F(Conditions, WithoutAliasesANameOutsideTheCodePageIsMarked) {
    HostHideShortNames();
    ASSERT_TRUE(WriteTextFile(In("Omega.txt"), "old"));
    ASSERT_TRUE(MakeDirectory(In("Odir")));
    std::wstring folder = Wide(dir) + L"\\\u03A9dir";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_OPENED(Open(dir, 1));
    ASSERT_TRUE(WriteWideFile(Wide(dir) + L"\\\u03A9mega.txt", "new"));
    ASSERT_TRUE(WriteWideFile(folder + L"\\f.txt", "new"));
    std::vector<std::string> paths = AllPaths(kFirstReportMs, kQuietMs);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ((std::vector<std::string>{In("\x1A" "dir\\f.txt"), In("\x1A" "mega.txt")}), paths);
    for (const std::string &path : paths) {
        EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA(path.c_str(), 0, 7, nullptr, OPEN_EXISTING, 0, nullptr)) << path;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(path.c_str(), &found);
        EXPECT_EQ(INVALID_HANDLE_VALUE, search) << path << " as a mask finds " << found.cFileName;
        if (search != INVALID_HANDLE_VALUE) FindClose(search);
    }
    EXPECT_EQ(1, Close().value.integer);
}

// ---- Listings that fail ----

// One listing fault against a watched folder of some files: the fault is set for the rescan after new.txt is
// made, then next.txt is made. Between the two rescans exactly the two new files must be reported, each once,
// and no unchanged file; firstAlone asks that new.txt come in the first rescan.
void Conditions::ExpectOnlyTheNewFiles(const std::string &root, const ListingFault &fault) {
    SCOPED_TRACE(fault.error);
    ASSERT_TRUE(MakeDirectory(root));
    for (int i = 0; i < fault.files; i++) ASSERT_TRUE(WriteTextFile(root + "\\f" + std::to_string(i) + ".txt", "x"));
    EXPECT_OPENED(Open(root));
    HostFailCall(fault.hook, fault.nth, fault.error);
    ASSERT_TRUE(WriteTextFile(root + "\\new.txt", "n"));
    std::vector<std::string> paths = AllPaths(kFirstReportMs, kQuietMs);
    if (fault.firstAlone) EXPECT_EQ((std::vector<std::string>{root + "\\new.txt"}), paths);
    ASSERT_TRUE(WriteTextFile(root + "\\next.txt", "n"));
    std::vector<std::string> later = AllPaths(kFirstReportMs, kQuietMs);
    paths.insert(paths.end(), later.begin(), later.end());
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ((std::vector<std::string>{root + "\\new.txt", root + "\\next.txt"}), paths);
    EXPECT_EQ(1, Close().value.integer);
    HostClearFaults();
}

// A listing that fails once in the middle of the folder: a name too long for the ANSI record is skipped and
// the listing goes on; an error of a share keeps what was stored of the folder and reads it again later.
TEST_F(Conditions, ListingThatFailsPartWayReportsOnlyWhatChanged) {
    for (DWORD error : {static_cast<DWORD>(ERROR_MORE_DATA), static_cast<DWORD>(ERROR_NETNAME_DELETED),
                        static_cast<DWORD>(ERROR_UNEXP_NET_ERR)})
        ExpectOnlyTheNewFiles(In("r" + std::to_string(error)),
                              ListingFault{kHookFindNextFile, 6, error, 20, error == ERROR_MORE_DATA});
}

// A root that cannot be listed at a rescan (renamed away for a moment, a share that dropped) keeps its
// stored files: when it can be listed again, only what changed is reported.
TEST_F(Conditions, RootThatCannotBeListedKeepsItsStoredFiles) {
    for (DWORD error : {static_cast<DWORD>(ERROR_PATH_NOT_FOUND), static_cast<DWORD>(ERROR_ACCESS_DENIED),
                        static_cast<DWORD>(ERROR_NETNAME_DELETED)})
        ExpectOnlyTheNewFiles(In("r" + std::to_string(error)), ListingFault{kHookFindFirstFile, 1, error, 5, false});
}

void MakeFolders(const std::string &root, int folders, int files) {
    for (int d = 0; d < folders; d++) {
        std::string folder = root + "\\d" + std::to_string(d);
        MakeDirectory(folder);
        for (int f = 0; f < files; f++) WriteTextFile(folder + "\\f" + std::to_string(f) + ".txt", "x");
    }
}

// Watches the scratch directory with its subdirectories and appends to each of the files in turn: each is
// reported alone, looked up by its name (a search or two), not found by a walk of the whole tree.
void Conditions::ExpectEachChangeLookedUp(const std::vector<const char *> &names) {
    EXPECT_OPENED(Open(dir, 1));
    for (const char *name : names) {
        SCOPED_TRACE(name);
        HostResetCounters();
        ASSERT_TRUE(AppendTextFile(In(name), "more"));
        EXPECT_EQ((std::vector<std::string>{In(name)}), AllPaths(kFirstReportMs, kQuietMs));
        EXPECT_LE(HostCalls(kHookFindFirstFile), 2) << "looked up, not a walk of the whole tree";
    }
    EXPECT_EQ(1, Close().value.integer);
}

// A folder that may not be listed (a junction like My Music in every Documents folder; a symbolic link met on a
// share, which Windows will not follow there by default; a loop of symbolic links) is remembered: a change
// elsewhere is looked up by its name, as in a tree without it, and not found by walking everything.
TEST_F(Conditions, RefusedFolderLeavesSingleChangesToTheirLookups) {
    MakeFolders(dir, 30, 3);
    for (DWORD error : {static_cast<DWORD>(ERROR_ACCESS_DENIED), static_cast<DWORD>(ERROR_SYMLINK_CLASS_DISABLED),
                        static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME)}) {
        SCOPED_TRACE(error);
        std::string locked = In("locked" + std::to_string(error));
        ASSERT_TRUE(MakeDirectory(locked));
        ASSERT_TRUE(WriteTextFile(locked + "\\inside.txt", "x"));
        HostDenyFolder(locked, error);
        ExpectEachChangeLookedUp({"d7\\new.txt", "d21\\f1.txt"});
        HostClearFaults();
    }
}

// Folders that a cloud sync client keeps as placeholders (OneDrive's, as Windows shows them to most programs)
// are reparse points that hold their own files, not links: there are more of them than a tree's links may
// be, with more inside them, and a change in any is still looked up by its name, not found by a walk.
TEST_F(Conditions, PlaceholderFoldersAreFoldersNotLinks) {
    HostMakeFoldersPlaceholders();
    MakeFolders(dir, 70, 2);
    ASSERT_TRUE(MakeDirectory(In("d7\\inner")));
    ASSERT_TRUE(WriteTextFile(In("d7\\inner\\f.txt"), "x"));
    ExpectEachChangeLookedUp({"d7\\new.txt", "d7\\inner\\f.txt", "d61\\f1.txt"});
}

// ---- Identities, journals that hang, directories closed from a window procedure ----

// A volume that gives a folder another identity at every read: the once-a-second check does not take
// that for a folder made anew, so a quiet wait walks nothing and opens nothing again.
TEST_F(Conditions, UnstableIdentitiesDoNotMakeTheTreeBeWalkedEverySecond) {
    HostMakeIdentitiesUnstable();
    MakeFolders(dir, 3, 2);
    EXPECT_OPENED(Open(dir, 1));
    HostResetCounters();
    EXPECT_EQ("", NextPath(3500));
    EXPECT_EQ(0, HostCalls(kHookFindFirstFile)) << "no walk";
    EXPECT_EQ(0, HostCalls(kHookFindFirstChangeNotificationA)) << "no notification opened again";
    ASSERT_TRUE(WriteTextFile(In("d1\\new.txt"), "n"));
    EXPECT_EQ((std::vector<std::string>{In("d1\\new.txt")}), AllPaths(kFirstReportMs, kQuietMs));
    EXPECT_EQ(1, Close().value.integer);
}

// A journal read whose cancellation never ends (a dead network session): KovraClose still returns, after a
// bounded wait, and leaves the journal's block to the system, which may still write into it.
TEST_F(Conditions, CloseReturnsWhenAJournalReadNeverEnds) {
    HostHangJournalReads();
    EXPECT_OPENED(Open(dir));
    DWORD start = GetTickCount();
    EXPECT_EQ(1, Close().value.integer);
    DWORD took = GetTickCount() - start;
    EXPECT_GE(took, 1500u) << "it waited for the read to end";
    EXPECT_LE(took, 6000u);
    EXPECT_EQ(0, HostFileHandlesOpen());
    EXPECT_EQ(0, HostEventHandlesOpen());
    EXPECT_EQ(1, HostFreeInstance());
    EXPECT_EQ(1, HostFreeBlocksLeftBehind()) << "the journal's block, and nothing else";
}

const uint32_t kPastTheInterval = 61000;  // the DLL's clock moved past the minute between idle walks
const UINT kCloseMessage = WM_USER + 41;

void PostClose() { PostMessageA(HostWindow(), kCloseMessage, 0, 0); }
void CloseOnMessage(UINT message) {
    if (message == kCloseMessage) HostCall("kovraclose");
}

// A window procedure closes every directory while the wait walks a tree that is due for its idle check:
// the wait ends at once with the empty report, with or without a time-out.
TEST_F(Conditions, WaitEndsWhenAWindowProcedureClosesEverythingDuringAnIdleWalk) {
    for (int timeout : {20000, -1}) {
        SCOPED_TRACE(timeout);
        MakeFolders(dir, 6, 1);
        EXPECT_OPENED(Open(dir, 1));
        HostSetTickOffset(kPastTheInterval);
        HostSetMessageHandler(CloseOnMessage);
        HostRunBefore(kHookFindFirstFile, 3, PostClose);  // the idle walk's third folder
        DWORD start = GetTickCount();
        HostResult r = Wait(timeout);
        DWORD took = GetTickCount() - start;
        HostSetMessageHandler(nullptr);
        EXPECT_EQ(0, r.status) << r.value.text;
        EXPECT_EQ(kHostTypeString, r.value.type);
        EXPECT_EQ("", r.value.text);
        EXPECT_LE(took, 3000u);
        EXPECT_GE(HostCalls(kHookFindFirstFile), 3) << "the walk ran";
        EXPECT_EQ(-1, Wait(0).status) << "nothing is open any more";
        HostClearFaults();
        HostResetCounters();
    }
}

// ---- Changes that reach a file without a record naming it ----

std::string Outside(const std::string &dir) { return dir + "_outside"; }

// Files enough that one change is looked up by its name rather than found by walking the tree.
void MakeFiller(const std::string &root) {
    MakeDirectory(root + "\\fill");
    for (int i = 0; i < 60; i++) WriteTextFile(root + "\\fill\\f" + std::to_string(i) + ".txt", "x");
}

// A file link in the tree whose target outside is appended to, then a new file. Wine lists such a link as
// a plain file with its target's size and time, and nothing tells the two apart, so the look after the new
// file cannot know; the idle walk of the tree reports the link as written. (Windows lists a file link with
// its own size and times, which a change of the target leaves as they are.)
TEST_F(Conditions, FileLinkWhoseTargetChangedOutsideIsFoundByTheIdleWalk) {
    const std::string outside = Outside(dir);
    ASSERT_TRUE(MakeDirectory(outside));
    ASSERT_TRUE(WriteTextFile(outside + "\\target.txt", "t"));
    MakeFiller(dir);
    ASSERT_TRUE(LinuxFolderLink(outside + "\\target.txt", In(".link")));
    EXPECT_OPENED(Open(dir, 1));
    Sleep(20);
    ASSERT_TRUE(AppendTextFile(outside + "\\target.txt", "more"));
    ASSERT_TRUE(WriteTextFile(In("x.txt"), "x"));
    EXPECT_EQ((std::vector<std::string>{In("x.txt")}), AllPaths(kFirstReportMs, kQuietMs));
    HostSetTickOffset(kPastTheInterval);
    EXPECT_EQ((std::vector<std::string>{In(".link")}), AllPaths(kFirstReportMs, kQuietMs));
    EXPECT_EQ(1, Close().value.integer);
    RemoveTree(outside);
}

// A file that arrived as a second name of a file outside, then written through the outside name: the next
// look reports it, as a walk of the whole tree does.
void Conditions::ExpectWriteThroughOutsideNameReported() {
    const std::string outside = Outside(dir);
    ASSERT_TRUE(MakeDirectory(outside));
    ASSERT_TRUE(WriteTextFile(outside + "\\shared.txt", "s"));
    MakeFiller(dir);
    EXPECT_OPENED(Open(dir, 1));
    ASSERT_TRUE(LinuxHardLink(outside + "\\shared.txt", In("shared.txt")));
    EXPECT_EQ((std::vector<std::string>{In("shared.txt")}), AllPaths(kFirstReportMs, kQuietMs));
    Sleep(20);
    ASSERT_TRUE(AppendTextFile(outside + "\\shared.txt", "more"));
    ASSERT_TRUE(WriteTextFile(In("y.txt"), "y"));
    std::vector<std::string> paths = AllPaths(kFirstReportMs, kQuietMs);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ((std::vector<std::string>{In("shared.txt"), In("y.txt")}), paths);
    EXPECT_EQ(1, Close().value.integer);
    RemoveTree(outside);
}

TEST_F(Conditions, FileWrittenThroughItsLinkOutsideIsReportedAtTheNextLook) {
    ExpectWriteThroughOutsideNameReported();
}

// The same where KERNEL32 has no GetFileInformationByHandleEx (Windows XP): the count of names is read
// the older way.
TEST_F(Conditions, FileWrittenThroughItsLinkOutsideIsReportedWithoutTheNewerFileInformation) {
    ASSERT_TRUE(HostImportPatched("GetProcAddress"));
    HostHideSystemFunction("GetFileInformationByHandleEx");
    ExpectWriteThroughOutsideNameReported();
}

// A last-write time set without a write (touch, utime) from the Linux side is reported at once, beside a
// new file and alone, where the masks refuse the other file.
TEST_F(Conditions, TimeSetWithoutAWriteIsReportedAtOnce) {
    MakeFiller(dir);
    ASSERT_TRUE(WriteTextFile(In("a.txt"), "a"));
    ASSERT_TRUE(WriteTextFile(In("file.txt"), "f"));
    EXPECT_OPENED(Open(dir, 1, "*.txt"));
    Sleep(20);
    ASSERT_TRUE(LinuxTouch(In("a.txt")));
    ASSERT_TRUE(LinuxWriteFile(In("b.txt"), ""));
    std::vector<std::string> paths = AllPaths(kFirstReportMs, kQuietMs);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ((std::vector<std::string>{In("a.txt"), In("b.txt")}), paths);
    Sleep(20);
    ASSERT_TRUE(LinuxTouch(In("file.txt")));
    ASSERT_TRUE(LinuxWriteFile(In("other.log"), ""));
    EXPECT_EQ((std::vector<std::string>{In("file.txt")}), AllPaths(kFirstReportMs, kQuietMs));
    EXPECT_EQ(1, Close().value.integer);
}

}  // namespace
