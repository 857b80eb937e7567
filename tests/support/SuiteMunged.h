// One private munged for a whole test suite, with the library's authentication pointed at it.
// Use a static instance: start() in SetUpTestSuite, stop() in TearDownTestSuite, and skip a test
// with `why` when `ok` is false.
#ifndef ZV_TESTS_SUPPORT_SUITEMUNGED_H
#define ZV_TESTS_SUPPORT_SUITEMUNGED_H

#include <string>

#include "TestMunged.h"
#include "config/HostsFile.h"
#include "model/machine/Machine.h"
#include "security/AuthSettings.h"
#include "util/SimpleVector.h"

namespace zvtest {

struct SuiteMunged {
    TestMunged *munged = nullptr;
    bool ok = false;
    std::string why;

    void start() {
        munged = new TestMunged;
        ok = munged->start(&why);
        if (ok) AuthSettings::setMungeSocket(munged->socket().c_str());
    }
    void stop() {
        // The machine registry lives as long as the process; its maps go before the leak check,
        // so the machines the suite made are held from a root.
        static SimpleVector<ZvMachine *> *held = new SimpleVector<ZvMachine *>;
        Machine::machineList(*held);
        delete munged;
        munged = nullptr;
        ok = false;
        AuthSettings::reset();
        HostsFile::usePath("");
    }
};

}  // namespace zvtest

#endif
