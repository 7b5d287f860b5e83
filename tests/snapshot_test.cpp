// Snapshots through the shipped DLL: unsearchable directories, deep trees and a directory link loop.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "monitor_fixture.h"

namespace {

using Snapshot = MonitorTest;

TEST_F(Snapshot, UnsearchableSubdirectoryContributesNothing) {
    MakeDirectory(In("locked"));
    WriteTextFile(In("locked\\inside.txt"), "x");
    WriteTextFile(In("outside.txt"), "x");
    // Searches of KovraOpen: the probe, the root, then the subdirectory.
    HostFailCall(kHookFindFirstFile, 3, ERROR_ACCESS_DENIED);
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ(HostCalls(kHookFindFirstFile), 3);
    EXPECT_EQ(NextPath(0), "");
    // The next rescan can search it: its file was not in the first snapshot, so it is new now.
    WriteTextFile(In("trigger.txt"), "x");
    EXPECT_EQ(AllPaths(5000), (std::vector<std::string>{In("trigger.txt"), In("locked\\inside.txt")}));
}

TEST_F(Snapshot, RootThatVanishesGivesAnEmptySnapshotWithoutError) {
    std::string root = In("root");
    MakeDirectory(root);
    WriteTextFile(root + "\\a.txt", "x");
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_OPENED(Open(root));
    RemoveTree(root);
    // Both directories rescan; the removed root's snapshot is now empty and nothing is reported.
    EXPECT_EQ(NextPath(1500), "");
    MakeDirectory(root);
    WriteTextFile(root + "\\a.txt", "x");
    std::vector<std::string> paths = AllPaths(5000);
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths[0], root + "\\a.txt");
}

// A chain of directories deeper than the system's path limit; the walk takes what it can search.
TEST_F(Snapshot, DeepChainIsWalkedAsFarAsItCanBeSearched) {
    std::wstring wide = L"\\\\?\\" + std::wstring(dir.begin(), dir.end());
    std::string path = dir;
    std::vector<std::string> files;
    for (int level = 0; level < 9; level++) {
        std::string component(60, static_cast<char>('a' + level));
        path += "\\" + component;
        wide += L"\\" + std::wstring(component.begin(), component.end());
        ASSERT_TRUE(CreateDirectoryW(wide.c_str(), nullptr)) << level;
        files.push_back(path + "\\f.txt");
    }
    EXPECT_OPENED(Open(dir, 1, "*.txt"));
    EXPECT_EQ(HostSearchHandlesOpen(), 0);
    EXPECT_EQ(NextPath(0), "");
    // Files written at every level: those in the directories the system lets the walk search are reported
    // (the shallowest levels), none with a path longer than the report's limit.
    for (const std::string &file : files) {
        std::wstring w = L"\\\\?\\" + std::wstring(file.begin(), file.end());
        HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
    }
    WriteTextFile(In("trigger.log"), "t");  // a root change, in case the platform misses the deep ones
    // The system's wide search takes longer patterns here: a level is searched when its directory's path
    // with a backslash, a star and a terminator fits the extender's 520-byte path buffer, and a file in it
    // is reported when its path fits the report (518 characters).
    std::vector<std::string> searchable;
    for (const std::string &file : files) {
        size_t directoryLength = file.size() - strlen("\\f.txt");
        if (directoryLength + 3 <= 520 && file.size() <= 518) searchable.push_back(file);
    }
    ASSERT_FALSE(searchable.empty());
    ASSERT_LT(searchable.size(), files.size()) << "the chain must reach beyond the limit";
    std::vector<std::string> paths = AllPaths(5000);
    std::sort(paths.begin(), paths.end());
    std::sort(searchable.begin(), searchable.end());
    EXPECT_EQ(paths, searchable);
}

