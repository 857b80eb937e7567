// The negotiator object of a test program whose in-process tables need one machine, m2, and the
// users ann and the default: made here unless another test file of the program made it first.
// Its tests run in a ctest entry of their own (cm/CMakeLists.txt): made first, it would be
// replaced by CmInProcess.h's, under its own queue threads.
#ifndef ZV_CM_TESTS_ONEMACHINECM_H
#define ZV_CM_TESTS_ONEMACHINECM_H

#include "cm.h"
#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"

namespace onemachine {
inline cm *theCm() {
    static cm *c = [] {
        if (cm::thecm) return cm::thecm;
        ConfigGeneration *g = new ConfigGeneration();
        g->loadText("MACHINE_LIST = m2\nNEGOTIATOR_INTERVAL = 0\nNEGOTIATOR_REMOVE_COMPLETED = 3600\n",
                    "default: type = user\n  maxjobs = -1\nann: type = user\n  max_queued = -1\n", "m2");
        ZvConfig::install(g);
        cm *p = new cm();
        p->init_params();
        return p;
    }();
    return c;
}
}  // namespace onemachine

#endif
