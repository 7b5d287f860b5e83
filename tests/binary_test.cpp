// The built Kovra34i.dll file: its exports, imports, message table and version resource.
#include <gtest/gtest.h>

#include <windows.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Looks beside the test program itself, so the current directory does not matter. The + 1 keeps
// the trailing backslash.
std::string DllPath() {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    return folder.substr(0, folder.find_last_of('\\') + 1) + "Kovra34i.dll";
}

// The file's bytes and a reader of its PE32 tables.
struct PeFile {
    std::vector<unsigned char> bytes;
    // Points into bytes, so it is good only as long as that buffer. It stays null when the file is
    // missing or shorter than a DOS header, which is why the tests assert it before they read any
    // table.
    const IMAGE_NT_HEADERS32 *nt = nullptr;

    explicit PeFile(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (bytes.size() < sizeof(IMAGE_DOS_HEADER)) return;
        const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(bytes.data());
        nt = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(bytes.data() + dos->e_lfanew);
    }
    // Turns an address in the loaded image into a pointer into the file, where sections lie at
    // other offsets. With a section at address 0x3000 whose data starts at file offset 0x1800, the
    // address 0x3010 gives offset 0x1810. An address in no section gives null.
    const unsigned char *AtRva(DWORD rva) const {
        const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
        for (int i = 0; i < nt->FileHeader.NumberOfSections; i++, section++) {
            if (rva >= section->VirtualAddress && rva < section->VirtualAddress + section->Misc.VirtualSize)
                return bytes.data() + section->PointerToRawData + (rva - section->VirtualAddress);
        }
        return nullptr;
    }
    const IMAGE_DATA_DIRECTORY &Directory(int index) const { return nt->OptionalHeader.DataDirectory[index]; }
};

