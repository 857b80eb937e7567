#include "log/dprintf.h"

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "log/Printer.h"
#include "log/zvexcept.h"
#include "text/zvstring.h"

namespace {
std::atomic<unsigned long long> g_flags{D_ALWAYS};
std::mutex g_mu;
string *g_command = nullptr;
// The capture routine runs under its own lock, so that once a new one is set no line is still
// being handed to the old one (whose owner may be gone). Recursive: a routine may log.
std::recursive_mutex g_capture_mu;
std::atomic<bool> g_capturing{false};
dprintf_capture_fn g_capture = nullptr;
void *g_capture_arg = nullptr;

// Lines written before a program sets up its printers go to standard error under the process flags.
Printer &fallback_printer() {
    static Printer *p = new Printer(new PrinterToStderr, D_ALWAYS);
    return *p;
}

struct FlagName {
    const char *name;
    unsigned long long bit;
};

const FlagName kFlagNames[] = {
    {"D_ALWAYS", D_ALWAYS},
    {"D_NOHEADER", D_NOHEADER},
    {"D_TERMLOG", D_TERMLOG},
    {"D_DAEMON", D_DAEMON},
    {"D_THREAD", D_THREAD},
    {"D_LOCKING", D_LOCKING},
    {"D_STREAM", D_STREAM},
    {"D_NLS", D_NLS},
    {"D_SYSCALLS", D_SYSCALLS},
    {"D_CKPT", D_CKPT},
    {"D_XDR", D_XDR},
    {"D_SDO", D_SDO},
    {"D_MALLOC", D_MALLOC},
    {"D_LOAD", D_LOAD},
    {"D_EXPR", D_EXPR},
    {"D_PROC", D_PROC},
    {"D_JOB", D_JOB},
    {"D_MACHINE", D_MACHINE},
    {"D_FULLDEBUG", D_FULLDEBUG},
    {"D_FILES", D_FILES},
    {"D_STANZAS", D_STANZAS},
    {"D_NEGOTIATE", D_NEGOTIATE},
    {"D_SCHEDD", D_SCHEDD},
    {"D_STARTD", D_STARTD},
    {"D_GUI_DEBUG", D_GUI_DEBUG},
    {"D_STARTER", D_STARTER},
    {"D_HIERARCHICAL", D_HIERARCHICAL},
    {"D_DEVELOPMENT", D_DEVELOPMENT},
    {"D_SWITCH", D_SWITCH},
    {"D_NQS", D_NQS},
    {"D_ADAPTER", D_ADAPTER},
    {"D_QUEUE", D_QUEUE},
    {"D_KERNEL", D_KERNEL},
    {"D_AFS", D_AFS},
    {"D_ACCOUNT", D_ACCOUNT},
    {"D_DCE", D_DCE},
    {"D_SECURITY", D_SECURITY},
    {"D_SEVERE", D_SEVERE},
    {"D_RESERVATION", D_RESERVATION},
    {"D_REFCOUNT", D_REFCOUNT},
    {"D_RESOURCE", D_RESOURCE},
    {"D_DEVODA", D_DEVODA},
    {"D_MUSTER", D_MUSTER},
    {"D_SANDBOX", D_SANDBOX},
    {"D_RESERVED1", D_RESERVED1},
    {"D_RESERVED2", D_RESERVED2},
};
}  // namespace

void dprintf_run_capture(const char *line) {
    if (!g_capturing.load()) return;
    std::lock_guard<std::recursive_mutex> g(g_capture_mu);
    if (g_capture) g_capture(line, g_capture_arg);
}

namespace {
void print_line(unsigned long long mask, int set, int number, const char *fmt, va_list ap) {
    va_list cp;
    va_copy(cp, ap);
    bool done = Printer::printDefault(mask, set, number, fmt, cp);
    va_end(cp);
    if (done) return;
    Printer &f = fallback_printer();
    f.setFlags(g_flags.load());
    f.vprint(mask, set, number, fmt, ap);
}
}  // namespace

