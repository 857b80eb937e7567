// The processor list of the job environment: one machine name and a blank per task instance,
// left out past 128 instances.
#include "starter/Environment.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct ListCase {
    int hosts;
    bool listed;
};

class ProcessorListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(ProcessorListTest, ListsEveryInstanceUpTo128) {
    const ListCase &c = GetParam();
    std::vector<string> hosts;
    std::string want = "ZELVA_PROCESSOR_LIST=";
    for (int i = 0; i < c.hosts; i++) {
        hosts.push_back(string::format("n%d", i % 3));
        want += "n" + std::to_string(i % 3) + " ";
    }
    Environment env;
    env.initResourceList(hosts, nullptr);
    auto vars = env.getPrologEnv();
    auto it = std::find_if(vars.begin(), vars.end(),
                           [](const string &v) { return v.find("ZELVA_PROCESSOR_LIST=") == 0; });
    ASSERT_EQ(it != vars.end(), c.listed);
    if (c.listed) {
        EXPECT_EQ(std::string(it->c_str()), want);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ProcessorListTest,
                         ::testing::Values(ListCase{0, true}, ListCase{1, true}, ListCase{128, true},
                                           ListCase{129, false}),
                         [](const ::testing::TestParamInfo<ListCase> &i) {
                             return std::to_string(i.param.hosts);
                         });

}  // namespace
