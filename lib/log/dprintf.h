// The system's log call: printf-like lines under a 64-bit mask of debug flags.
//
//   dprintfx(mask, 0, fmt, ...)                 plain line
//   dprintfx(mask | D_NLS, 0, set, number, default_fmt, ...)
//                                               catalog message: the catalog's text for (set, number),
//                                               or default_fmt when the catalog has none
// A line is written when any flag of its mask is enabled for the program; D_ALWAYS always is.
#ifndef ZV_LOG_DPRINTF_H
#define ZV_LOG_DPRINTF_H

#include <cstdarg>
#include <cstdint>

class string;

// Flag names and their bits; several names share one bit.
enum : unsigned long long {
    D_ALWAYS = 1ULL << 0,
    D_NOHEADER = 1ULL << 1,
    D_TERMLOG = 1ULL << 2,
    D_DAEMON = 1ULL << 3,
    D_THREAD = 1ULL << 4,
    D_LOCKING = 1ULL << 5,
    D_STREAM = 1ULL << 6,
    D_NLS = 1ULL << 7,
    D_SYSCALLS = 1ULL << 8,
    D_CKPT = 1ULL << 9,
    D_XDR = 1ULL << 10,
    D_SDO = 1ULL << 10,
    D_MALLOC = 1ULL << 11,
    D_LOAD = 1ULL << 12,
    D_EXPR = 1ULL << 13,
    D_PROC = 1ULL << 14,
    D_JOB = 1ULL << 15,
    D_MACHINE = 1ULL << 16,
    D_FULLDEBUG = 1ULL << 17,
    D_FILES = 1ULL << 18,
    D_STANZAS = 1ULL << 19,
    D_NEGOTIATE = 1ULL << 20,
    D_SCHEDD = 1ULL << 20,
    D_STARTD = 1ULL << 20,
    D_GUI_DEBUG = 1ULL << 20,
    D_STARTER = 1ULL << 20,
    D_HIERARCHICAL = 1ULL << 21,
    D_DEVELOPMENT = 1ULL << 22,
    D_SWITCH = 1ULL << 23,
    D_NQS = 1ULL << 24,
    D_ADAPTER = 1ULL << 25,
    D_QUEUE = 1ULL << 26,
    D_KERNEL = 1ULL << 27,
    D_AFS = 1ULL << 28,
    D_ACCOUNT = 1ULL << 29,
    D_DCE = 1ULL << 30,
    D_SECURITY = 1ULL << 30,
    D_SEVERE = 1ULL << 31,
    D_RESERVATION = 1ULL << 32,
    D_REFCOUNT = 1ULL << 33,
    D_RESOURCE = 1ULL << 34,
    D_DEVODA = 1ULL << 35,
    D_MUSTER = 1ULL << 35,  // multi-cluster lines share the last named bit range
    D_SANDBOX = 1ULL << 61,
    D_RESERVED1 = 1ULL << 62,
    D_RESERVED2 = 1ULL << 63,
};

// The two forms are two declarations, so that the compiler checks every call's format (a
// catalog message's against its default format) and the build refuses a mismatch.
void dprintfx(unsigned long long mask, int flags, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void dprintfx(unsigned long long mask, int flags, int set, int number, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

// dprintfx without catalog, from before dprintfx itself was checked: the compiler checks the format
// against the arguments (a caller's text goes in as an argument of "%s", never as the format). The
// check is made on an unevaluated call: nothing is formatted twice.
void dprintf_format_check(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#define dprintfc(mask, ...) \
    ((void)sizeof(dprintf_format_check(__VA_ARGS__), 0), dprintfx((mask), 0, __VA_ARGS__))
void vdprintfx(unsigned long long mask, int flags, va_list ap);

// Formats as dprintfx would (catalog form included) into buf, whatever the enabled flags; no header.
void dprintfToBuf(string &buf, unsigned long long mask, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void dprintfToBuf(string &buf, unsigned long long mask, int set, int number, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
// The catalog's text (set, number), deflt where it has none, formatted with ap; no header.
string vcatalogText(int set, int number, const char *deflt, va_list ap);

// Whether any flag of mask is enabled for this program.
bool dprintf_flag_is_set(unsigned long long mask);

// The enabled flags, and their replacement (D_ALWAYS stays on).
unsigned long long dprintf_get_flags();
void dprintf_set_flags(unsigned long long flags);

// The program's name as it appears in catalog messages ("zvq", "Zelva_schedd", ...).
const char *dprintf_command();
void dprintf_set_command(const char *name);

// Every written line is also handed to the capture routine when one is set (tests, the interface).
typedef void (*dprintf_capture_fn)(const char *line, void *arg);
void dprintf_set_capture(dprintf_capture_fn fn, void *arg);
// Hands a written line to the capture routine; the printers call it for every line they write.
void dprintf_run_capture(const char *line);

// Debug flags named in a setting ("D_ALWAYS D_LOCKING ..."); unknown names are ignored.
unsigned long long dprintf_parse_flags(const char *names);

#endif
