// Provisional body: lines go to standard error; the printer and catalog replace it.
#include "log/dprintf.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "log/zvexcept.h"
#include "util/zvstring.h"

namespace {
std::atomic<unsigned long long> g_flags{D_ALWAYS};
std::mutex g_mu;
string g_command("zelvane");
dprintf_capture_fn g_capture = nullptr;
void *g_capture_arg = nullptr;

void format_into(string &out, unsigned long long mask, va_list ap) {
    const char *fmt;
    if (mask & D_NLS) {
        (void)va_arg(ap, int);
        (void)va_arg(ap, int);
    }
    fmt = va_arg(ap, const char *);
    char buf[8192];
    vsnprintf(buf, sizeof buf, fmt ? fmt : "", ap);
    out = buf;
}
}  // namespace

const char *_zvexcept_File = "";
int _zvexcept_Line = 0;
int _zvexcept_Exit = 1;

void vdprintfx(unsigned long long mask, int, va_list ap) {
    if (!dprintf_flag_is_set(mask)) return;
    string s;
    format_into(s, mask, ap);
    std::lock_guard<std::mutex> g(g_mu);
    fputs(s.c_str(), stderr);
    if (g_capture) g_capture(s.c_str(), g_capture_arg);
}

void dprintf_set_capture(dprintf_capture_fn fn, void *arg) {
    std::lock_guard<std::mutex> g(g_mu);
    g_capture = fn;
    g_capture_arg = arg;
}

void dprintfx(unsigned long long mask, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    vdprintfx(mask, flags, ap);
    va_end(ap);
}

void dprintfToBuf(string &buf, unsigned long long mask, ...) {
    va_list ap;
    va_start(ap, mask);
    format_into(buf, mask, ap);
    va_end(ap);
}

bool dprintf_flag_is_set(unsigned long long mask) { return (mask & (g_flags.load() | D_ALWAYS)) != 0; }
unsigned long long dprintf_get_flags() { return g_flags.load(); }
void dprintf_set_flags(unsigned long long f) { g_flags.store(f | D_ALWAYS); }
const char *dprintf_command() { return g_command.c_str(); }
void dprintf_set_command(const char *name) { g_command = name; }
unsigned long long dprintf_parse_flags(const char *) { return D_ALWAYS; }

void zvexcept(const char *fmt, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    dprintfx(D_ALWAYS, 0, "%s: %d: %s\n", _zvexcept_File, _zvexcept_Line, buf);
    if (_zvexcept_Exit) abort();
    abort();
}
