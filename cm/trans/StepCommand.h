// What the user commands that act on steps (remove, hold, priority, favour) share on top of the
// user command base: the acting user, the selection rule of the remove and hold commands, the
// host filter and the one-integer answer. The acting user is the authenticated sender (a daemon
// relaying for a user names that user), never a name the record merely claims.
#ifndef ZV_CM_STEPCOMMAND_H
#define ZV_CM_STEPCOMMAND_H

#include <vector>

#include "UserCommand.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/request/CmdParms.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class StepCommand : public UserCommand {
public:
    StepCommand(ZvStream &s, ZvMachine *m) : UserCommand(s, m) {}
    ~StepCommand() override;

    // Whether name is on the cluster's administrator list.
    static bool isAdministrator(const string &name);

protected:
    // Reads the request's record whole and binds it to its sender; null (error_line logged, no
    // answer) when it cannot be read, is of another kind or is refused.
    template <class P>
    P *read_parms(const char *error_line) {
        CmdParms *c = read_request();
        P *p = c ? dynamic_cast<P *>(c) : nullptr;
        if (!p || !initialize_for_usercommand(p)) {
            dprintfx(D_ALWAYS, 0, "%s", error_line);
            if (c) zv_release_element(c);
            status_ = 0;
            return nullptr;
        }
        user_name = requestUser();
        return p;
    }
    // The request's record, read with the rest of its record (null when it is no command record).
    CmdParms *read_request();
    // The rule of the remove and hold commands: users, else jobs and steps, else hosts. False
    // (nothing selected) when the request names none of them.
    bool select_by_rule(Selection &sel);
    // With host_filter set: whether the step's job was submitted from a host of hostlist.
    bool host_passes(cmStep *s);
    // Takes a dequeued step out of its user's and group's queued counts (or clears its set-aside
    // mark), so that add_to_user counts it again by its new place.
    static void uncount(cmStep *s);
    // The one-integer answer and the end of the record; the transaction status is their result.
    int reply(int value);
    // The answer after the steps were processed: when wait is set, first waits (no lock held, the
    // run lock given up, bounded) for the daemons to store what process_step_list ordered; then
    // done, refused, partly refused or not confirmed, with the lines that say which.
    int answer_stored(bool wait);

    static void copy(std::vector<string> &to, const Vector<string> &from);

    string user_name;  // the acting user
};

#endif
