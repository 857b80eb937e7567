// The class query's sums in process: one table of machines' run classes and the vectors they give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClassRec.h"
#include "CmInProcess.h"
#include "cm.h"
#include "trans/QueryClasses.h"

namespace {

using Sums = ClassSlotSums;

// A negative max_starters becomes 0x7fffffff, so -1 in a row means a machine whose starters never
// limit the sums, while 0 stays a real limit of none.
Sums::MachineView machine(int max_starters, int in_use, std::vector<Sums::MachineClass> classes,
                          bool blocked = false, bool counted = true) {
    Sums::MachineView v;
    v.counted = counted;
    v.blocked = blocked;
    v.max_starters = max_starters < 0 ? 0x7fffffff : max_starters;
    v.in_use = in_use;
    v.classes = std::move(classes);
    return v;
}

// The four expected vectors run in parallel: entry i of names, maximum, free and bits describes
// one class, in the order the sums list it. All four are empty when no class should come out.
struct Row {
    const char *name;
    std::vector<Sums::MachineView> machines;
    std::vector<std::string> classlist;  // non-empty: a class query
    std::vector<std::string> names;
    std::vector<int> maximum, free, bits;
};

void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

class QueryClassesSums : public ::testing::TestWithParam<Row> {};

TEST_P(QueryClassesSums, AsTheTable) {
    cm *c = theCm();
    const Row &r = GetParam();
    // Set before any machine is added. Of the rows, ZeroMaxJobs alone uses this class: it keeps
    // its maximum of 2 but expects 0 free and bit 0x4.
    c->getClass(string("none_run"))->max_jobs = 0;
    Sums s;
    s.class_query = !r.classlist.empty();
    s.classlist = r.classlist;
    c->lockQueues("test");
    for (const Sums::MachineView &m : r.machines) s.add(m);
    c->unlockQueues("test");
    std::vector<std::string> names;
    std::vector<int> maximum, free, bits;
    for (int i = 0; i < s.class_names.size(); i++) {
        names.push_back(s.class_names[i].c_str());
        maximum.push_back(s.maximum_slots[i]);
        free.push_back(s.free_slots[i]);
        bits.push_back(s.constraints[i]);
    }
    EXPECT_EQ(r.names, names);
    EXPECT_EQ(r.maximum, maximum);
    EXPECT_EQ(r.free, free);
    EXPECT_EQ(r.bits, bits);
}

// In TwoMachinesOneLimited the first machine's 2 starters cut its 4 slots to 2 and the second
// gives all 4, hence 6 and 6. In RoomLessThanFree 3 starters less 2 in use leave room for 1 of 3
// free slots. Across the rows bit 0x1 goes with free slots cut by starters and 0x2 with the
// maximum cut; a drained class or draining machine has 0 free and no bit. The row names become
// test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, QueryClassesSums,
    ::testing::Values(
        Row{"NoMachine", {}, {}, {}, {}, {}, {}},
        Row{"TwoMachinesOneLimited",
            {machine(2, 0, {{"a", 4, 0, false}}), machine(-1, 0, {{"a", 4, 0, false}})},
            {},
            {"a"},
            {6},
            {6},
            {0x3}},
        Row{"DrainedClassIdleMachine", {machine(-1, 0, {{"d", 3, 0, true}})}, {}, {"d"}, {3}, {0}, {0}},
        Row{"DownMachineAddsNothing",
            {machine(-1, 0, {{"a", 3, 0, false}}, false, false)},
            {},
            {},
            {},
            {},
            {}},
        Row{"DrainingMachine", {machine(-1, 0, {{"a", 3, 0, false}}, true)}, {}, {"a"}, {3}, {0}, {0}},
        Row{"ZeroMaxJobs", {machine(-1, 0, {{"none_run", 2, 0, false}})}, {}, {"none_run"}, {2}, {0}, {0x4}},
        Row{"ListNamesNone", {machine(-1, 0, {{"a", 3, 0, false}})}, {"zz"}, {}, {}, {}, {}},
        Row{"ListTakesItsOwn",
            {machine(-1, 0, {{"a", 3, 0, false}, {"b", 2, 1, false}})},
            {"b"},
            {"b"},
            {2},
            {1},
            {0}},
        Row{"MaxStartersZero", {machine(0, 0, {{"a", 2, 0, false}})}, {}, {"a"}, {0}, {0}, {0x3}},
        Row{"RoomLessThanFree", {machine(3, 2, {{"a", 3, 0, false}})}, {}, {"a"}, {3}, {1}, {0x1}}),
    [](const auto &i) { return std::string(i.param.name); });

}  // namespace