void vdprintfx(unsigned long long mask, int, va_list ap) {
    va_list cp;
    va_copy(cp, ap);
    int set = 0, number = 0;
    if (mask & D_NLS) {
        set = va_arg(cp, int);
        number = va_arg(cp, int);
    }
    const char *fmt = va_arg(cp, const char *);
    print_line(mask, set, number, fmt, cp);
    va_end(cp);
}

void dprintfx(unsigned long long mask, int, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    print_line(mask & ~static_cast<unsigned long long>(D_NLS), 0, 0, fmt, ap);
    va_end(ap);
}

void dprintfx(unsigned long long mask, int, int set, int number, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    print_line(mask | D_NLS, set, number, fmt, ap);
    va_end(ap);
}

namespace {
string vformat(const char *fmt, va_list ap) {
    va_list cp;
    va_copy(cp, ap);
    int n = vsnprintf(nullptr, 0, fmt ? fmt : "", cp);
    va_end(cp);
    if (n <= 0) return string();
    char *tmp = new char[static_cast<size_t>(n) + 1];
    vsnprintf(tmp, static_cast<size_t>(n) + 1, fmt, ap);
    string out(tmp);
    delete[] tmp;
    return out;
}
}  // namespace

string vcatalogText(int set, int number, const char *deflt, va_list ap) {
    Printer *p = Printer::defPrinter();
    return vformat((p ? p->getCatalog() : Catalog::process()).text(set, number, deflt), ap);
}

void dprintfToBuf(string &buf, unsigned long long, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    buf = vformat(fmt, ap);
    va_end(ap);
}

void dprintfToBuf(string &buf, unsigned long long, int set, int number, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    buf = vcatalogText(set, number, fmt, ap);
    va_end(ap);
}

bool dprintf_flag_is_set(unsigned long long mask) {
    Printer *p = Printer::defPrinter();
    return (mask & (p ? p->flags() : g_flags.load())) != 0;
}

unsigned long long dprintf_get_flags() {
    Printer *p = Printer::defPrinter();
    return p ? p->flags() : g_flags.load();
}

void dprintf_set_flags(unsigned long long f) {
    f |= D_ALWAYS;
    g_flags.store(f);
    if (Printer *p = Printer::defPrinter()) p->setFlags(f);
}

const char *dprintf_command() {
    std::lock_guard<std::mutex> g(g_mu);
    return g_command ? g_command->c_str() : "zelvane";
}

void dprintf_set_command(const char *name) {
    std::lock_guard<std::mutex> g(g_mu);
    if (!g_command) g_command = new string;  // kept for the process's life: callers hold its text
    *g_command = name ? name : "";
}

void dprintf_set_capture(dprintf_capture_fn fn, void *arg) {
    std::lock_guard<std::recursive_mutex> g(g_capture_mu);
    g_capture = fn;
    g_capture_arg = arg;
    g_capturing.store(fn != nullptr);
}

unsigned long long dprintf_parse_flags(const char *names) {
    unsigned long long flags = 0;
    if (!names) return flags;
    const char *p = names;
    while (*p) {
        while (*p && (std::isspace(static_cast<unsigned char>(*p)) || *p == ',')) ++p;
        const char *b = p;
        while (*p && !std::isspace(static_cast<unsigned char>(*p)) && *p != ',') ++p;
        if (p == b) break;
        string word(b, static_cast<size_t>(p - b));
        for (const FlagName &f : kFlagNames) {
            if (strcasecmp(word.c_str(), f.name) == 0) {
                flags |= f.bit;
                break;
            }
        }
    }
    return flags;
}

const char *_zvexcept_File = "";
int _zvexcept_Line = 0;
int _zvexcept_Exit = 1;

void zvexcept(const char *fmt, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    dprintfx(D_ALWAYS, 0, "%s: %d: %s\n", _zvexcept_File ? _zvexcept_File : "", _zvexcept_Line, buf);
    if (Printer *p = Printer::defPrinter()) {
        if (p->obj()) p->obj()->flushPrint();
    }
    fflush(nullptr);
    abort();  // a broken invariant of the program itself: a core is worth more than a clean exit
}
