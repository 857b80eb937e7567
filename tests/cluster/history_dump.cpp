// Prints each record of a job history file as the cluster tests read it, one line per job and
// one per step:
//   job <id> owner <owner> steps <n>
//   step <id> state <state name> code <completion code> out <output> err <error>
//   machine <step id> <machine> <state name of the step there>   (one per machine of the step)
#include <cstdio>
#include <string>

#include "model/core/Element.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "store/HistoryReader.h"
#include "store/HistoryWriter.h"
#include "stream/ZvStream.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: zv_history_dump <history file>\n");
        return 2;
    }
    HistoryReader r(argv[1]);
    if (!r.valid()) {
        perror(argv[1]);
        return 1;
    }
    std::string rec;
    int rc;
    while ((rc = r.next(rec)) == 1) {
        Element *e = HistoryReader::decode(rec);
        if (!e) {
            printf("undecodable record\n");
            continue;
        }
        Job *j = dynamic_cast<Job *>(e);
        if (j) {
            printf("job %s owner %s steps %d\n", j->id().c_str(), j->owner().c_str(), j->stepCount());
            UiLink<Step> *cur = nullptr;
            for (Step *st = j->getFirstStep(cur); st; st = j->getNextStep(cur)) {
                JobStep *js = dynamic_cast<JobStep *>(st);
                StepVars *sv = js ? js->stepVars() : nullptr;
                printf("step %s state %s code %d out %s err %s\n", st->id().c_str(),
                       Step::stateName(st->state_code), st->completion_code, sv ? sv->out.c_str() : "-",
                       sv ? sv->err.c_str() : "-");
                UiLink<Status> *mc = nullptr;
                for (Status *m = st->machines->first(mc); m; m = st->machines->next(mc))
                    printf("machine %s %s %s\n", st->id().c_str(), m->machine_name.c_str(),
                           Status::stateName(m->state_code));
            }
        }
        zv_release_element(e);
    }
    return rc < 0 ? 1 : 0;
}
