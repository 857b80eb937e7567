/*
 * Ends a step on the central manager's order, either by removing it or by vacating it with or
 * without a hold. The step id, user name and type are read in that order, and a read failure or an
 * empty id makes the answer -1 and skips the work. Otherwise the step is changed under its lock,
 * and the answer reports whether the result is stored. The answer is sent in every case, and
 * status_ tells only whether the sending worked.
 */
#include "JobTerminateInboundTransaction.h"

#include "ScheddStep.h"
#include "log/dprintf.h"
#include "model/job/Step.h"
#include "stream/ZvStream.h"

namespace {
const char *typeName(int t) {
    switch (t) {
        case 0:
            return "REMOVE";
        case 1:
            return "VACATE";
        case 2:
            return "VACATE_AND_USER_HOLD";
        case 3:
            return "VACATE_AND_SYSTEM_HOLD";
    }
    return "UNKNOWN";
}
}  // namespace

int JobTerminateInboundTransaction::do_command() {
    JmDaemon *d = JmDaemon::theJmDaemon;
    stream_->decode();
    string id, user;
    int type = 0, answer = 1;
    if (!stream_->route(id)) {
        dprintfx(D_ALWAYS, 0, "TERMINATE_STEP: Error receiving step id from CM.\n");
        answer = -1;
    } else if (!stream_->route(user)) {
        dprintfx(D_ALWAYS, 0, "TERMINATE_STEP: Error receiving user name from CM.\n");
        answer = -1;
    } else if (!stream_->route(type) || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0, "TERMINATE_STEP: Error receiving terminate type from CM.\n");
        answer = -1;
    } else if (id.empty()) {
        dprintfx(D_FULLDEBUG, 0, "TERMINATE_STEP: Step id sent by CM was NULL. Sending CM -1 ack.\n");
        answer = -1;
    }
    if (answer == 1) {
        dprintfx(D_SCHEDD, 0, "TERMINATE_STEP: Step %s will be terminated by %s.\n", id.c_str(),
                 typeName(type));
        ScheddStep *ss = d->findScheddStep(id, "virtual void JobTerminateInboundTransaction::do_command()");
        if (!ss) {
            dprintfx(D_SCHEDD, 0, "TERMINATE_STEP: No ScheddStep found for step %s.\n", id.c_str());
            dprintfx(D_SCHEDD, 0, "TERMINATE_STEP: Assuming step %s already removed.\n", id.c_str());
            // The answer stays 1 here: a step that is gone counts as terminated, so the manager
            // need not repeat the order.
            d->reportRemovedId(id);
        } else {
            {
                std::lock_guard<StepLock> g(ss->stepLock());
                Step *s = ss->step();
                // An interactive step cannot be vacated, so types 1 to 3 turn into a removal. This
                // comes before the canceller is noted and before the switch, since both go by the
                // final type.
                if (ss->interactive() && type != 0) {
                    type = 0;
                    dprintfx(D_ALWAYS, 0,
                             "Interactive step %s can not be vacated, the step will be removed.\n",
                             id.c_str());
                }
                if (type != 0 && !ss->noteCanceller(user))
                    dprintfx(D_SCHEDD, 0, "TERMINATE_STEP: No user name stored for terminated step %s.\n",
                             id.c_str());
                // Answered 1 only once what it changed is stored; 0 and the manager sends it again.
                switch (type) {
                    case 0:
                        answer = d->removeByOrder(
                            ss, user, "TERMINATE_STEP: No user name stored for terminated step %s.\n");
                        break;
                    case 1:
                        d->vacateStep(ss);
                        break;
                    case 2:
                        // The hold is set before the vacate, so it is already in the step when
                        // vacateStep acts on it.
                        s->step_flags |= Step::USER_HOLD;
                        d->vacateStep(ss);
                        break;
                    case 3:
                        s->step_flags |= Step::SYSTEM_HOLD;
                        d->vacateStep(ss);
                        break;
                    default:
                        break;
                }
                // A removal has its answer from removeByOrder already; only the vacating types
                // still have to ask whether their store is outstanding.
                if (type != 0 && d->storeWaits(ss)) answer = 0;
            }
            ss->rel_stepRef("virtual void JobTerminateInboundTransaction::do_command()");
        }
    }
    stream_->encode();
    status_ = stream_->route(answer) && stream_->endofrecord(true) ? 1 : 0;
    return 1;
}
