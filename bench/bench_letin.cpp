// Letting set-aside steps in, in one process: a user at max_queued with 2,000, 8,000 and 32,000
// steps set aside; 200 of its counted running steps end one after another, each end letting one
// set-aside step in. Prints the mean time per end and the longest "Update Queues" hold of an end,
// for each size, in one run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "NegotiatorFeed.h"
#include "UserRec.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"
#include "fwork/OutboundTransAction.h"
#include "log/dprintf.h"
#include "model/job/Credential.h"
#include "model/job/JobStep.h"
#include "model/machine/Machine.h"

namespace {

// kEnds is both the user's max_queued and the number of running steps entered, so the running ones
// alone fill the limit. kPerJob caps the steps of one job: 200 steps make 2 jobs.
const int kEnds = 200, kPerJob = 100;

// Counts on across all calls of enter, so the step ids of later users never repeat earlier ones.
int job_no = 0;

// count steps of user in jobs of kPerJob, in the given state (running ones on machine m2).
std::vector<std::string> enter(cm *c, cmMachine *schedd, const std::string &user, int count, int state) {
    std::vector<std::string> ids;
    // done moves on in the inner loop; each pass builds one job, the last perhaps a short one: a
    // count of 250 gives jobs of 100, 100 and 50 steps.
    for (int done = 0; done < count;) {
        cmJob *j = dynamic_cast<cmJob *>(Job::allocate());
        j->job_no = ++job_no;
        j->schedd_host = "m2";
        Credential *cr = Credential::allocate();
        cr->uname = user.c_str();
        j->setCredential(cr);
        for (int i = 0; i < kPerJob && done < count; i++, done++) {
            Step *s = Step::allocate();
            s->step_no = i;
            s->_id = string::format("m2.%d.%d", job_no, i);
            s->name = string::format("s%d", i);
            s->state_code = state;
            if (state == Step::STATE_RUNNING) s->host_list.insert(string("m2"));
            j->addStep(s);
            ids.push_back(s->_id.c_str());
        }
        j->get_ref(nullptr);
        j->received_new = true;
        std::vector<cmJob *> list{j};
        // The lock is taken anew for each job, not held for the whole fill.
        c->lockQueues("bench");
        c->process_received_steps(list, schedd);
        c->unlockQueues("bench");
    }
    return ids;
}

}  // namespace

int main() {
    ConfigGeneration *g = new ConfigGeneration();
    g->loadText("MACHINE_LIST = m2\nNEGOTIATOR_INTERVAL = 0\nNEGOTIATOR_REMOVE_COMPLETED = 36000\n",
                "default: type = user\n  maxjobs = -1\n", "m2");
    ZvConfig::install(g);
    dprintf_set_flags(0);
    cm *c = new cm();
    c->init_params();
    cm::queue_checks = false;
    ZvMachine::queueFcn = &zvtest::dropOrder;
    cmMachine *schedd = dynamic_cast<cmMachine *>(Machine::get_machine("m2"));
    schedd->set(cmMachine::SCHEDD_UP, true);

    std::printf("%-10s %-16s %-22s %s\n", "set aside", "mean per end", "longest hold", "let in");
    std::vector<double> means;
    for (int aside : {2000, 8000, 32000}) {
        // Each size has a user of its own, so steps left from a smaller size do not count against
        // this one's limit.
        std::string user = "b" + std::to_string(aside);
        UserRec *u = c->getUser(string(user.c_str()));
        u->max_queued = kEnds;
        // The order matters: the running steps must take all 200 counted places first, so that the
        // idle steps entered next find the limit reached and are set aside.
        std::vector<std::string> running = enter(c, schedd, user, kEnds, Step::STATE_RUNNING);
        enter(c, schedd, user, aside, Step::STATE_IDLE);
        // Checks that set-up: a count other than 200 means the idle steps were not all kept out,
        // and the times would measure something else.
        if (u->queued_steps != kEnds) {
            std::fprintf(stderr, "user %s has %d counted steps, not %d\n", user.c_str(), u->queued_steps,
                         kEnds);
            return 1;
        }
        double total = 0, longest = 0;
        // Counted steps that are not running. If each end lets one step in, the counted steps stay
        // at 200 while the running ones fall from 200 to 0, so the difference grows by 200.
        int before = u->queued_steps - u->queued_running;
        for (const std::string &id : running) {
            cmStep *s = c->findStep(string(id.c_str()));
            // The time runs from before the lock is asked for until after it is released, so it
            // takes in the locking itself; the lookup of the step is left out.
            auto a = std::chrono::steady_clock::now();
            c->lockQueues("bench");
            // The step leaves its queue before its state changes and is queued again after, all in
            // one hold of the lock, so no other holder sees it halfway.
            c->dequeue_step(s);
            s->completion_code = 0;
            s->changeState(Step::STATE_COMPLETED);
            c->enqueue_step(s);
            c->unlockQueues("bench");
            double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
            total += t;
            longest = std::max(longest, t);
        }
        int let_in = (u->queued_steps - u->queued_running) - before;
        double mean = total / kEnds;
        means.push_back(mean);
        std::printf("%-10d %10.3f ms    %10.3f ms           %d\n", aside, mean * 1e3, longest * 1e3, let_in);
    }
    // The first size against the last; near 1.00x means the cost of an end does not grow with the
    // number of steps set aside.
    std::printf("32,000 against 2,000: %.2fx\n", means.back() / means.front());
    return 0;
}
