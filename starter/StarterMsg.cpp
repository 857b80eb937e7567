/*
 * Formats a message of the starter for the job owner, taking the text from the default printer's
 * catalog, or the process catalog without a printer.
 */
#include "starter/StarterMsg.h"

#include <cstdarg>
#include <cstdio>

#include "log/Catalog.h"
#include "log/Printer.h"

string starterMsg(int set, int number, const char *fmt, ...) {
    Printer *p = Printer::defPrinter();
    const char *text = (p ? p->getCatalog() : Catalog::process()).text(set, number, fmt);
    if (!text) text = fmt;
    va_list ap, cp;
    va_start(ap, fmt);
    // The first pass only measures and uses up its argument list, hence the copy.
    va_copy(cp, ap);
    int n = vsnprintf(nullptr, 0, text, cp);
    va_end(cp);
    string out;
    if (n > 0) {
        char *tmp = new char[static_cast<size_t>(n) + 1];
        vsnprintf(tmp, static_cast<size_t>(n) + 1, text, ap);
        out = tmp;
        delete[] tmp;
    }
    va_end(ap);
    return out;
}
