// What the graphical interface asks of the library besides queries: the user, the catalog and the
// central manager in use.
#ifndef ZV_API_GUICALLS_H
#define ZV_API_GUICALLS_H

#include <nl_types.h>

#include <string>

// The name of the user running the program (the password entry of the real user id); empty when
// there is none.
std::string get_userid();

// Opens the message catalog for a program and names the program in its messages; the handle is
// the process catalog's (nl_catd -1 when none could be opened: lookups give the default texts).
nl_catd nls_init(const char *catalog, const char *program, int flags);

// The central manager recorded as serving in a log directory; empty when none is recorded.
std::string read_cm_rec(const std::string &log_dir);

#endif
