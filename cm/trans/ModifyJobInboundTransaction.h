// 35 ModifyJob: a user changes an idle step's class, account or consumable CPUs and memory; an
// administrator adds minutes to a running step's wall-clock limits, fixes its system priority,
// marks it preemptable or not, or sets its gang execution factor. Every request is answered: one
// record holding 0, or a record holding -1 and a record with the result codes and their texts
// (no entry for a request that cannot be set up). An accepted change goes on to the step's job
// queue daemon.
#ifndef ZV_CM_MODIFYJOBINBOUNDTRANSACTION_H
#define ZV_CM_MODIFYJOBINBOUNDTRANSACTION_H

#include <vector>

#include "UserCommand.h"
#include "text/zvstring.h"

class ZvModifyParms;

class ModifyJobInboundTransaction : public UserCommand {
public:
    ModifyJobInboundTransaction(ZvStream &s, ZvMachine *m) : UserCommand(s, m) {}
    ~ModifyJobInboundTransaction() override;

    int do_command() override;
    int check_step(cmStep *s) override;
    void process_step(cmStep *) override {}

    // What a request came to: code 0 accepted, else a result code with its text (no_entry: the
    // request could not be set up and the failure reply carries no entry).
    struct Outcome {
        int code = 0;
        string text;
        bool no_entry = false;
        bool forwarded = false;
    };
    // Applies the request of user (admin: an administrator asks) to the negotiator's step. An
    // accepted request that is to be forwarded is queued to the step's job queue daemon, which
    // then owns the record (record is set to null).
    static Outcome modify(ZvModifyParms *&record, const string &user, bool admin);

    // Adds seconds to the step's current and original limits of the kind (under "Update Queues";
    // the timed queue is left alone under the gang scheduler). 1 when the limit was extended.
    static int extend_hard_wall_clock_limit(cmStep *s, long long seconds, int gang);
    static int extend_soft_wall_clock_limit(cmStep *s, long long seconds, int gang);

    // The keyword's name as the log lines give it.
    static const char *keywordName(int code);

    string user_name;  // the acting user
    std::vector<int> acks;
    std::vector<string> stepids;

private:
    void send_ack_vector();
};

#endif
