// A step's dependency on the steps before it in its job, in one process: the result a finished
// step leaves under its name is its exit status for a normal exit and its code otherwise, and a
// removed or not-run step leaves a result too, so the steps that depend on it are decided.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CmInProcess.h"

namespace {

struct DepStep {
    int state;
    int completion;
    std::string dependency;
};

}  // namespace

class DependencyTest : public InProcessTest {
protected:
    // Receives job n with the steps (named s0, s1, ...) and answers the steps' states.
    std::vector<int> receiveJob(int n, const std::vector<DepStep> &steps) {
        std::vector<int> states;
        for (const DepStep &d : steps) states.push_back(d.state);
        cmJob *j = makeJob(n, states);
        UiLink<Step> *cur = nullptr;
        size_t i = 0;
        for (Step *s = j->getFirstStep(cur); s; s = j->getNextStep(cur), i++) {
            s->completion_code = steps[i].completion;
            s->dependency = steps[i].dependency.c_str();
        }
        jobs.push_back(n);
        receive(j);
        std::vector<int> out;
        for (size_t k = 0; k < steps.size(); k++) {
            cmStep *s = c->findStep(string::format("m2.%d.%d", n, static_cast<int>(k)));
            out.push_back(s ? s->state_code : -1);
        }
        return out;
    }
};

TEST_F(DependencyTest, EachEndOfAStepDecidesTheStepsThatDependOnIt) {
    const int C = Step::STATE_COMPLETED, I = Step::STATE_IDLE, R = Step::STATE_REMOVED,
              NR = Step::STATE_NOTRUN;
    struct Case {
        const char *what;
        std::vector<DepStep> steps;
        std::vector<int> expect;
    } cases[] = {
        // Wait status 256 is exit status 1.
        {"exit status", {{C, 256, ""}, {I, 0, "s0 == 1"}}, {C, I}},
        {"not the wait status", {{C, 256, ""}, {I, 0, "s0 == 256"}}, {C, NR}},
        // Killed by signal 9: the code as it is.
        {"signal", {{C, 9, ""}, {I, 0, "s0 == 9"}}, {C, I}},
        {"removed", {{R, 0, ""}, {I, 0, "s0 == 1001"}}, {R, I}},
        {"not run", {{NR, 0, ""}, {I, 0, "s0 == 1002"}}, {NR, I}},
        // A step made not run by its dependency decides the next one in turn.
        {"chain", {{C, 0, ""}, {I, 0, "s0 != 0"}, {I, 0, "s1 == 1002"}}, {C, NR, I}},
    };
    int n = 700;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(receiveJob(n++, k.steps), k.expect);
    }
}
