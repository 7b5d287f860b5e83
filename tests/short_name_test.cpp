// Short 8.3 aliases through the shipped DLL: a change that the system reports under a file's or a folder's
// alias (LONGFO~1 for longfoldername) is reported under the long name a walk lists, and a name that may be an
// alias makes the rescan walk the whole tree. The host plays the aliases: it names the files by them in the
// journal's records and resolves them in the paths the DLL looks up.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "monitor_fixture.h"

namespace {

const int kFillers = 100;         // enough entries that a name or two cost less to look up than a walk
const int kFirstReportMs = 5000;  // the longest a change may take to be reported
const int kQuietMs = 500;         // a wait this long that returns nothing ends a drain

struct Alias {
    const char *longName;
    const char *alias;
};

// One case: the aliases the system reports, the file written (relative to the root), and whether the
// rescan of that change walks the whole tree.
struct AliasCase {
    const char *name;
    Alias aliases[2];
    const char *written;
    bool walks;
};

void PrintTo(const AliasCase &c, std::ostream *out) { *out << c.name; }

const AliasCase kCases[] = {
    {"PlainNameIsLookedUp", {}, "report_1.txt", false},
    {"NewFileNamedWithATildeAndADigit", {}, "report~1.txt", true},
    {"NewFileNamedWithATildeAndAZero", {}, "report~0.txt", true},
    {"NewFileNamedWithATildeAndANine", {}, "report~9.txt", true},
    {"FileInAFolderNamedWithATildeAndADigit", {}, "keep~2\\inside.txt", true},
    {"FileReportedByItsAlias", {{"longfilename.txt", "LONGFI~1.TXT"}}, "longfilename.txt", true},
    {"FolderReportedByItsAlias", {{"longfoldername", "LONGFO~1"}}, "longfoldername\\new.txt", true},
    {"FolderAndFileReportedByTheirAliases", {{"longfoldername", "LONGFO~1"}, {"longfilename.txt", "LONGFI~1.TXT"}},
     "longfoldername\\longfilename.txt", true},
};

class ShortNames : public MonitorTest, public ::testing::WithParamInterface<AliasCase> {};

// Whether the DLL searched the whole root since the counters were reset: a walk of the whole tree.
bool WalkedRoot(const std::string &root) {
    for (const std::string &p : HostSearchPatterns())
        if (p == root + "\\*") return true;
    return false;
}

TEST_P(ShortNames, ChangeIsReportedUnderItsLongName) {
    const AliasCase &c = GetParam();
    for (int i = 0; i < kFillers; i++) ASSERT_TRUE(WriteTextFile(In("fill" + std::to_string(i) + ".txt"), "x"));
    ASSERT_TRUE(MakeDirectory(In("longfoldername")));
    ASSERT_TRUE(WriteTextFile(In("longfoldername\\old.txt"), "old"));
    ASSERT_TRUE(MakeDirectory(In("keep~2")));
    EXPECT_OPENED(Open(dir, 1));
    for (const Alias &a : c.aliases)
        if (a.longName) HostReportNameAs(a.longName, a.alias);

    // Written new, then appended to: each time one report, under the path the disk holds.
    const std::string path = In(c.written);
    for (int step = 0; step < 2; step++) {
        SCOPED_TRACE(step == 0 ? "new file" : "append");
        HostResetCounters();
        ASSERT_TRUE(step == 0 ? WriteTextFile(path, "new") : AppendTextFile(path, "more"));
        EXPECT_EQ(std::vector<std::string>{path}, AllPaths(kFirstReportMs, kQuietMs));
        if (c.aliases[0].longName) EXPECT_GT(HostRecordsNamedByAlias(), 0) << "a record named the change by an alias";
        EXPECT_EQ(c.walks, WalkedRoot(dir)) << (c.walks ? "a name that may be an alias walks the whole tree"
                                                         : "a plain name is looked up");
    }
    EXPECT_OPENED(Close());
}

INSTANTIATE_TEST_SUITE_P(Aliases, ShortNames, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AliasCase> &info) { return std::string(info.param.name); });

}  // namespace
