// kovrahost's command line: UTF-16 arguments and their exact ANSI forms.
#include "arguments.h"

#include <windows.h>

// The C runtime's own split of the UTF-16 command line (msvcrt, already loaded: no shell32 to load, which
// takes Wine a while at a moment when a Ctrl+C should already be caught).
extern "C" int __cdecl __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***environment, int expandWildcards,
                                      int *startInfo);

namespace {

const UINT kUtf8CodePage = 65001;

std::string ToUtf8(const std::wstring &wide) {
    if (wide.empty()) return std::string();
    int count = WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
    std::string utf8(count > 0 ? count : 0, '\0');
    if (count > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), &utf8[0], count, nullptr, nullptr);
    return utf8;
}

std::wstring Widen(const std::string &text, UINT codePage, DWORD flags) {
    if (text.empty()) return std::wstring();
    int count = MultiByteToWideChar(codePage, flags, text.data(), (int)text.size(), nullptr, 0);
    std::wstring wide(count > 0 ? count : 0, L'\0');
    if (count > 0) MultiByteToWideChar(codePage, flags, text.data(), (int)text.size(), &wide[0], count);
    return wide;
}

// The ANSI bytes of a text without best-fit look-alikes; *lossy when a character had no form. Under the UTF-8
// code page the system takes no default character and reports what it cannot convert by failing.
std::string NarrowStrictly(const std::wstring &wide, bool *lossy) {
    *lossy = false;
    if (wide.empty()) return std::string();
    bool utf8 = GetACP() == kUtf8CodePage;
    DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL *usedDefaultPointer = utf8 ? nullptr : &usedDefault;
    int count = WideCharToMultiByte(CP_ACP, flags, wide.data(), (int)wide.size(), nullptr, 0, nullptr, usedDefaultPointer);
    if (count <= 0) {
        *lossy = true;
        // What the text shows with a '?' for each character that has no form, for messages only.
        flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
        usedDefaultPointer = nullptr;
        count = WideCharToMultiByte(CP_ACP, flags, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
        if (count <= 0) return std::string();
    }
    std::string ansi(count, '\0');
    WideCharToMultiByte(CP_ACP, flags, wide.data(), (int)wide.size(), &ansi[0], count, nullptr, usedDefaultPointer);
    if (usedDefault) *lossy = true;
    return ansi;
}

}  // namespace

bool ExactAnsi(const std::wstring &wide, std::string *ansi) {
    bool lossy;
    *ansi = NarrowStrictly(wide, &lossy);
    // The round trip catches what the flags let through (a code page that maps two characters to one byte).
    return !lossy && Widen(*ansi, CP_ACP, 0) == wide;
}

bool AnsiPath(const std::wstring &path, std::string *ansi) {
    if (ExactAnsi(path, ansi)) return true;
    DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (size == 0) return false;
    std::wstring shortPath(size, L'\0');
    DWORD n = GetShortPathNameW(path.c_str(), &shortPath[0], size);
    if (n == 0 || n >= size) return false;
    shortPath.resize(n);
    return ExactAnsi(shortPath, ansi);
}

std::wstring WidenUtf8(const std::string &text) {
    std::wstring wide = Widen(text, CP_UTF8, MB_ERR_INVALID_CHARS);
    return wide.empty() && !text.empty() ? Widen(text, CP_ACP, 0) : wide;
}

std::vector<CommandArgument> ReadCommandArguments() {
    std::vector<CommandArgument> args;
    int count = 0, startInfo = 0;
    wchar_t **list = nullptr, **environment = nullptr;
    if (__wgetmainargs(&count, &list, &environment, 0, &startInfo) < 0 || !list) return args;
    for (int i = 1; i < count; i++) {
        CommandArgument a;
        a.wide = list[i];
        a.shown = ToUtf8(a.wide);
        a.exact = ExactAnsi(a.wide, &a.ansi);
        args.push_back(a);
    }
    return args;
}
