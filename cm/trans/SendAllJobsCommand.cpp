/*
 * Fetches the jobs a schedd holds and merges them into the manager's queues. do_command sends the
 * request and reads the steps into a local list before it takes the queue lock, then merges,
 * verifies and queues the follow-up transaction under that lock. reInit decides whether the
 * exchange is sent again and marks the machine's steps first.
 */
#include "SendAllJobsCommand.h"

#include <vector>

#include "EnableNegotiatorQueueOutboundTransaction.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "stream/ZvStream.h"

SendAllJobsCommand::SendAllJobsCommand(cmMachine *m) : OutboundTransAction(25, SOCKET_STREAM), machine_(m) {
    routeCodes(3, 2);
}

int SendAllJobsCommand::do_command() {
    cm *c = cm::thecm;
    std::vector<cmJob *> list;
    stream_->encode();
    status_ = stream_->endofrecord(true) ? 1 : 0;
    if (status_ <= 0) return status_;
    dprintfx(D_FULLDEBUG, 0, "Sent SEND_ALL_JOBS (%d) to %s\n", number_, machine_->name().c_str());
    stream_->decode();
    status_ = c->receive_steps(*stream_, machine_, list);
    if (status_ == 1) status_ = stream_->skiprecord() ? 1 : 0;
    bool merged = false;
    const char *who = "SendAllJobsCommand::do_command";
    c->lockQueues(who);
    // The schedd may have gone down while the stream was being read, so its state is tested again
    // under the queue lock. In that case the received jobs are dropped and status 1 ends the
    // exchange as done.
    if (!machine_->scheddUp()) {
        dprintfx(D_ALWAYS, 0, "Not continuing SendAllJobs because schedd on %s went down.\n",
                 machine_->name().c_str());
        machine_->machineLock(who);
        machine_->set(cmMachine::SENDALL_ACTIVE, false);
        machine_->machineUnlock(who);
        status_ = 1;
    } else if (status_ == 1) {
        bool dump = dprintf_flag_is_set(D_QUEUE);
        if (dump) {
            dprintfx(D_QUEUE, 0, "User and group queues before send all jobs\n");
            c->show_queues_usergroup();
        }
        c->process_received_steps(list, machine_);
        merged = true;
        c->verify_steps(machine_);
        if (dump) {
            dprintfx(D_QUEUE, 0, "User and group queues after send all jobs\n");
            c->show_queues_usergroup();
        }
        machine_->machineLock(who);
        machine_->set(cmMachine::SENDALL_ACTIVE, false);
        machine_->set(cmMachine::JOBS_RESENT, true);
        machine_->machineUnlock(who);
        machine_->queueTransaction("schedd", 0, new EnableNegotiatorQueueOutboundTransaction(machine_),
                                   SOCKET_STREAM);
    }
    c->unlockQueues("SendAllJobsCommand::do_command");
    // The list still owns its references when nothing was merged, either because the schedd went
    // down or because receiving failed. After a merge they must not be dropped here, so merged
    // guards the loop.
    if (!merged) {
        for (cmJob *j : list) {
            dprintfx(D_FULLDEBUG, 0, "SendAllJobsCommand:Deleting cm job %s because schedd is down\n",
                     j->id().c_str());
            j->rel_ref(nullptr);
        }
    }
    c->tapNegotiatorThread();
    return status_;
}

int SendAllJobsCommand::reInit(int) {
    cm *c = cm::thecm;
    c->lockQueues("SendAllJobsCommand::reInit");
    int r = machine_->check_schedd();
    if (r) {
        dprintfx(D_ALWAYS, 0, "Resending SendAllJobs to %s\n", machine_->name().c_str());
        // Every step known from this schedd is flagged before the new exchange, whose merge is
        // followed by verify_steps.
        for (cmStep *s : machine_->schedd_steps) s->cm_flags |= cmStep::VERIFY;
    } else {
        dprintfx(D_ALWAYS, 0, "Canceling SendAllJobs because schedd on %s is down\n",
                 machine_->name().c_str());
    }
    c->unlockQueues("SendAllJobsCommand::reInit");
    return r;
}
