// The script runner's clock: TimeYmdHms gives the local time as WIL writes it (YYYY:MM:DD:HH:MM:SS, the
// form of the extender's times too), and TimeDiffSecs the seconds between two such times.
#include "evaluation.h"

#include <stdio.h>

namespace {

const char kTimeForm[] = "YYYY:MM:DD:HH:MM:SS";
const size_t kTimeLength = sizeof kTimeForm - 1;
const ULONGLONG kTicksPerSecond = 10000000;  // FILETIME counts 100 ns

std::string TimeText(const SYSTEMTIME &t) {
    char text[32];
    snprintf(text, sizeof text, "%04u:%02u:%02u:%02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    return text;
}

// A time in the form YYYY:MM:DD:HH:MM:SS as seconds since 1601; false when it is not a valid time.
bool SecondsOf(const std::string &text, ULONGLONG *seconds) {
    if (text.size() != kTimeLength) return false;
    for (size_t i = 0; i < kTimeLength; i++)
        if ((kTimeForm[i] == ':') != (text[i] == ':') || (text[i] != ':' && (text[i] < '0' || text[i] > '9'))) return false;
    SYSTEMTIME t{};
    t.wYear = (WORD)atoi(text.c_str());
    t.wMonth = (WORD)atoi(text.c_str() + 5);
    t.wDay = (WORD)atoi(text.c_str() + 8);
    t.wHour = (WORD)atoi(text.c_str() + 11);
    t.wMinute = (WORD)atoi(text.c_str() + 14);
    t.wSecond = (WORD)atoi(text.c_str() + 17);
    FILETIME file;
    if (!SystemTimeToFileTime(&t, &file)) return false;
    *seconds = (((ULONGLONG)file.dwHighDateTime << 32) | file.dwLowDateTime) / kTicksPerSecond;
    return true;
}

bool TimeYmdHms(Call &c) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return c.GiveText(TimeText(now));
}

// TimeDiffSecs(later, earlier): the seconds from earlier to later (negative when later comes first).
bool TimeDiffSecs(Call &c) {
    std::string later, earlier;
    if (!c.Text(0, &later) || !c.Text(1, &earlier)) return false;
    ULONGLONG a, b;
    for (const std::string *t : {&later, &earlier})
        if (!SecondsOf(*t, t == &later ? &a : &b))
            return c.Fail("TimeDiffSecs takes times written " + std::string(kTimeForm) + ", not \"" + *t + "\"");
    long long difference = (long long)a - (long long)b;
    if (difference < INT32_MIN || difference > INT32_MAX)
        return c.Fail("TimeDiffSecs: the two times are more than 68 years apart");
    return c.GiveNumber(difference);
}

}  // namespace

const Builtin kTimeBuiltins[] = {
    {"timeymdhms", 0, 0, true, TimeYmdHms},
    {"timediffsecs", 2, 2, true, TimeDiffSecs},
    {nullptr, 0, 0, false, nullptr},
};
