// The GoogleTest fixture every extender test uses: a fresh module and instance per test, no leaks at the end.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "host.h"

// The text of a result or error message.
inline std::string MessageOf(const HostResult &r) {
    return r.value.text;
}

// All violations recorded so far, one per line, for failure messages.
inline std::string ViolationText() {
    std::string all;
    for (const std::string &v : HostViolations()) all += v + "\n";
    return all;
}

// Whether some recorded violation contains the text.
inline bool HasViolation(const char *text) {
    for (const std::string &v : HostViolations())
        if (v.find(text) != std::string::npos) return true;
    return false;
}

// The table entry with this (lower-case) name, or null.
inline const HostTableEntry *TableEntry(const char *name) {
    for (const HostTableEntry &e : HostTable())
        if (strcmp(e.name, name) == 0) return &e;
    return nullptr;
}

// The value of a constant in the table; fails the test when there is none.
inline int32_t ConstantOf(const char *name) {
    const HostTableEntry *e = TableEntry(name);
    EXPECT_TRUE(e && e->kind == 3) << "no constant " << name;
    if (!e) return 0;
    int32_t value;
    memcpy(&value, e->value, sizeof value);
    return value;
}

// The texts of an array result's elements (integers as their decimal text).
inline std::vector<std::string> TextsOf(const HostResult &r) {
    std::vector<std::string> texts;
    for (const HostItem &e : r.elements)
        texts.push_back(e.type == kHostTypeString ? e.text : std::to_string(e.integer));
    return texts;
}

// Loads the DLL, creates the instance and reads the table; at the end frees it and expects nothing left over.
class ExtenderTest : public ::testing::Test {
protected:
    virtual const char *ModuleName() const { return "Kovra34i.dll"; }

    void SetUp() override {
        ASSERT_TRUE(HostLoad(ModuleName())) << ViolationText();
        HostClearViolations();
        HostClearFaults();
        HostResetCounters();
        ASSERT_EQ(9, HostCreateInstance()) << ViolationText();
        ASSERT_TRUE(HostReadTable()) << ViolationText();
    }

    void TearDown() override {
        if (!HostModule()) return;
        HostClearFaults();
        if (HostInstance()) EXPECT_EQ(1, HostFreeInstance());
        EXPECT_EQ(0, HostBlocksOutstanding()) << "GlobalAlloc blocks not freed";
        EXPECT_EQ(0, HostSearchHandlesOpen()) << "FindFirstFileA handles not closed";
        EXPECT_EQ(0, HostNotifyHandlesOpen()) << "change notifications not closed";
        EXPECT_EQ(0, HostFileHandlesOpen()) << "journal handles not closed";
        EXPECT_EQ(0, HostEventHandlesOpen()) << "journal handles not closed";
        EXPECT_TRUE(HostViolations().empty()) << ViolationText();
        HostUnload();
    }
};
