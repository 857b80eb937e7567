/*
 * Serves a graphical program with the user's name, the process-wide message catalog and the
 * recorded central manager.
 */
#include "api/GuiCalls.h"

#include <pwd.h>
#include <unistd.h>

#include "api/ApiRoute.h"
#include "log/Catalog.h"
#include "log/dprintf.h"

std::string get_userid() {
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) != 0 || !res) return std::string();
    return std::string(res->pw_name);
}

nl_catd nls_init(const char *catalog, const char *program, int) {
    if (program) dprintf_set_command(program);
    Catalog &c = Catalog::process();
    // A catalog already open is kept; a later call can still change the program name.
    if (!c.isOpen() && catalog) c.open(catalog);
    return c.handle();
}

std::string read_cm_rec(const std::string &log_dir) {
    if (log_dir.empty()) return std::string();
    return ApiRoute::readCmFile(log_dir);
}
