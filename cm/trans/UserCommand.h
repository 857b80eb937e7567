// Base of the requests users, administrators and their commands send the negotiator (queries and
// step commands). It reads the request's parameter record and binds it to the authenticated
// sender, selects steps from the record's name lists, and writes the reply pieces the commands
// share: the selected steps' jobs and the ending integer (1 when the sender is an administrator).
//
// A selection holds one reference per entry; process_step_list or release_refs gives them back.
#ifndef ZV_CM_USERCOMMAND_H
#define ZV_CM_USERCOMMAND_H

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "ScanSteps.h"
#include "fwork/ZvUserCommand.h"
#include "text/zvstring.h"

class CmdParms;
class StoreWait;
class MemoryEncoder;
class cmJob;
class cmStep;

class UserCommand : public ZvUserCommand, public ScanSteps {
public:
    UserCommand(ZvStream &s, ZvMachine *m) : ZvUserCommand(s, m) {}
    ~UserCommand() override;

    using Selection = std::vector<cmStep *>;

    // Reads the request's parameter record (the stream decoding) and binds the request user.
    // Null (logged with what) when the record does not decode, is of another kind or is refused;
    // the caller releases what it gets (zv_release_element). The caller reads the record to its
    // end (skiprecord) before it answers: a record left open makes the listener send a refusal
    // after the answer.
    template <class Parms>
    Parms *readRequest(const char *what) {
        CmdParms *p = readParms(what);
        Parms *q = dynamic_cast<Parms *>(p);
        if (p && !q) refuseKind(what, p);
        return q;
    }

    // The command's selection hooks: check_step accepts a candidate, process_step acts on one
    // selected step under "Update Queues".
    int check_step(cmStep *) override { return 1; }
    void process_step(cmStep *) override {}

    void scan_cmdsteplist(Selection &sel);
    void scan_cmdjoblist(Selection &sel);
    void scan_userlist(Selection &sel);
    void scan_hostlist(Selection &sel);
    // Every step whose group (class) from its step variables is on grouplist (classlist), up to
    // the first empty name; check_step is not asked.
    void scan_grouplist(Selection &sel);
    void scan_classlist(Selection &sel);
    // Runs process_step on each selected step still accepted and not terminated, under "Update
    // Queues" (its lock lines name who), and releases the selection's references.
    void process_step_list(Selection &sel, const char *who = "UserCommand::process_step_list");
    // Sends the jobs of the selected steps, each job once, in the order of its first step. 1
    // when all were sent.
    int route_joblist(Selection &sel);
    // Writes the ending integer and the end of record.
    void send_ending_integer();
    // The ending of a query answer that holds jobs or counts of them: the ending integer, and when
    // some job queue daemons have not sent their jobs since the start the ending says "not ready"
    // (within the bound) or "incomplete" (past it) and is followed by the readiness trailer; then
    // the end of record. Answers the readiness (cm::JobsReadiness).
    int send_query_ending();
    // The job queue daemons whose jobs are not in, and the readiness (cm::JobsReadiness).
    int readiness(std::vector<std::string> &missing);
    // The readiness trailer alone (no end of record): nothing when every daemon's jobs are in, else
    // the ending code, the count of the daemons missing and their names. A reader that does not
    // look for it leaves it with the record.
    void route_readiness(int readiness, const std::vector<std::string> &missing);
    // The ending integer that tells a readiness other than JOBS_IN.
    int readinessEnding(int readiness);
    // Writes one job with the route word: encoded into enc under the job's lock (its steps each
    // under theirs) and put on the connection after the locks are given back, so a reader that
    // stops reading holds up no one but itself. 1 sent, 0 failed, -1 left out: the job is gone
    // (its last step terminated) since it was selected.
    int send_job(MemoryEncoder &enc, cmJob *j, unsigned int word);
    int release_refs(Selection &sel);
    // Logs a refusal of one named step, job or user and keeps its line (once) for the answer.
    void refuse(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // A step's state that does not take the request: a refusal when the request named the step or
    // its job, only a log line when it came with a user's or a host's steps. (refuse keeps its
    // line unless the steps came with a host list alone: there others' steps are passed over.)
    void refuse_state(const char *format, ...) __attribute__((format(printf, 2, 3)));

    // A step already as the request asks (held, released): a log line, neither a refusal nor a
    // step the request passes over.
    void as_asked(const char *format, ...) __attribute__((format(printf, 2, 3)));

    std::vector<string> refusals;  // what the request named and could not have, one line each
    int already = 0;               // steps already as asked
    int processed = 0;             // steps process_step acted on
    enum { NAMED_STEPS, USERS_STEPS, HOSTS_STEPS };
    int selected_by = NAMED_STEPS;  // how the request chose its steps
    bool in_job_scan = false;       // checking the steps of a named job
    // When set, the orders process_step_list builds join it (their daemons' stores are waited on).
    std::shared_ptr<StoreWait> store_wait;

    std::vector<string> userlist, hostlist, steplist, joblist, grouplist, classlist, reservationlist;
    // The selected steps a job's answer carries (held by the selection while it is written).
    std::unordered_set<const Element *> route_steps;
    int request_kind = 0;
    int request_value = 0;
    int job_seen = 0;
    int host_filter = 0;

private:
    CmdParms *readParms(const char *what);
    void refuseKind(const char *what, CmdParms *p);
};

#endif
