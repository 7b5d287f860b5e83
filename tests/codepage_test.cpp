// Names in the ANSI code pages whose characters take more than one byte, through the shipped DLL: 932, where
// a character's second byte may be a backslash and the extender's folding makes different names equal, and
// 65001 (UTF-8), where every name converts. Each step is judged as a rescan of the whole tree would report it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "journal_verifier.h"
#include "monitor_fixture.h"

namespace {

// ---- Windows' rule for UTF-8 conversions, which Wine does not enforce ----

// Windows refuses a conversion to UTF-8 with any flag but WC_ERR_INVALID_CHARS (ERROR_INVALID_FLAGS) or with a
// default character or its flag pointer (ERROR_INVALID_PARAMETER), and WC_ERR_INVALID_CHARS for any other
// code page but 54936 (ERROR_INVALID_FLAGS); Wine converts anyway. The DLL's import of WideCharToMultiByte is
// replaced with one that refuses as Windows does and counts what it refused.
int g_conversions, g_refused;

bool IsUtf8(UINT codePage) {
    return codePage == CP_UTF8 || ((codePage == CP_ACP || codePage == CP_THREAD_ACP) && GetACP() == CP_UTF8);
}

// The error Windows gives for these arguments before it converts anything, or 0.
DWORD WindowsRefusal(UINT codePage, DWORD flags, LPCCH defaultChar, LPBOOL usedDefault) {
    const DWORD invalidChars = WC_ERR_INVALID_CHARS;
    if (IsUtf8(codePage)) {
        if (flags & ~invalidChars) return ERROR_INVALID_FLAGS;
        if (defaultChar || usedDefault) return ERROR_INVALID_PARAMETER;
        return 0;
    }
    return (flags & invalidChars) && codePage != 54936 ? ERROR_INVALID_FLAGS : 0;
}

int WINAPI StrictWideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH wide, int wideLength, LPSTR to, int room,
                                     LPCCH defaultChar, LPBOOL usedDefault) {
    g_conversions++;
    if (DWORD error = WindowsRefusal(codePage, flags, defaultChar, usedDefault)) {
        g_refused++;
        SetLastError(error);
        return 0;
    }
    return WideCharToMultiByte(codePage, flags, wide, wideLength, to, room, defaultChar, usedDefault);
}

// Points the module's import of KERNEL32!WideCharToMultiByte at the strict one; false when there is none.
bool ReplaceConversion(HMODULE module) {
    BYTE *base = reinterpret_cast<BYTE *>(module);
    IMAGE_NT_HEADERS32 *nt = reinterpret_cast<IMAGE_NT_HEADERS32 *>(base + reinterpret_cast<IMAGE_DOS_HEADER *>(base)->e_lfanew);
    IMAGE_DATA_DIRECTORY imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (IMAGE_IMPORT_DESCRIPTOR *d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
         imports.VirtualAddress && d->Name; d++) {
        if (lstrcmpiA(reinterpret_cast<const char *>(base + d->Name), "KERNEL32.dll") != 0 || !d->OriginalFirstThunk) continue;
        IMAGE_THUNK_DATA32 *names = reinterpret_cast<IMAGE_THUNK_DATA32 *>(base + d->OriginalFirstThunk);
        IMAGE_THUNK_DATA32 *slots = reinterpret_cast<IMAGE_THUNK_DATA32 *>(base + d->FirstThunk);
        for (int i = 0; names[i].u1.AddressOfData; i++) {
            if (IMAGE_SNAP_BY_ORDINAL32(names[i].u1.Ordinal)) continue;
            const char *name = reinterpret_cast<const char *>(reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names[i].u1.AddressOfData)->Name);
            if (lstrcmpA(name, "WideCharToMultiByte") != 0) continue;
            DWORD old;
            if (!VirtualProtect(&slots[i], sizeof slots[i], PAGE_READWRITE, &old)) return false;
            slots[i].u1.Function = static_cast<DWORD>(reinterpret_cast<uintptr_t>(&StrictWideCharToMultiByte));
            VirtualProtect(&slots[i], sizeof slots[i], old, &old);
            return true;
        }
    }
    return false;
}

// ---- The steps ----

enum OpKind { kWrite, kAppend, kFolder, kRename, kDelete };

// One change, by wide names relative to the watched folder, made through the wide functions.
struct Op {
    OpKind kind;
    const wchar_t *name;
    const wchar_t *to;  // kRename only
};

