/*
 * Turns the words of a control command into an operation, a destination and a list of names, kept
 * in a record that extends CmdParms. setCtlParms tries the plain keywords in a table first, then
 * drain and resume, purge and capture, whose meaning depends on the words after them.
 */
#include "model/request/CtlParms.h"

#include "model/core/ContextAttrAccess.h"
#include "util/zvtext.h"

CtlParms *(*CtlParms::_allocFcn)() = nullptr;

CtlParms *CtlParms::allocate() { return _allocFcn ? _allocFcn() : new CtlParms(); }

CtlParms::CtlParms() : operation(0), destination(0), pid(0), string_list(0, 5) {}

CtlParms::~CtlParms() {}

namespace {
const ContextAttr kCtlParmsAttrs[] = {
    ZV_ATTR(ZV_CMD_CTL_OPERATION, &CtlParms::operation),
    ZV_ATTR(ZV_CMD_CTL_DESTINATION, &CtlParms::destination),
    ZV_ATTR(ZV_CMD_CTL_PID, &CtlParms::pid),
    ZV_ATTR(ZV_CMD_CLASSES, &CtlParms::string_list),
};
}  // namespace

const ContextAttrTable CtlParms::attr_table = {
    kCtlParmsAttrs, sizeof(kCtlParmsAttrs) / sizeof(kCtlParmsAttrs[0]), &CmdParms::attr_table};

int CtlParms::setCtlParms(int argc, char **argv, int optind) {
    struct Word {
        const char *word;
        int op;
        int dest;
    };
    const Word words[] = {
        {"start", START, BOTH},     {"stop", STOP, BOTH},
        {"recycle", RECYCLE, BOTH}, {"reconfig", RECONFIG, BOTH},
        {"flush", FLUSH, STARTD},   {"suspend", SUSPEND, STARTD},
        {"version", VERSION, BOTH}, {"purgeschedd", PURGESCHEDD, SCHEDD},
    };
    // A missing keyword gives the same -2 as an unknown one.
    if (optind >= argc || !argv[optind]) return -2;
    const char *w = argv[optind];
    const char *next = optind + 1 < argc ? argv[optind + 1] : nullptr;
    // Empties the list so that names from an earlier call on the same record do not mix with the
    // new ones.
    string_list.clear();
    for (const Word &x : words)
        if (stricmp(w, x.word) == 0) {
            operation = x.op;
            destination = x.dest;
            // "start drained" becomes START_DRAINED with destination BOTH, while "start" alone
            // stays START.
            if (x.op == START && next && stricmp(next, "drained") == 0) operation = START_DRAINED;
            return 0;
        }
    bool drain = stricmp(w, "drain") == 0, resume = stricmp(w, "resume") == 0;
    if (drain || resume) {
        // Set before the next word is checked, so a return of -4 leaves a plain drain or resume in
        // the record. Use the record only when the result is 0.
        operation = drain ? DRAIN : RESUME;
        destination = BOTH;
        if (next && stricmp(next, "startd") == 0) {
            operation = drain ? DRAINSTARTD : RESUMESTARTD;
            destination = STARTD;
            // The words after startd are the class names, or "allclasses" first for every class.
            if (optind + 2 < argc) {
                // With "drain startd a b" the operation becomes DRAINCLASS and the list holds a
                // and b; "drain startd" alone stays DRAINSTARTD with an empty list.
                operation = drain ? DRAINCLASS : RESUMECLASS;
                for (int i = optind + 2; i < argc; i++) string_list.insert(string(argv[i]));
            }
        } else if (next && stricmp(next, "schedd") == 0) {
            operation = drain ? DRAINSCHEDD : RESUMESCHEDD;
            destination = SCHEDD;
        } else if (next) {
            // A mistyped daemon word is no drain of the whole machine.
            return -4;
        }
        return 0;
    }
    if (stricmp(w, "purge") == 0) {
        operation = PURGE;
        destination = SCHEDD;
        for (int i = optind + 1; i < argc; i++) string_list.insert(string(argv[i]));
        // All words after purge are taken as names; with none the result is -1, though PURGE is
        // already set.
        return string_list.size() ? 0 : -1;
    }
    if (stricmp(w, "capture") == 0) {
        operation = CAPTURE;
        destination = STARTD;
        if (!next) return -3;
        string_list.insert(string(next));
        return 0;
    }
    return -2;
}
