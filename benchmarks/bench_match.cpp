// Wildcard matching on patterns that take exponential time when every star position is tried.
#include <windows.h>

#include <stdio.h>

#include <string>

#include "monitor/masks.h"

// Times 20,000 MatchWildcard calls for each name and pattern pair and prints the average per call
// with the outcome.
int main() {
    // The first two names hold no b, so the pattern's final b can't match however the stars split
    // the a's.
    struct Case {
        std::string name;
        const char *pattern;
    } cases[] = {
        {std::string(200, 'a'), "*a*a*a*a*a*a*a*a*b"},
        {std::string(259, 'a'), "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b"},
        {std::string(250, 'x') + ".txt", "*.txt"},
        {"Quarterly Report 2003 final.DOC", "*report*20??*.doc"},
    };
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (const Case &c : cases) {
        const int calls = 20000;
        int matches = 0;
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        // Summing the results keeps the calls in use; any nonzero sum prints as a match.
        for (int i = 0; i < calls; i++) matches += MatchWildcard(c.name.c_str(), c.pattern);
        QueryPerformanceCounter(&end);
        // At 10,000,000 ticks per second, 2,000,000 ticks give 10 us per call.
        double us = static_cast<double>(end.QuadPart - start.QuadPart) * 1e6 / frequency.QuadPart / calls;
        printf("name of %3zu bytes, pattern %-36s %8.3f us per match (%s)\n", c.name.size(), c.pattern, us,
               matches ? "matches" : "no match");
    }
    return 0;
}