struct Step {
    const char *what;
    int withSubdirs, withoutSubdirs;  // the reports a rescan of the whole tree gives for it
    bool lookedUp;                    // the rescan must look the names up, not walk the whole tree
    std::vector<Op> ops;
};

// Code page 932. ソ 83 5C, 表 95 5C, 能 94 5C, 予 97 5C: the second byte is a backslash. In the extender's
// folding ア 83 41 equals ヂ 83 61 (trail bytes A and a), and lead byte 8A folds to 9A and 8C to 9C:
// 漢 8A BF equals 堊 9A BF, 窟 8C 41 equals 廣 9C 41, 浬 8A 5C equals 喀 9A 5C, and 晦 8A 41, 哂 9A 41,
// 蛎 8A 61, 啾 9A 61 are all one name. A twin that the system lists before a stored name (廣 before 窟) is
// paired with it by a rescan of the whole tree: reported as written, and the stored name as new.
const std::vector<Step> kJapaneseSteps = {
    {"a new name with a backslash byte beside a plain one", 2, 2, false,
     {{kWrite, L"\u30bd.txt"}, {kWrite, L"plain.txt"}}},
    {"a new folder whose name ends in a backslash byte, holding such names", 3, 0, false,
     {{kFolder, L"\u30bd"}, {kWrite, L"\u30bd\\\u30bd.txt"}, {kWrite, L"\u30bd\\\u8868.txt"}, {kWrite, L"\u30bd\\a.txt"}}},
    {"a write and a new name in that folder", 2, 0, false,
     {{kAppend, L"\u30bd\\\u8868.txt"}, {kWrite, L"\u30bd\\\u80fd.txt"}}},
    {"folding twins in one burst, and a name without its twin", 5, 5, false,
     {{kWrite, L"\u30a2.txt"}, {kWrite, L"\u30c2.txt"}, {kWrite, L"\u6f22.txt"}, {kWrite, L"\u580a.txt"}, {kWrite, L"\u7a9f.txt"}}},
    {"a twin beside a stored name, twins with backslash bytes, four alike in the folder, a write to a twin", 9, 5, false,
     {{kWrite, L"\u5ee3.txt"}, {kWrite, L"\u6d6c.txt"}, {kWrite, L"\u5580.txt"}, {kWrite, L"\u30bd\\\u6666.txt"},
      {kWrite, L"\u30bd\\\u54c2.txt"}, {kWrite, L"\u30bd\\\u86ce.txt"}, {kWrite, L"\u30bd\\\u557e.txt"},
      {kAppend, L"\u30c2.txt"}}},
    {"a file and the folder renamed", 9, 1, false,
     {{kRename, L"\u30bd.txt", L"\u4e88.txt"}, {kRename, L"\u30bd", L"\u8868"}}},
    {"files removed, one in the renamed folder", 0, 0, false,
     {{kDelete, L"\u4e88.txt"}, {kDelete, L"\u8868\\a.txt"}}},
};

// Code page 65001. 中 and 😀 (four bytes, two UTF-16 units) have no form in any single-byte code page, and
// no UTF-8 byte after the first is ever a backslash, so single changes are looked up. In the extender's
// folding second bytes 8A and 8C fold to 9A and 9C: Ê C3 8A equals Ú C3 9A, Ō C5 8C equals Ŝ C5 9C (and Ō,
// listed first, is paired with a stored Ŝ as 廣 is with 窟 above).
const std::vector<Step> kUtf8Steps = {
    {"new names outside every single-byte code page", 2, 2, true, {{kWrite, L"\u4e2d.txt"}, {kWrite, L"\U0001F600.txt"}}},
    {"a new folder of such names", 2, 0, false, {{kFolder, L"\u4e2d"}, {kWrite, L"\u4e2d\\\u30bd.txt"}, {kWrite, L"\u4e2d\\\u00ca.txt"}}},
    {"a write in that folder", 1, 0, true, {{kAppend, L"\u4e2d\\\u30bd.txt"}}},
    {"folding twins in one burst, and a name without its twin", 3, 3, false,
     {{kWrite, L"\u00ca.txt"}, {kWrite, L"\u00da.txt"}, {kWrite, L"\u015c.txt"}}},
    {"a twin beside a stored name, and a write to a twin", 3, 3, false, {{kWrite, L"\u014c.txt"}, {kAppend, L"\u00da.txt"}}},
    {"a file and the folder renamed", 3, 1, false, {{kRename, L"\U0001F600.txt", L"\U0001F642.txt"}, {kRename, L"\u4e2d", L"\u6587"}}},
    {"files removed, one in the renamed folder", 0, 0, false, {{kDelete, L"\U0001F642.txt"}, {kDelete, L"\u6587\\\u00ca.txt"}}},
};

