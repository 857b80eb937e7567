/*
 * Turns command-line words into heap-allocated lists of strings or job ids, and builds, measures
 * and frees such lists. The parsers take the caller's position in the argument vector and move it
 * past each word they accept, so successive calls work through one command line. String lists end
 * with a null pointer and id arrays with a record whose cluster is 0; the loops here rely on those
 * ends. The caller owns the results and gives them back through free_list or free_procs. Parsers
 * report lack of memory by their result, while add_string_to_list and create_new_list end the
 * process.
 */
#include "common/CmdArgs.h"

#include <cstdlib>
#include <cstring>

#include "log/dprintf.h"
#include "util/zvtext.h"

const char *MyName = "zelvane";

namespace {
// Capacities leave out the terminator: each allocation has one slot more, so a full list still
// ends in a null or zero entry.
const int kInitial = 128;
const int kGrowth = 32;

void no_memory_message() { dprintfx(0x83, 0, 1, 9, "%1$s: 2512-010 Unable to allocate memory.\n", MyName); }

// Grows a null-terminated pointer list by kGrowth when full; the new slots are null.
template <class T>
bool grow(T **list, int count, int *capacity) {
    // With count and capacity both 128, the block grows to 161 slots and slots 128 to 160 are
    // zeroed. If realloc fails, the old block and *list stay valid and the caller must free them.
    if (count < *capacity) return true;
    int cap = *capacity + kGrowth;
    T *n = static_cast<T *>(std::realloc(*list, sizeof(T) * static_cast<size_t>(cap + 1)));
    if (!n) return false;
    std::memset(n + count, 0, sizeof(T) * static_cast<size_t>(kGrowth + 1));
    *list = n;
    *capacity = cap;
    return true;
}

bool stops(const char *w) { return !w || w[0] == '-'; }

// No word at all gives null, but a word starting with a dash gives an empty list that is not null.
// For "a b -c" the list holds a and b, count is 2 and the cursor stays on "-c".
char **collect(char ***cursor, int *count, bool hosts) {
    if (count) *count = 0;
    if (!**cursor) return nullptr;
    int cap = kInitial, n = 0;
    char **list = static_cast<char **>(std::calloc(static_cast<size_t>(cap + 1), sizeof(char *)));
    if (!list) {
        no_memory_message();
        return nullptr;
    }
    while (!stops(**cursor)) {
        if (!grow(&list, n, &cap)) {
            no_memory_message();
            free_list(list);
            return nullptr;
        }
        list[n] = strdup(hosts ? adjustHostName(string(**cursor)).c_str() : **cursor);
        if (!list[n]) {
            no_memory_message();
            free_list(list);
            return nullptr;
        }
        ++n;
        ++*cursor;
    }
    if (count) *count = n;
    return list;
}

// With stop_at_dash false, a word starting with a dash is converted like any other. No words at
// all is a success with an empty array. On failure *ids is null and nothing is left to free.
int procs(char ***cursor, PROC_ID **ids, int *count, bool stop_at_dash) {
    if (count) *count = 0;
    int cap = kInitial, n = 0;
    PROC_ID *arr = static_cast<PROC_ID *>(std::calloc(static_cast<size_t>(cap + 1), sizeof(PROC_ID)));
    *ids = arr;
    if (!arr) {
        no_memory_message();
        return 0;
    }
    while (**cursor && !(stop_at_dash && ***cursor == '-')) {
        PROC_ID *id = ConvertToProcId(**cursor);
        if (!id) {
            dprintfx(
                0x83, 0, 12, 8,
                "%1$s: 2512-232 The format of character string specified \"%2$s\" is not valid for a Zelvane "
                "job or job step.\n",
                MyName, **cursor);
            free_procs(arr);
            *ids = nullptr;
            return 0;
        }
        if (!grow(&arr, n, &cap)) {
            no_memory_message();
            free_proc_id(id);
            free_procs(arr);
            *ids = nullptr;
            return 0;
        }
        *ids = arr;
        // Only the record itself is freed next; free_proc_id would be wrong here because the array
        // now owns the host string.
        arr[n] = *id;  // the record's host moves into the array
        std::free(id);
        ++n;
        ++*cursor;
    }
    if (count) *count = n;
    return 1;
}
}  // namespace

