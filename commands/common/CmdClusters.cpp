// The -X cluster list.
#include <cstdlib>
#include <cstring>

#include "common/CmdArgs.h"
#include "config/ZvCluster.h"
#include "config/ZvMCluster.h"
#include "config/ZvMClusterUsage.h"
#include "log/dprintf.h"

namespace {
// Keeps the order in which names were first seen. Assigning at index size() is what appends to the
// vector, so the index must not be read before the store.
void add_unique(SimpleVector<string> &names, const string &name) {
    for (int i = 0; i < names.size(); ++i)
        if (names[i] == name) return;
    names[names.size()] = name;
}
}  // namespace

// Consumes words up to the end of the arguments or the next one starting with a dash, and leaves
// the cursor there: "a b a -l" adds a and b and stops at -l.
void GetClusters(char ***cursor, ZvCluster *cluster, SimpleVector<string> &names) {
    while (**cursor && ***cursor != '-') {
        string word(**cursor);
        word.strip();
        if (word == "any") {
            dprintfx(D_ALWAYS | D_NOHEADER, 0,
                     "The reserved word \"%1$s\" is not a valid value for -X for this command.\n", "any");
            std::exit(1);
        }
        if (word != "all") {
            add_unique(names, word);
        } else if (cluster && cluster->multicluster_enabled) {
            // getMCluster hands over a reference, given back once the names are taken.
            if (ZvMCluster *local = cluster->getMCluster()) {
                // The local cluster goes first, then its usable associations. Without multicluster
                // support "all" is consumed but adds no name.
                add_unique(names, local->name);
                UiList<ZvMClusterUsage>::cursor_t cur = nullptr;
                for (ZvMClusterUsage *u = local->associations->first(cur); u;
                     u = local->associations->next(cur))
                    if (u->cluster() && u->usable()) add_unique(names, u->cluster()->name);
                local->rel_ref(nullptr);
            }
        }
        ++*cursor;
    }
}

// The usage callback must not return: the code after each refusal relies on a name that is present
// and not reserved. The result points into the argument list itself, not to a copy.
const char *GetRemoteCluster(char ***cursor, const char *missing, void (*usage)(int status)) {
    const char *name = **cursor;
    if (!name || name[0] == '-') {
        dprintfx(0x83, 0, 5, 6, missing, MyName);
        usage(1);
    }
    if (strcmp(name, "all") == 0 || strcmp(name, "any") == 0) {
        dprintfx(0x83, 0, 1, 123,
                 "%1$s: The reserved word \"%2$s\" is not a valid value for -X for this command.\n", MyName,
                 name);
        usage(1);
    }
    ++*cursor;
    return name;
}
