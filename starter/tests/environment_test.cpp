// The processor list of the job environment: one machine name and a blank per task instance,
// left out past 128 instances.
#include "starter/Environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/job/JobStep.h"
#include "model/job/StepVars.h"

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

namespace {

// The task's PWD is its initial directory, also when the job's own environment or a prolog
// carried another one: exactly one PWD reaches the task.
TEST(EnvironmentPwd, TheTaskHasOnePwdItsDirectory) {
    struct Case {
        const char *what;
        const char *jobPwd;  // PWD in the job's environment, or none
    } cases[] = {{"no PWD in the job", nullptr}, {"the submitter's PWD in the job", "PWD=/submit/dir"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        JobStep *s = static_cast<JobStep *>(Step::allocate());
        s->get_ref(nullptr);
        s->stepVars()->env.insert(string("A=1"));
        if (c.jobPwd) s->stepVars()->env.insert(string(c.jobPwd));
        Environment env;
        env.initEnv(s);
        env.setPwdVar("/home/u/run");
        std::vector<std::string> pwds;
        for (const string &v : env.getTaskEnv())
            if (std::string(v.c_str()).rfind("PWD=", 0) == 0) pwds.push_back(v.c_str());
        EXPECT_EQ(pwds, std::vector<std::string>{"PWD=/home/u/run"});
        s->rel_ref(nullptr);
    }
}

}  // namespace
