// The labelled dump of zvsubmit -P: labels, flag lines, banners and name tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "common/JobPrinter.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"

namespace {

std::string dump(Job *j) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    print_job(j, f);
    fclose(f);
    std::string out(buf, len);
    free(buf);
    return out;
}

Job *twoSteps() {
    Job *j = Job::allocate();
    j->job_no = 12;
    j->name = "c1.12";
    j->schedd_host = "c1";
    j->queue_date = 1767225600;
    Credential *c = Credential::allocate();
    c->uname = "alice";
    c->uid = 1001;
    j->setCredential(c);
    Step *a = Step::allocate();
    a->name = "first";
    a->flags(0x20 | 0x10 | 0x80000000u);
    a->node_usage = 3;
    static_cast<JobStep *>(a)->stepVars()->blocking = 7;
    static_cast<JobStep *>(a)->stepVars()->blocking_factor = 4;
    static_cast<JobStep *>(a)->stepVars()->checkpoint = 9;
    j->addStep(a);
    Step *b = Step::allocate();
    b->name = "second";
    b->step_no = 1;
    b->step_mode = 1;
    j->addStep(b);
    j->get_ref(nullptr);
    return j;
}

TEST(JobPrinterTest, LabelsFlagsAndTables) {
    setenv("TZ", "UTC", 1);
    tzset();
    Job *j = twoSteps();
    std::string out = dump(j);
    j->rel_ref(nullptr);
    EXPECT_EQ(out.rfind("---------- print_job        ----------\n", 0), 0u);
    for (const char *line : {"Job::number               :12\n",
                             "Job::name()               :c1.12\n",
                             "Job::queued               :Thu Jan 01 00:00:00 2026\n",
                             "Job::isBatch              :TRUE \n",
                             "Job::isInteractive        :FALSE\n",
                             "Credential::uname         :alice\n",
                             "Credential::uid           :1001\n",
                             "Credential::afsToken      :0\n",
                             "Job::stepCount            :2\n",
                             "---------- print_environment ---------\n",
                             "Job::Environment          :0\n",
                             "Step::name                :first\n",
                             "Step::mode                :SERIAL\n",
                             "Step::sharing             :NOT_SHARED\n",
                             "Step::isNotShared         :TRUE \n",
                             "Step::flags()             :USER_HOLD\n",
                             "Step::flags()             :MAX_STEPS_SCHEDULED\n",
                             "StepVars::blocking        :4\n",
                             "StepVars::checkpoint      :9\n",
                             "Step::mode                :PARALLEL\n",
                             "Step::isParallel          :TRUE \n",
                             "---------- print_credential ----------\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    // Bit 0x20 has no name, and the second step has no flag: two empty lines and nothing between.
    EXPECT_EQ(out.find("Step::flags()             :\n"), std::string::npos);
    size_t second = out.find("Step::name                :second\n");
    ASSERT_NE(second, std::string::npos);
    size_t flags_at = out.find("Step::isSliceNotShared    :FALSE\n\n\n", second);
    EXPECT_NE(flags_at, std::string::npos) << out.substr(second);
}

// The two-step job with an environment for its first step only, a tracker and the umask, against
// the golden dump (addresses shown as ADDR): the first step's environment has an address, the
// second's is 0.
TEST(JobPrinterTest, TwoStepsTrackerUmaskAndEnvironment) {
    setenv("TZ", "UTC", 1);
    tzset();
    Job *j = twoSteps();
    UiLink<Step> *cur = nullptr;
    Step *first = j->getFirstStep(cur);
    first->tracker = "/usr/local/bin/track";
    first->trackerArgs = "-n 3";
    first->umask = Step::umaskText(027);
    StepVars *sv = static_cast<JobStep *>(first)->stepVars();
    sv->env.insert(string("HOME=/home/alice"));
    sv->env.insert(string("LANG=C"));
    Step *second = j->getNextStep(cur);
    second->umask = Step::umaskText(0);
    std::string out = std::regex_replace(dump(j), std::regex("0x[0-9a-f]+"), "ADDR");
    j->rel_ref(nullptr);
    std::ifstream f(std::string(ZV_SOURCE_DIR) + "/commands/tests/golden/zvsubmit-P-two-steps.txt");
    std::stringstream golden;
    golden << f.rdbuf();
    EXPECT_EQ(golden.str(), out);
    if (golden.str() != out && getenv("ZV_WRITE_GOLDEN"))
        std::ofstream(std::string(ZV_SOURCE_DIR) + "/commands/tests/golden/zvsubmit-P-two-steps.txt") << out;
}

}  // namespace
