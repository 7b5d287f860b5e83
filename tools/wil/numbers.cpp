// The script runner's numbers: whole numbers, reals, and texts of decimal digits of any length taken as
// their number; and how a real is written as a text.
#include "evaluation.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

const double kLargestExactWhole = 1e15;  // below this a whole real is written with all its digits

// A text of decimal digits: an optional '-', digits, and optionally a decimal point with more digits.
bool IsNumberText(const std::string &text, bool *whole) {
    size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    size_t digits = 0, fraction = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) digits++;
    *whole = i == text.size();
    if (i < text.size() && text[i] == '.')
        for (i++; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) fraction++;
    return digits > 0 && i == text.size() && (*whole || fraction > 0);
}

}  // namespace

bool RealOfValue(const Value &value, double *number) {
    bool whole;
    switch (value.kind) {
    case kValueInteger: *number = value.integer; return true;
    case kValueReal: *number = value.real; return true;
    case kValueText:
        if (!IsNumberText(value.text, &whole)) return false;
        *number = strtod(value.text.c_str(), nullptr);
        return true;
    default: return false;
    }
}

bool NumberOfValue(const Value &value, int32_t *number) {
    if (value.kind == kValueInteger) {
        *number = value.integer;
        return true;
    }
    double real;
    if (value.kind == kValueArray || !RealOfValue(value, &real)) return false;
    if (real != floor(real) || real < INT32_MIN || real > INT32_MAX) return false;
    *number = (int32_t)real;
    return true;
}

bool IsWholeNumber(const Value &value) {
    int32_t ignored;
    return value.kind != kValueReal && NumberOfValue(value, &ignored);
}

Value RealValue(double number) {
    Value v;
    v.kind = kValueReal;
    v.real = number;
    return v;
}

std::string RealText(double number) {
    char text[64];
    if (number == floor(number) && fabs(number) < kLargestExactWhole) snprintf(text, sizeof text, "%.0f", number);
    else snprintf(text, sizeof text, "%.15g", number);
    return text;
}
