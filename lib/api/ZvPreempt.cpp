/*
 * Turns a caller's preempt or resume request into one ZvPreemptParms element, sends it as
 * transaction 95 and maps the command's outcome to the call's return code. User and host words are
 * copied as they stand, while each job word is parsed and filed under jobs or steps. The element
 * allocated here is released on every path that follows its allocation.
 */
#include "ZvPreempt.h"

#include "ApiReport.h"
#include "ZvJobActionCommand.h"
#include "config/ZvCluster.h"
#include "model/core/Element.h"
#include "model/request/ZvPreemptParms.h"
#include "util/zvids.h"

namespace {

void copyWords(Vector<string> &to, char **words) {
    for (char **w = words; w && *w; w++)
        if (**w) to.insert(string(*w));
}

}  // namespace

int preemptMethodEnum(const char *name) { return preempt_method_from_name(name); }

int zv_preempt_jobs(int, ZvError **, ZvPreemptRequest **request, void **) {
    ApiReport::clear();
    ZvPreemptRequest *r = request ? request[0] : nullptr;
    if (!r || (r->type != ZvPreemptParms::PREEMPT && r->type != ZvPreemptParms::RESUME) || r->method < -1 ||
        r->method > ZvPreemptParms::USER_HOLD) {
        ApiReport::set("The preempt request is not valid.");
        return 1;
    }
    ZvPreemptParms *p = ZvPreemptParms::allocate();
    p->preempt_type = r->type;
    // Only -1 can be negative here, since the check above refused anything lower.
    p->preempt_method = r->method < 0 ? ZvPreemptParms::SUSPEND : r->method;
    copyWords(p->users, r->users);
    copyWords(p->hosts, r->hosts);
    for (char **w = r->jobs; w && *w; w++) {
        PROC_ID *id = ConvertToProcId(*w);
        // One unreadable identifier drops the whole request: nothing has been sent yet, so no job
        // is acted on.
        if (!id) {
            ApiReport::set(std::string("\"") + *w + "\" is not a job or step identifier.");
            zv_release_element(p);
            return 1;
        }
        // A negative proc means the word named a whole job: cluster 12 on host h goes to jobs as
        // "h.12", its step 0 to steps as "h.12.0".
        if (id->proc < 0)
            p->jobs.insert(string::format("%s.%d", id->host, id->cluster));
        else
            p->steps.insert(string::format("%s.%d.%d", id->host, id->cluster, id->proc));
        free_proc_id(id);
    }
    ZvJobActionCommand command(95, string("zv_preempt_jobs"));
    int rc = command.sendTransaction(p);
    zv_release_element(p);
    if (rc == ZvJobActionCommand::SENT) return 0;
    if (rc == ZvJobActionCommand::REFUSED) {
        ApiReport::set("Only a Zelvane administrator may preempt or resume job steps.");
        return -1;
    }
    if (rc == ZvJobActionCommand::UNCONFIRMED) {
        ApiReport::set(command.answerText());
        return 2;
    }
    if (rc == ZvJobActionCommand::ANSWER_LOST) return ZV_ANSWER_LOST;
    return 1;
}
