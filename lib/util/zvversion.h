// What the version line of every program shows.
#ifndef ZV_UTIL_ZVVERSION_H
#define ZV_UTIL_ZVVERSION_H

const char *zv_release();        // "1.0.0"
const char *zv_release_level();  // the release as four numbers, "1.0.0.0"
const char *zv_build_level();    // the build's level text
const char *zv_build_date();     // the day the build was configured
const char *zv_build_opsys();    // the operating system of the build
enum { ZV_VERSION_NUMBER = 110 };

// Prints on standard output the version line "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n" (catalog set 1, number
// 1) for a program.
void zv_print_version(const char *program);

#endif
