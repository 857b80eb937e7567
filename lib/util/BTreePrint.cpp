/*
 * Formats the scan lines for steps, class records and machines, and writes them through dprintfx.
 * The machine line is bracketed by lock traces, the first written before pr so that a wait for the
 * lock shows in the log.
 */
#include "util/BTreePrint.h"

#include "log/dprintf.h"
#include "thread/Semaphore.h"

namespace {
// A null pointer must not reach %s, so it prints as nothing.
const char *text(const char *s) { return s ? s : ""; }
}  // namespace

void BTreePrint::step(const char *id) { dprintfx(D_ALWAYS, 0, "\t\t\tFound step %s\n", text(id)); }

void BTreePrint::classRecord(const char *name) { dprintfx(D_ALWAYS, 0, "\t\tClass %s\n", text(name)); }

void BTreePrint::machine(const char *name, double priority, double loadavg, Semaphore &lock) {
    dprintfx(D_LOCKING, 0, " LOCK: Requested shared lock for cmMachine for machine %s in print_contents\n",
             text(name));
    lock.pr();
    dprintfx(D_LOCKING, 0, " LOCK: Acquired shared lock for cmMachine for machine %s in print_contents\n",
             text(name));
    dprintfx(D_ALWAYS, 0, "\t\tmachine %s   priority=%f   loadavg=%f\n", text(name), priority, loadavg);
    lock.v();
    dprintfx(D_LOCKING, 0, " LOCK: Released shared lock for cmMachine for machine %s in print_contents\n\n",
             text(name));
}
