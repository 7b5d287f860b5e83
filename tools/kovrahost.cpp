// kovrahost: loads Kovra34i.dll the way the interpreter does and shows its identity, or watches a directory.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "host.h"

namespace {

int Usage() {
    fprintf(stderr,
            "usage: kovrahost [info]\n"
            "       kovrahost watch DIRECTORY [SUBDIRS [INCLUDE [EXCLUDE [TIMEOUT_MS [COUNT]]]]]\n");
    return 2;
}

void PrintTable() {
    for (const HostTableEntry &entry : HostTable()) {
        if (entry.kind == 3) {
            int32_t value;
            memcpy(&value, entry.value, sizeof value);
            printf("  constant %-14s = %d\n", entry.name, value);
        } else {
            std::string params;
            int required = entry.value[0], count = required + entry.value[1];
            for (int i = 0; i < count; i++) {
                int type = entry.paramTypes[i / 2] >> (i % 2 * 4) & 0xF;
                if (i == required) params += i ? " [, " : "[";
                else if (i) params += ", ";
                params += type == 1 ? "string" : "integer";
            }
            if (count > required) params += "]";
            printf("  function %-14s id %2d (%s)\n", entry.name, entry.id, params.c_str());
        }
    }
}

int Info() {
    char title[256] = {};
    int32_t version = HostQuery(1, title, sizeof title);
    int32_t offered[] = {1, 2};
    printf("%s, version %d, interface %d\n", title, version, HostQuery(2, offered, 2));
    int32_t entries = HostCreateInstance();
    if (entries < 0 || !HostReadTable()) {
        fprintf(stderr, "kovrahost: the extender could not create an instance\n");
        return 1;
    }
    printf("extender table, %d entries:\n", entries);
    PrintTable();
    printf("KovraVersion(): %d, functions %d, constants %d\n", HostCall("kovraversion").value.integer,
           HostCall("kovraversion", {1}).value.integer, HostCall("kovraversion", {2}).value.integer);
    HostFreeInstance();
    return 0;
}

int Watch(int argc, char **argv) {
    std::string directory = argv[0];
    int subdirs = argc > 1 ? atoi(argv[1]) : 0;
    std::string include = argc > 2 ? argv[2] : "";
    std::string exclude = argc > 3 ? argv[3] : "";
    int timeout = argc > 4 ? atoi(argv[4]) : -1;
    long count = argc > 5 ? atol(argv[5]) : -1;

    if (HostCreateInstance() < 0 || !HostReadTable()) return 1;
    HostResult opened = HostCall("kovraopen", {directory, subdirs, include, exclude});
    if (opened.status != 0) {
        fprintf(stderr, "%s\n", opened.value.text.c_str());
        HostFreeInstance();
        return 1;
    }
    printf("watching %s (subdirectories %s); Ctrl-C ends\n", directory.c_str(), subdirs ? "yes" : "no");
    fflush(stdout);
    int status = 0;
    for (long seen = 0; count < 0 || seen < count;) {
        HostResult r = HostCall("kovrawait", {timeout, 1});
        if (r.status != 0) {
            fprintf(stderr, "%s\n", r.value.text.c_str());
            status = 1;
            break;
        }
        if (r.elements.size() != 5 || r.elements[0].text.empty()) {
            if (timeout >= 0) break;  // a finite wait ended without a change
            continue;
        }
        const HostItem &size = r.elements[2];
        printf("%s\t%s\t%s\tcreated %s\tmodified %s\n", r.elements[1].integer ? "new" : "changed",
               r.elements[0].text.c_str(),
               size.type == kHostTypeString ? size.text.c_str() : std::to_string(size.integer).c_str(),
               r.elements[3].text.c_str(), r.elements[4].text.c_str());
        fflush(stdout);
        seen++;
    }
    HostCall("kovraclose");
    HostFreeInstance();
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    if (!HostLoad("Kovra34i.dll")) {
        fprintf(stderr, "kovrahost: Kovra34i.dll could not be loaded\n");
        return 1;
    }
    int status;
    if (argc < 2 || strcmp(argv[1], "info") == 0)
        status = Info();
    else if (strcmp(argv[1], "watch") == 0 && argc >= 3)
        status = Watch(argc - 2, argv + 2);
    else
        status = Usage();
    HostUnload();
    return status;
}
