/*
 * Parses job identifiers typed as job, job.step, host.job or host.job.step into an allocated
 * PROC_ID, and supplies the host when none is typed. ConvertToProcId splits at the last two dots,
 * checks the pieces with the small range helpers, and brings the host to one spelling through
 * adjustHostName. Its result belongs to the caller and goes back through free_proc_id.
 */
#include "util/zvids.h"

#include <netdb.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {
// The range runs from b up to but not including e. An empty one is refused, so "12." is no
// identifier.
bool all_digits(const char *b, const char *e) {
    if (b == e) return false;
    for (const char *p = b; p < e; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    return true;
}

// A decimal number that fits an int; false on overflow.
bool to_int(const char *b, const char *e, int *out) {
    // Ten digits are enough for INT_MAX and cannot overflow the long long sum. Leading zeros count
    // towards the ten.
    if (!all_digits(b, e) || e - b > 10) return false;
    long long v = 0;
    for (const char *p = b; p < e; ++p) v = v * 10 + (*p - '0');
    if (v > INT_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}

bool valid_host(const char *b, const char *e) {
    if (b == e) return false;
    for (const char *p = b; p < e; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_')) return false;
    }
    return true;
}
}  // namespace

string adjustHostName(const string &name) {
    string s(name);
    s.strip();
    while (s.length() > 0 && s[s.length() - 1] == '.') s = s.substr(0, s.length() - 1);
    return s.toLower();
}

string local_host_name() {
    // The machine a process is, as the configuration names it (several machines may share a host).
    const char *env = getenv("ZELVA_HOSTNAME");
    if (env && *env) return adjustHostName(string(env));
    // The last byte stays zero, since gethostname may leave a cut name unterminated.
    char buf[256] = {0};
    if (gethostname(buf, sizeof buf - 1) != 0) return string("localhost");
    return adjustHostName(string(buf));
}

PROC_ID *ConvertToProcId(const char *text) {
    if (!text || !*text) return nullptr;
    const char *b = text, *e = text + std::strlen(text);
    int job = 0, step = -1;
    string host;
    const char *last = static_cast<const char *>(memrchr(b, '.', static_cast<size_t>(e - b)));
    if (!last) {
        if (!to_int(b, e, &job)) return nullptr;  // "job"
    } else {
        const char *prev =
            last > b ? static_cast<const char *>(memrchr(b, '.', static_cast<size_t>(last - b))) : nullptr;
        // Order matters: "node.7.1" would also pass the host.job test below, as host "node.7" and
        // job 1. "a.b.5" fails here because b is no number, and ends as host "a.b" and job 5.
        if (prev && all_digits(prev + 1, last) && all_digits(last + 1, e) && valid_host(b, prev)) {
            // "host.job.step"
            if (!to_int(prev + 1, last, &job) || !to_int(last + 1, e, &step)) return nullptr;
            host = string(b, static_cast<size_t>(prev - b));
        } else if (all_digits(b, last) && all_digits(last + 1, e)) {
            // "job.step" on the local machine
            if (!to_int(b, last, &job) || !to_int(last + 1, e, &step)) return nullptr;
        } else if (all_digits(last + 1, e) && valid_host(b, last)) {
            // "host.job"
            if (!to_int(last + 1, e, &job)) return nullptr;
            host = string(b, static_cast<size_t>(last - b));
        } else {
            return nullptr;
        }
    }
    // Job numbers start at 1; a record with job number 0 ends an identifier array, and would hide
    // every identifier after it.
    if (job <= 0) return nullptr;
    if (host.empty()) host = local_host_name();
    auto *id = static_cast<PROC_ID *>(std::calloc(1, sizeof(PROC_ID)));
    if (!id) return nullptr;
    id->cluster = job;
    // Stays -1 when no step was typed.
    id->proc = step;
    id->host = strdup(adjustHostName(host).c_str());
    return id;
}

void free_proc_id(PROC_ID *id) {
    if (!id) return;
    // The host came from strdup, so it is released before the record that points to it.
    std::free(id->host);
    std::free(id);
}

// Gives 1 at the first byte outside ASCII, and 0 for null or pure ASCII text. Reading through an
// unsigned type keeps bytes from 0x80 up from comparing as negative.
int nls_verify_string(const char *, const char *text) {
    if (!text) return 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        if (*p >= 0x80) return 1;
    return 0;
}