std::string Upper(std::string text) {
    // toupper is undefined for negative values, which a plain char above 127 can be.
    for (char &c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(BuiltFile, IsASmall32BitDll) {
    PeFile pe(DllPath());
    ASSERT_NE(pe.nt, nullptr);
    EXPECT_EQ(pe.nt->Signature, IMAGE_NT_SIGNATURE);
    // The file header has the same layout in 32-bit and 64-bit images, so this holds before the
    // magic below confirms that the optional header is the 32-bit one.
    EXPECT_EQ(pe.nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_TRUE(pe.nt->FileHeader.Characteristics & IMAGE_FILE_DLL);
    EXPECT_EQ(pe.nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
    EXPECT_LT(pe.bytes.size(), 64u * 1024) << "the DLL should stay tens of kilobytes";
}

// The same sources give the same bytes: no time stamp in the headers, no symbol table to carry build paths.
TEST(BuiltFile, CarriesNoTimeStampAndNoSymbols) {
    PeFile pe(DllPath());
    ASSERT_NE(pe.nt, nullptr);
    EXPECT_EQ(pe.nt->FileHeader.TimeDateStamp, 0u);
    EXPECT_EQ(pe.nt->FileHeader.PointerToSymbolTable, 0u);
    EXPECT_EQ(pe.nt->FileHeader.NumberOfSymbols, 0u);
    // The export directory has a time stamp of its own, apart from the one in the file header.
    const IMAGE_DATA_DIRECTORY &exports = pe.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    const unsigned char *table = pe.AtRva(exports.VirtualAddress);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(table)->TimeDateStamp, 0u);
    const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(pe.nt);
    for (int i = 0; i < pe.nt->FileHeader.NumberOfSections; i++, section++) {
        // A section name fills up to 8 bytes and has no terminator when it uses them all, so its
        // length must be bounded.
        std::string name(reinterpret_cast<const char *>(section->Name), strnlen(reinterpret_cast<const char *>(section->Name), 8));
        EXPECT_NE(name.rfind(".debug", 0), 0u) << name;
    }
}

TEST(BuiltFile, ExportsExactlyTheTwoDecoratedNames) {
    PeFile pe(DllPath());
    ASSERT_NE(pe.nt, nullptr);
    const IMAGE_EXPORT_DIRECTORY *exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(pe.AtRva(pe.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress));
    ASSERT_NE(exports, nullptr);
    // This counts the exports without a name too, which the set of names below could not show.
    EXPECT_EQ(exports->NumberOfFunctions, 2u);
    std::set<std::string> names;
    // Two steps: AddressOfNames leads to an array, and each entry of it is again an address that
    // needs translating.
    const DWORD *nameRvas = reinterpret_cast<const DWORD *>(pe.AtRva(exports->AddressOfNames));
    for (DWORD i = 0; i < exports->NumberOfNames; i++)
        names.insert(reinterpret_cast<const char *>(pe.AtRva(nameRvas[i])));
    // The number after the @ is the size of the stdcall arguments in bytes: 40 is ten 4-byte
    // arguments, 12 is three. A changed parameter list would therefore change the name and fail
    // here.
    EXPECT_EQ(names, (std::set<std::string>{"_WILExtender2@40", "_WILExtenderQuery@12"}));
}

TEST(BuiltFile, ImportsOnlyFromKernel32AndUser32) {
    PeFile pe(DllPath());
    ASSERT_NE(pe.nt, nullptr);
    const IMAGE_IMPORT_DESCRIPTOR *import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(
        pe.AtRva(pe.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress));
    ASSERT_NE(import, nullptr);
    std::set<std::string> modules;
    // The import table has no count; a descriptor of zeros ends it. Names are compared in
    // capitals, since module names ignore case and their spelling depends on the import library.
    for (; import->Name; import++) modules.insert(Upper(reinterpret_cast<const char *>(pe.AtRva(import->Name))));
    EXPECT_EQ(modules, (std::set<std::string>{"KERNEL32.DLL", "USER32.DLL"}));
    EXPECT_EQ(pe.Directory(IMAGE_DIRECTORY_ENTRY_TLS).Size, 0u) << "no runtime: no thread-local storage";
}

TEST(BuiltFile, MessageTableHoldsEveryTextInUsEnglish) {
    // Loaded as data, the DLL's resources can be read without running its entry point or resolving
    // its imports.
    HMODULE module = LoadLibraryExA(DllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    const std::pair<int, const char *> messages[] = {
        {1000, "Kovrant WIL Extender"},
        {1001, "10100"},
        {1002, "1002: Kovrant Extender: Unknown Function."},
        {1003, "1003: Invalid parameter for xKovraVersion"},
        {1004, "1004: KovraOpen - Too many directories. Maximum is %s"},
        {1005, "1005: Directory does not exist.. %s"},
        {1006, "1006: Can't call \"KovraWait\". You must call \"KovraOpen\" first."},
        {1007, "1007: Directory path longer than maximum. (Windows Maximum path is %s)."},
        {1008, "1008: Error #%s from FindFirstChangeNotification for: %s"},
        {1009, "1009: Access denied to... %s"},
        {1010, "1010: An error (#%s) occured looking for a directory: %s"},
        {1011, "1011: Error. Kovrant not supported for this network connection: %s"},
        {1013, "1013: Winbatch Array processing error."},
        {1999, "1999: Not enough memory."},
    };
    for (const auto &message : messages) {
        char text[256] = {};
        // LoadStringA returns the number of characters copied, and 0 when there is no such string.
        EXPECT_GT(LoadStringA(module, message.first, text, sizeof text), 0) << message.first;
        EXPECT_STREQ(text, message.second) << message.first;
    }
    char text[64];
    EXPECT_EQ(LoadStringA(module, 1012, text, sizeof text), 0) << "there is no message 1012";
    // Strings are stored in blocks of 16, numbered from 1: message 1000 is in block 63 and 1999 in
    // block 125. LoadStringA does not tell which language it found, so the blocks are looked up by
    // language here.
    for (int block : {1000 / 16 + 1, 1999 / 16 + 1})
        EXPECT_NE(FindResourceExA(module, RT_STRING, MAKEINTRESOURCEA(block), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)),
                  nullptr);
    FreeLibrary(module);
}

TEST(BuiltFile, VersionResourceStates10100) {
    std::string path = DllPath();
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    // The pointers VerQueryValueA gives below lead into info, which must therefore outlive them.
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &length));
    // The high word of the upper half is the major version, so the whole number 10100 stands there
    // and the other three parts are 0.
    EXPECT_EQ(fixed->dwFileVersionMS, 10100u << 16);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 10100u << 16);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);

    WORD *translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation), &length));
    // The length is in bytes: one pair of language and code page is two WORDs, 4 bytes.
    ASSERT_GE(length, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1252);

    const std::pair<const char *, const char *> strings[] = {
        {"FileVersion", "1.01.00"},
        {"ProductVersion", "1.01.00, April 2003"},
        {"FileDescription", "Kovrant Extender"},
        {"InternalName", "Kovrant Extender"},
        {"ProductName", "Kovrant Extender"},
        {"OriginalFilename", "Kovra34i.dll"},
    };
    for (const auto &entry : strings) {
        char *value = nullptr;
        // The folder name joins the pair checked above in hexadecimal: language 0409, then code
        // page 1252, which is 04E4.
        std::string key = std::string("\\StringFileInfo\\040904E4\\") + entry.first;
        ASSERT_TRUE(VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void **>(&value), &length)) << entry.first;
        EXPECT_STREQ(value, entry.second) << entry.first;
    }
}

}  // namespace
