// The selection shared by the user commands that act on steps (remove, hold, priority, favour):
// the name lists of the request, the scans that turn them into the negotiator's steps, the
// command's two hooks and the one-integer answer. The user a command acts for is the
// authenticated sender (a daemon relaying for a user names that user), never a name it merely
// claims.
#ifndef ZV_CM_STEPCOMMAND_H
#define ZV_CM_STEPCOMMAND_H

#include <vector>

#include "fwork/ZvUserCommand.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class cmStep;

class StepCommand : public ZvUserCommand {
public:
    using Selection = std::vector<cmStep *>;

    StepCommand(ZvStream &s, ZvMachine *m);
    ~StepCommand() override;

    // Non-zero selects the step; asked while a selection is made and again, under "Update
    // Queues", right before process_step.
    virtual int check_step(cmStep *) { return 1; }
    // The command's action on one selected step; "Update Queues" is held, the step lock is not.
    virtual void process_step(cmStep *) {}

    // Whether name is on the cluster's administrator list.
    static bool isAdministrator(const string &name);

protected:
    // Each scan appends to the selection; every step appended carries one reference of its own.
    // They run with "Update Queues" held, so no step leaves the trees under them.
    void scan_cmdsteplist(Selection &sel);
    void scan_cmdjoblist(Selection &sel);
    void scan_userlist(Selection &sel);
    void scan_hostlist(Selection &sel);
    // The rule of the remove and hold commands: users, else jobs and steps, else hosts. False
    // (nothing selected) when the request names none of them.
    bool select_by_rule(Selection &sel);
    // Under "Update Queues": check_step again, process_step for each step still accepted and not
    // terminated; every reference of the selection is released.
    void process_step_list(Selection &sel, const char *who);
    void release_refs(Selection &sel);
    // With host_filter set: whether the step's job was submitted from a host of hostlist.
    bool host_passes(cmStep *s);
    // Takes a dequeued step out of its user's and group's queued counts (or clears its set-aside
    // mark), so that add_to_user counts it again by its new place.
    static void uncount(cmStep *s);
    // The one-integer answer and the end of the record; the transaction status is their result.
    int reply(int value);

    static void copy(Vector<string> &to, const Vector<string> &from);
    // Reads the request's record whole and binds the request to its sender. Null (the record
    // released, error logged, no answer) when it cannot be read, is of another kind, or is refused.
    template <class P>
    P *read_parms(const char *error_line) {
        Element *e = read_record();
        P *p = e ? dynamic_cast<P *>(e) : nullptr;
        if (!p || !initialize_for_usercommand(p)) {
            dprintfx(D_ALWAYS, 0, "%s", error_line);
            if (e) zv_release_element(e);
            status_ = 0;
            return nullptr;
        }
        user_name = requestUser();
        return p;
    }
    Element *read_record();

    Vector<string> userlist;
    Vector<string> hostlist;
    Vector<string> steplist;
    Vector<string> joblist;
    int request_kind = 0;
    int request_value = 0;
    int job_seen = 0;
    int host_filter = 0;
    string user_name;  // the acting user
};

#endif
