// 41: an administrator favours (or unfavours) users: among waiting steps that agree on their own
// favour, those of a favoured user come first. The mark stays in the negotiator's user record,
// also for users with no steps yet; no job queue daemon is told, so the negotiator stores the set
// itself before it answers.
#ifndef ZV_CM_ORDERUSERCOMMAND_H
#define ZV_CM_ORDERUSERCOMMAND_H

#include "StepCommand.h"

class UserRec;
class cm;

class OrderUserCommand : public StepCommand {
public:
    enum { FAVOR = 0, UNFAVOR = 1 };
    OrderUserCommand(ZvStream &s, ZvMachine *m) : StepCommand(s, m) {}
    ~OrderUserCommand() override;

    int do_command() override;

private:
    // Favours or unfavours one user under the queue locks.
    void apply(cm *c, const string &name, bool favor);
    // Takes the steps out of the ordered queues before the user's mark changes and puts them
    // back after; waiting[i] notes whether steps[i] was taken out.
    int order_user_dequeue(Selection &steps, std::vector<bool> &waiting, UserRec *u);
    int order_user_enqueue(Selection &steps, const std::vector<bool> &waiting, UserRec *u);
};

#endif