// Names at the edge of the 520-byte path buffer, served by the host's virtual tree: the real file system
// here refuses paths that long. Root V:\v\ is 5 bytes; two 200-byte directories put the walk at byte 407.
TEST_F(Snapshot, NamesThatWouldNotFitThePathBufferAreSkipped) {
    const std::string root = "V:\\v";
    const std::string a(200, 'A'), b(200, 'B'), c(200, 'C');
    const std::string inner = a + "\\" + b + "\\";
    std::vector<std::string> tree = {a + "\\", inner, inner + c + "\\", inner + c + "\\deep.txt"};
    HostSetVirtualTree(root, dir, tree);
    EXPECT_OPENED(Open(root, 1));
    EXPECT_EQ(NextPath(0), "");

    const std::string fits(112, 'f');     // 407 + 112 + terminator = 520: the last name that fits
    const std::string tooLong(113, 'g');  // one byte more
    const std::string whole(111, 'h');    // a full path of exactly 518 characters
    // A folder needs room for its name, a backslash, a star and a terminator: 407 + 110 + 3 = 520 is the
    // last that is searched (nothing in it fits), and a folder of 111 characters (518 + 3 = 521) is not.
    const std::string fitsFolder(110, 'k'), tooLongFolder(111, 'm');
    tree.push_back(inner + fits);
    tree.push_back(inner + tooLong);
    tree.push_back(inner + whole);
    tree.push_back(inner + fitsFolder + "\\");
    tree.push_back(inner + tooLongFolder + "\\");
    tree.push_back(a + "\\top.txt");
    HostSetVirtualTree(root, dir, tree);
    HostResetCounters();
    WriteTextFile(In("trigger"), "t");  // the real directory behind the virtual root's notification

    std::vector<std::string> paths = AllPaths(5000);
    const std::string prefix = root + "\\" + inner;
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0], root + "\\" + a + "\\top.txt");
    EXPECT_EQ(paths[1], prefix + whole);
    EXPECT_EQ(paths[1].size(), 518u);
    EXPECT_EQ(paths[2], (prefix + fits).substr(0, 518)) << "a 519-character path is cut to 518";
    // The deepest directory, whose pattern would need 610 bytes, is never searched, nor the folder of 111
    // characters; the one of 110 is, with a pattern of 519 characters, the longest the buffer holds.
    EXPECT_EQ(HostLongestSearchPattern(), prefix.size() + fitsFolder.size() + 2);
    EXPECT_EQ(HostLongestSearchPattern(), 519u);
    for (const std::string &pattern : HostSearchPatterns())
        EXPECT_EQ(pattern.find(tooLongFolder), std::string::npos) << "searched: " << pattern;
}

#ifdef KOVRA_LINK_LOOP
// KOVRA_LINK_LOOP holds a.txt and, in inner, links up (to itself), top (to the folder above it) and side (to
// linkloopside beside it). A link back to a folder on its own path is not entered: the same files would be
// reported again at every turn, and a link to a drive's root would walk the whole drive. Other links are.
TEST_F(Snapshot, LinkBackToAFolderOnItsPathIsNotEntered) {
    const std::string root = KOVRA_LINK_LOOP;
    const std::string side = root + "side";
    EXPECT_OPENED(Open(root, 1, "*.txt"));
    EXPECT_EQ(HostSearchHandlesOpen(), 0);
    EXPECT_EQ(NextPath(0), "");
    WriteTextFile(side + "\\fresh.txt", "x");
    std::string fresh = root + "\\fresh.txt";
    WriteTextFile(fresh, "x");
    std::vector<std::string> paths = AllPaths(5000);
    DeleteFileA(fresh.c_str());
    DeleteFileA((side + "\\fresh.txt").c_str());
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ((std::vector<std::string>{fresh, root + "\\inner\\side\\fresh.txt"}), paths);
    for (const std::string &pattern : HostSearchPatterns()) {
        EXPECT_EQ(std::string::npos, pattern.find("\\up\\")) << pattern;
        EXPECT_EQ(std::string::npos, pattern.find("\\top\\")) << pattern;
    }
}
#endif

}  // namespace
