// A control order to the daemons of machines: start, stop, drain, resume, purge and the rest.
#ifndef ZV_MODEL_CTLPARMS_H
#define ZV_MODEL_CTLPARMS_H

#include "model/request/CmdParms.h"
#include "stream/Vector.h"

class CtlParms : public CmdParms {
public:
    CtlParms();
    ~CtlParms() override;

    int sub_type() const override { return ZV_CTLPARMS_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created CtlParms.
    static CtlParms *(*_allocFcn)();
    static void registerAlloc(CtlParms *(*fn)()) { _allocFcn = fn; }
    static CtlParms *allocate();

    enum Operation {
        START = 0,
        STOP = 1,
        RECYCLE = 2,
        RECONFIG = 3,
        DRAIN = 4,
        DRAINSTARTD = 5,
        DRAINSCHEDD = 6,
        DRAINCLASS = 7,
        FLUSH = 8,
        PURGE = 9,
        SUSPEND = 10,
        RESUME = 11,
        RESUMESTARTD = 12,
        RESUMESCHEDD = 13,
        RESUMECLASS = 14,
        CAPTURE = 15,
        VERSION = 16,
        PURGESCHEDD = 17,
        START_DRAINED = 18
    };
    enum Destination { SCHEDD = 1, STARTD = 2, BOTH = 3 };
    // Reads the operation words of a command line from argv[optind]: 0, or -1 purge without a
    // machine list, -2 an unknown keyword, -3 capture without an event name, -4 a word after
    // drain or resume that is neither startd nor schedd (argv[optind + 1]).
    int setCtlParms(int argc, char **argv, int optind);

    int operation;
    int destination;
    int pid;
    Vector<string> string_list;
};

#endif
