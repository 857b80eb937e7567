// 126 from the commands: binds the listed jobs' and steps' steps to a reservation, or unbinds
// them. Answered once the request passed its checks and steps were found; each step is then
// bound or unbound under its own permission check and its job queue daemon told.
#ifndef ZV_CM_JOBBINDINBOUNDTRANSACTION_H
#define ZV_CM_JOBBINDINBOUNDTRANSACTION_H

#include <memory>
#include <string>
#include <vector>

#include "StoreWait.h"
#include "UserCommand.h"

class JobBindInboundTransaction : public UserCommand {
public:
    JobBindInboundTransaction(ZvStream &s, ZvMachine *m) : UserCommand(s, m) {}
    ~JobBindInboundTransaction() override;
    int do_command() override;
    int check_step(cmStep *) override {
        job_seen = 1;
        return 1;
    }

private:
    void answer(int code, const std::vector<std::string> &skipped = {});
    // The re-queue of one step with its new binding (empty: unbound).
    void rebind(cmStep *s, bool unbind, const string &reservation_id);

    // The daemons' stores of the new bindings the answer waits for.
    std::shared_ptr<StoreWait> stored_ = std::make_shared<StoreWait>();
};

#endif
