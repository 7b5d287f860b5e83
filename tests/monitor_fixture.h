// A test instance of the extender with a scratch directory, and one-line script calls.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "fixture.h"
#include "host.h"

class MonitorTest : public ExtenderTest {
protected:
    std::string dir;  // scratch directory, no trailing backslash

    void SetUp() override {
        ExtenderTest::SetUp();
        dir = MakeScratchDirectory();
    }
    void TearDown() override {
        ExtenderTest::TearDown();
        RemoveTree(dir);
    }

    std::string In(const std::string &name) const { return dir + "\\" + name; }

    static HostResult Open(const std::string &directory, int subdirs = 0, const std::string &include = "",
                           const std::string &exclude = "") {
        return HostCall("kovraopen", {directory, subdirs, include, exclude});
    }
    static HostResult Wait(int timeout) { return HostCall("kovrawait", {timeout}); }
    static HostResult WaitArray(int timeout) { return HostCall("kovrawait", {timeout, 1}); }
    static HostResult Close() { return HostCall("kovraclose"); }

    // The creation time of a file as the system reports it.
    static unsigned long long CreationTimeOf(const std::string &path) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
        return static_cast<unsigned long long>(data.ftCreationTime.dwHighDateTime) << 32 | data.ftCreationTime.dwLowDateTime;
    }

    // The path of the next change, or "" when the wait ends without one.
    static std::string NextPath(int timeout = 5000) {
        HostResult r = Wait(timeout);
        EXPECT_EQ(r.status, 0) << r.value.text;
        EXPECT_EQ(r.value.type, kHostTypeString);
        return r.value.text;
    }

    // The paths of every change reported until a wait ends without one.
    static std::vector<std::string> AllPaths(int firstTimeout, int laterTimeout = 0) {
        std::vector<std::string> paths;
        for (std::string path = NextPath(firstTimeout); !path.empty(); path = NextPath(laterTimeout))
            paths.push_back(path);
        return paths;
    }
};

#define EXPECT_OPENED(result)                                    \
    do {                                                         \
        HostResult opened_ = (result);                           \
        EXPECT_EQ(opened_.status, 0) << opened_.value.text;      \
        EXPECT_EQ(opened_.value.type, kHostTypeInteger);         \
        EXPECT_EQ(opened_.value.integer, 1);                     \
    } while (0)