char **GetHosts(char ***cursor) { return collect(cursor, nullptr, true); }
char **GetHosts2(char ***cursor, int *count) { return collect(cursor, count, true); }
char **GetStrings(char ***cursor) { return collect(cursor, nullptr, false); }
char **GetStrings2(char ***cursor, int *count) { return collect(cursor, count, false); }
int GetProcs(char ***cursor, PROC_ID **ids) { return procs(cursor, ids, nullptr, false); }
int GetProcs2(char ***cursor, PROC_ID **ids, int *count) { return procs(cursor, ids, count, true); }

// *ids must be null or a valid array on entry, because an earlier list is freed and replaced. When
// names were given, it is left untouched.
bool GetJobIds(char ***cursor, PROC_ID **ids, bool names_given) {
    if (names_given) {
        dprintfx(0x83, 0, 1, 13,
                 "%1$s: 2512-019 Job ids must not be specified when host or user names are also specified.\n",
                 MyName);
        return false;
    }
    free_procs(*ids);
    *ids = nullptr;
    return GetProcs(cursor, ids) != 0;
}

// Splits ids into step names and job names: host h, cluster 12 and proc 0 give the step "h.12.0",
// while proc -1 stands for the whole job and gives "h.12". Returns 0 with both lists null when
// there are no ids. On success both lists are allocated, even if one is empty.
int CreateSteplistJoblist2(char ***steplist, char ***joblist, PROC_ID *ids, int *stepcount, int *jobcount) {
    *steplist = nullptr;
    *joblist = nullptr;
    if (stepcount) *stepcount = 0;
    if (jobcount) *jobcount = 0;
    if (!ids || ids[0].cluster == 0) return 0;
    int scap = kInitial, jcap = kInitial, sn = 0, jn = 0;
    char **steps = static_cast<char **>(std::calloc(static_cast<size_t>(scap + 1), sizeof(char *)));
    char **jobs =
        steps ? static_cast<char **>(std::calloc(static_cast<size_t>(jcap + 1), sizeof(char *))) : nullptr;
    if (!steps || !jobs) {
        no_memory_message();
        std::free(steps);
        return 0;
    }
    for (PROC_ID *id = ids; id->cluster != 0; ++id) {
        if (!grow(&steps, sn, &scap) || !grow(&jobs, jn, &jcap)) {
            no_memory_message();
            free_list(steps);
            free_list(jobs);
            return 0;
        }
        // Entries with a negative cluster, no host or a host of 256 characters or more are
        // skipped, as are procs below -1 further down, so the two counts can add up to less than
        // the number of ids.
        if (id->cluster <= 0 || !id->host || std::strlen(id->host) >= 256) continue;
        if (id->proc == -1) {
            jobs[jn++] = strdup(string::format("%s.%d", id->host, id->cluster).c_str());
        } else if (id->proc >= 0) {
            steps[sn++] = strdup(string::format("%s.%d.%d", id->host, id->cluster, id->proc).c_str());
        }
    }
    *steplist = steps;
    *joblist = jobs;
    if (stepcount) *stepcount = sn;
    if (jobcount) *jobcount = jn;
    return 1;
}

int CreateSteplistJoblist(char ***steplist, char ***joblist, PROC_ID *ids) {
    return CreateSteplistJoblist2(steplist, joblist, ids, nullptr, nullptr);
}

// Stops at the first argument that fails and returns its code; 0 means that all passed.
int NLS_CommandLineCheck(int argc, char **argv, const char *progname) {
    for (int i = 0; i < argc; ++i) {
        int rc = nls_verify_string(progname, argv[i]);
        if (rc != 0) return rc;
    }
    return 0;
}

