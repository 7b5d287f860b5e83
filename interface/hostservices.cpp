// The interpreter's string service as the extender uses it for the elements of array results.
#include "interface/hostservices.h"

#include "common/constants.h"
#include "interface/instance.h"
#include "interface/messages.h"

int MakeHostString(ExtenderInstance *instance, WilValue *value, const char *text) {
    value->type = kTypeString;
    uint32_t hostString = instance->stringService(instance->serviceContext, kStringServiceCode, text, "", 0, 0);
    value->pointer = reinterpret_cast<const char *>(hostString);
    if (hostString) return 1;
    ReportError(instance, kMsgArrayError, kStatusResourceError, "", "");
    return 0;
}
