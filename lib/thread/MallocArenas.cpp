/*
 * Caps and counts glibc's malloc arenas, using mallopt and the text report of malloc_info.
 */
#include "MallocArenas.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace MallocArenas {

void limit() {
    if (getenv("MALLOC_ARENA_MAX")) return;  // the administrator's choice
    mallopt(M_ARENA_MAX, LIMIT);
}

int count() {
    char *buf = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    if (!f) return -1;
    int rc = malloc_info(0, f);
    // Closing the stream flushes it and settles buf, so the scan must come after.
    fclose(f);
    int n = 0;
    if (rc == 0)
        for (const char *p = buf; (p = strstr(p, "<heap nr=")) != nullptr; p++) n++;
    free(buf);
    return rc == 0 ? n : -1;
}

}  // namespace MallocArenas
