// The interpreter's string service as the extender uses it for the elements of array results.
#pragma once

struct ExtenderInstance;
struct WilValue;

// Makes value a host string holding text. Returns 1, or 0 after recording 1013 (status -3).
int MakeHostString(ExtenderInstance *instance, WilValue *value, const char *text);
