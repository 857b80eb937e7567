// The fatal call for a program's own broken invariants: logs the message with its source position and ends.
#ifndef ZV_LOG_ZVEXCEPT_H
#define ZV_LOG_ZVEXCEPT_H

extern const char *_zvexcept_File;
extern int _zvexcept_Line;
extern int _zvexcept_Exit;

[[noreturn]] void zvexcept(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#define ZVEXCEPT(...)              \
    do {                           \
        _zvexcept_File = __FILE__; \
        _zvexcept_Line = __LINE__; \
        _zvexcept_Exit = 1;        \
        zvexcept(__VA_ARGS__);     \
    } while (0)

#endif