int size_of_list(void **list) {
    int n = 0;
    if (list)
        while (list[n]) ++n;
    return n;
}

// Adds a copy of word unless strcmpx finds an equal entry. *list may be null, in which case a new
// list is started. The list can move, so older copies of its pointer become invalid.
void add_string_to_list(char ***list, const char *word) {
    if (!word || !list) return;
    int n = 0;
    if (*list) {
        for (; (*list)[n]; ++n)
            if (strcmpx((*list)[n], word) == 0) return;
    }
    // Two slots beyond the n existing entries: one for the new word, one for the terminator.
    char **grown = static_cast<char **>(std::realloc(*list, sizeof(char *) * static_cast<size_t>(n + 2)));
    if (!grown) OutOfMemory();
    grown[n] = strdup(word);
    if (!grown[n]) OutOfMemory();
    grown[n + 1] = nullptr;
    *list = grown;
}

char **create_new_list(const char *word) {
    if (!word) return nullptr;
    char **list = static_cast<char **>(std::calloc(2, sizeof(char *)));
    if (!list) OutOfMemory();
    list[0] = strdup(word);
    if (!list[0]) OutOfMemory();
    return list;
}

// Cuts a step id at its second dot from the right: "a.b.12.0" gives "a.b", so dots within the host
// survive. Pass step ids only, since the job id "a.b.12" would give "a". The scan stops before
// index 0, so the host is never empty. The caller frees the result.
char *stepname_to_hostname(const char *id) {
    if (!id) return nullptr;
    size_t len = std::strlen(id);
    if (len < 3) return nullptr;
    int dots = 0;
    for (size_t i = len - 1; i >= 1; --i) {
        if (id[i] == '.' && ++dots == 2) return strndup(id, i);
    }
    return nullptr;
}

void InternalErrors() {
    dprintfx(0x83, 0, 7, 32, "%1$s: 2512-176 Internal errors detected. Exiting.\n", MyName);
    std::exit(1);
}

// Does not return, which is why callers use their pointers after it without another check.
void OutOfMemory() {
    no_memory_message();
    std::exit(1);
}

void NewLine() { dprintfx(0x83, 0, 15, 6, "%1$s\n", ""); }

// Text shorter than width comes back as the same pointer; otherwise the first width characters, at
// most 4095, are copied to a static buffer that the next such call overwrites. "abcdef" with width
// 4 gives "abcd". A negative width becomes a huge unsigned one, so ordinary text is returned
// whole.
const char *trunc_string(const char *text, int width) {
    static char buf[4096];
    if (std::strlen(text) < static_cast<size_t>(static_cast<unsigned>(width))) return text;
    size_t n = static_cast<size_t>(width) < sizeof buf - 1 ? static_cast<size_t>(width) : sizeof buf - 1;
    std::memcpy(buf, text, n);
    buf[n] = '\0';
    return buf;
}

// Despite the names, these return the smaller value, with a negative a replaced first: for -7 and
// 5, z_imax gives -1 and p_imax gives 0; for 9 and 5 both give 5.
int z_imax(int a, int b) { return a < 0 ? -1 : (a < b ? a : b); }
int p_imax(int a, int b) { return a < 0 ? 0 : (a < b ? a : b); }
double p_dmax(double a, double b) { return a < 0.0 ? 0.0 : (a < b ? a : b); }

void free_list(char **list) {
    if (!list) return;
    for (char **p = list; *p; ++p) std::free(*p);
    std::free(list);
}

// Frees hosts up to the first record with cluster 0, so an array must keep that end mark.
void free_procs(PROC_ID *ids) {
    if (!ids) return;
    for (PROC_ID *p = ids; p->cluster != 0; ++p) std::free(p->host);
    std::free(ids);
}
