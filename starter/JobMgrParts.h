// What the job manager's files share: the local machine's configuration and the step's variables.
#ifndef ZV_STARTER_JOBMGRPARTS_H
#define ZV_STARTER_JOBMGRPARTS_H

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "model/job/JobStep.h"
#include "text/zvstring.h"

namespace jobmgr {

inline ZvMachineConfig *local() { return ZvConfig::localMachine(); }

inline string localHost() {
    ZvMachineConfig *mc = local();
    return mc ? mc->name : string();
}

inline StepVars *varsOf(Step *s) { return static_cast<JobStep *>(s)->stepVars(); }

}  // namespace jobmgr

#endif
