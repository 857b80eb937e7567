// The negotiator object of the tests whose in-process tables need one machine, m2, and the user
// ann: the program's one (TestCm.h), whichever test file asks for it first.
#ifndef ZV_CM_TESTS_ONEMACHINECM_H
#define ZV_CM_TESTS_ONEMACHINECM_H

#include "TestCm.h"

namespace onemachine {
inline cm *theCm() { return zvcmtest::programCm(); }
}  // namespace onemachine

#endif
