// The two entry points' work: identification, the instance record's life, table reads and script calls.
#pragma once

#include <stdint.h>

#include "interface/instance.h"

// WILExtenderQuery: 1 title and version, 2 interface negotiation, others 0.
int32_t QueryExtender(int32_t request, void *data, int32_t size);

// WILExtender2 with the request code already cut to 16 bits.
int32_t RunExtenderRequest(int32_t request, uint32_t hostValue, ResultCallback callback, void *hostRecord,
                           ExtenderInstance **slot, void *data, int32_t number, WilValue *result);
