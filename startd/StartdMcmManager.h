// The node's module manager: its NUMA nodes (the "nodeN" directories of the node tree, each with
// its "cpulist"), reported as the machine's modules, module N holding the CPUs of node N that the
// daemon may use.
#ifndef ZV_STARTD_STARTDMCMMANAGER_H
#define ZV_STARTD_STARTDMCMMANAGER_H

#include "model/machine/McmManager.h"
#include "text/zvstring.h"
#include "util/BitArray.h"

class StartdMcmManager : public McmManager {
public:
    StartdMcmManager() {}
    StartdMcmManager(const StartdMcmManager &o) : McmManager(o) {}
    static McmManager *allocMcmMgr() { return new StartdMcmManager; }

    // Where the kernel shows the NUMA nodes.
    static const char *const DEFAULT_ROOT;

    // No device is known to belong to a module here.
    int getDeviceMcmId(const char *) const override { return -1; }

    // Reads the nodes under root, limited to the available CPUs; non-zero when the modules
    // changed. A tree that cannot be read gives no module at all (and a log line when that
    // changes); a node without an available CPU is left out.
    int evaluate(const string &root, const BitArray &avail);
    // Whether the last evaluation could read the tree and found a module.
    bool readable() const { return readable_; }

private:
    bool readable_ = false;
    string problem_;
};

#endif