std::wstring Wide(const std::string &ascii) { return std::wstring(ascii.begin(), ascii.end()); }

bool WriteWide(const std::wstring &path, DWORD disposition, const char *content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    SetFilePointer(file, 0, nullptr, FILE_END);
    DWORD written = 0;
    BOOL ok = WriteFile(file, content, lstrlenA(content), &written, nullptr);
    CloseHandle(file);
    return ok && written == static_cast<DWORD>(lstrlenA(content));
}

bool Apply(const std::wstring &root, const Op &op) {
    std::wstring path = root + L"\\" + op.name;
    switch (op.kind) {
    case kWrite: return WriteWide(path, CREATE_ALWAYS, "written");
    case kAppend: return WriteWide(path, OPEN_EXISTING, " and more");
    case kFolder: return CreateDirectoryW(path.c_str(), nullptr) != 0;
    case kRename: return MoveFileW(path.c_str(), (root + L"\\" + op.to).c_str()) != 0;
    case kDelete: return DeleteFileW(path.c_str()) != 0;
    }
    return false;
}

const int kFillerFiles = 100;  // so that a few names cost less to look up than a walk of the tree

template <UINT codePage>
class CodePage : public MonitorTest {
protected:
    void SetUp() override {
        MonitorTest::SetUp();
        ASSERT_EQ(codePage, GetACP()) << "the test runs under a locale whose ANSI code page is " << codePage;
        ASSERT_TRUE(ReplaceConversion(HostModule())) << "the DLL imports WideCharToMultiByte";
        g_conversions = g_refused = 0;
    }

    void Run(const std::vector<Step> &steps, int subdirs) {
        for (int i = 0; i < kFillerFiles; i++) ASSERT_TRUE(WriteTextFile(In("old" + std::to_string(i) + ".txt"), "old"));
        ASSERT_TRUE(MakeDirectory(In("sub")));
        ASSERT_TRUE(WriteTextFile(In("sub\\old.txt"), "old"));
        Verifier verifier;
        verifier.Watch(dir, subdirs);
        for (const Step &step : steps) {
            SCOPED_TRACE(step.what);
            for (const Op &op : step.ops) ASSERT_TRUE(Apply(Wide(dir), op)) << "change " << &op - &step.ops[0];
            StepResult r = verifier.Step();
            EXPECT_EQ(0, r.lost) << r.firstProblem;
            EXPECT_EQ(0, r.duplicated) << r.firstProblem;
            EXPECT_EQ(0, r.differences) << "stored snapshot against the test's walk: " << r.firstProblem;
            EXPECT_EQ(subdirs ? step.withSubdirs : step.withoutSubdirs, r.expected) << "reports by the test's own walks";
            if (step.lookedUp) EXPECT_EQ(0, r.full) << "a change whose names convert exactly is looked up";
            printf("code page %u, %s subdirectories, %s: %d reports (%d expected), %d partial, %d full rescans, %d searches\n",
                   codePage, subdirs ? "with" : "without", step.what, r.reports, r.expected, r.partial, r.full, r.searches);
        }
        EXPECT_EQ(1, Close().value.integer);
        EXPECT_EQ(0, g_refused) << "conversions that Windows refuses in this code page";
        EXPECT_GT(g_conversions, 0) << "the journal's names went through the replaced conversion";
    }
};

using CodePage932 = CodePage<932>;
using CodePage65001 = CodePage<65001>;

TEST_F(CodePage932, WithSubdirectoriesReportsWhatAWholeTreeRescanReports) { Run(kJapaneseSteps, 1); }
TEST_F(CodePage932, WithoutSubdirectoriesReportsWhatAWholeTreeRescanReports) { Run(kJapaneseSteps, 0); }
TEST_F(CodePage65001, WithSubdirectoriesReportsWhatAWholeTreeRescanReports) { Run(kUtf8Steps, 1); }
TEST_F(CodePage65001, WithoutSubdirectoriesReportsWhatAWholeTreeRescanReports) { Run(kUtf8Steps, 0); }

}  // namespace
