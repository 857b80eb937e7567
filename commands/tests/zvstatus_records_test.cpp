// zvstatus's short records in process: the order of the short views is a total order (an empty
// text first), so that sorting never meets a cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/ZvstatusRecords.h"

namespace {

MACH_STATUS_SHORT rec(const char *name, const char *arch, const char *opsys) {
    MACH_STATUS_SHORT r;
    r.name = name;
    r.arch = arch;
    r.opsys = opsys;
    return r;
}

TEST(NameComp, IsATotalOrderWithEmptyTextsFirst) {
    // Architectures z, none and y made a cycle when an empty text compared equal to any other.
    std::vector<MACH_STATUS_SHORT> v = {rec("m1", "z", "L"), rec("m2", "", "L"), rec("m3", "y", "L"),
                                        rec("m4", "y", ""),  rec("b", "x", "L"), rec("a", "x", "L"),
                                        rec("", "x", "L"),   rec("m5", "Z", "L")};
    for (auto &a : v) {
        for (auto &b : v) {
            EXPECT_FALSE(Name_Comp(&a, &b) && Name_Comp(&b, &a)) << a.name << " " << b.name;
            for (auto &c : v) {
                if (Name_Comp(&a, &b) && Name_Comp(&b, &c)) {
                    EXPECT_TRUE(Name_Comp(&a, &c));
                }
            }
        }
    }
    std::vector<MACH_STATUS_SHORT *> p;
    for (auto &r : v) p.push_back(&r);
    std::sort(p.begin(), p.end(), Name_Comp);
    std::vector<std::string> names;
    for (auto *r : p) names.push_back(r->name);
    EXPECT_EQ((std::vector<std::string>{"m2", "m5", "", "a", "b", "m4", "m3", "m1"}), names);
}

TEST(ShortenState, TableAndUnknown) {
    EXPECT_STREQ("Drning", ShortenState("draining"));
    EXPECT_STREQ("Run", ShortenState("Running"));
    EXPECT_STREQ(
        "(?"
        "?"
        "?)",
        ShortenState(""));
    EXPECT_STREQ(
        "(?"
        "?"
        "?)",
        ShortenState(nullptr));
}

}  // namespace

#include "model/machine/McmManager.h"
#include "model/machine/ZvMachine.h"

namespace {

// A machine with processor modules: each module with its CPUs, indented for the -M view; none
// unless the resource-set support type is that of modules (0).
TEST(MachStatusShort, ProcessorModules) {
    ZvMachine *m = new ZvMachine(string("mm"));
    m->rset_support_type(0);
    McmManager *mm = new McmManager;
    mm->build(2, 2, 4);
    m->mcmManager(mm);
    MACH_STATUS_SHORT r;
    CreateMachStatusShort(m, &r, "");
    EXPECT_TRUE(r.has_mcm);
    EXPECT_EQ(
        "             MCM0:\n             \tCpus : 0-1\n             MCM1:\n             \tCpus : 2-3\n",
        r.mcm);
    m->rset_support_type(3);
    MACH_STATUS_SHORT none;
    CreateMachStatusShort(m, &none, "");
    EXPECT_FALSE(none.has_mcm);
    EXPECT_EQ("", none.mcm);
    delete m;
}

}  // namespace
