/*
 * Applies a modification record from the central manager to the daemon's own copies of the steps
 * it names. do_command decodes the record and hands it to apply, which locks one step at a time,
 * runs applyOne for each type and value pair, and stores the step. Mark bits packed into the type
 * words say whether an extension touches the hard or the soft wall clock limit and whether the
 * gang scheduler runs; they are gathered in Flags before the change itself is made. The answer
 * goes out last, and is 0 if a step that was found could not be stored.
 */
#include "JobModifyInboundTransaction.h"

#include <mutex>

#include "ExtendWallClockLimitsOutboundTransaction.h"
#include "ScheddStep.h"
#include "config/Stanza.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/machine/ZvMachine.h"
#include "model/request/ZvModifyParms.h"
#include "stream/ZvStream.h"

namespace {

const char *kWho = "virtual void JobModifyInboundTransaction::do_command()";
constexpr long long kUnlimited = 0x7fffffffLL;

// Keeps a limit within -1 to 2147483647, so 3000000000 becomes 2147483647 and -5 becomes -1.
long long clamp32(long long v) { return v > kUnlimited ? kUnlimited : (v < -1 ? -1 : v); }

// Extends a limit without wrapping round: 3600 and 600 give 4200, while a limit already at
// kUnlimited stays there. The one caller passes a positive inc, so an overflow can only be upwards
// and kUnlimited is the right end to stop at.
long long grown(long long limit, long long inc) {
    long long r;
    if (__builtin_add_overflow(limit, inc, &r)) r = kUnlimited;
    return clamp32(r);
}

// Whether the execute node times wall-clock limits here (gang and the outside scheduler); the
// central manager's gang mark counts too.
bool nodeTimesWallClock(bool gang_mark) {
    if (gang_mark) return true;
    ZvCluster *c = ZvConfig::this_cluster;
    int t = c ? c->scheduler_type : ZV_DEFAULT;
    return t == GANG || t == API;
}

// Sets the requirement on the tasks of every node of the step, adding it where a task has none.
// The exception is the master task of a parallel step: it is updated if it already has the
// requirement, but never given a new one.
void setConsumable(Step *step, const char *name, long long value, const string &id) {
    bool parallel = step->mode() == Step::PARALLEL;
    UiLink<Node> *nc = nullptr;
    for (Node *n = step->nodes->first(nc); n; n = step->nodes->next(nc)) {
        UiLink<Task> *tc = nullptr;
        for (Task *t = n->tasks->first(tc); t; t = n->tasks->next(tc)) {
            // Looked up before the add, since afterwards the log could not tell an update from a
            // creation.
            bool has = t->resourceReq(name) >= 0;
            if (!has && t->isMaster() && parallel) continue;
            t->addResourceReq(string(name), value);
            dprintfx(D_FULLDEBUG, 0,
                     has ? "MODIFY: Updated %s to %lld for step %s.\n"
                         : "MODIFY: Created %s with value %lld for step %s.\n",
                     name, value, id.c_str());
        }
    }
}

struct Flags {
    bool gang = false, hard = false, soft = false;
};

// Makes one change to the step in memory; storing it is left to apply, which also holds the step
// lock. The type must come without its mark bits, or no case would match. Types not listed here
// change nothing.
void applyOne(ScheddStep *ss, int type, Element *value, Flags &f) {
    Step *step = ss->step();
    JobStep *js = dynamic_cast<JobStep *>(step);
    StepVars *sv = js ? js->stepVars() : nullptr;
    const string &id = ss->id();
    int ival = 0;
    long long lval = 0;
    string sval;
    // A value that is missing or does not convert counts as 0, so a bad minute count ends at the
    // lval test below and extends nothing.
    if (value) {
        if (!value->to_int64(lval)) lval = 0;
        if (!value->to_int(ival)) ival = 0;
        value->to_string(sval);
    }
    switch (type) {
        case ZvModifyParms::EXECUTION_FACTOR:
            step->execution_factor = ival;
            dprintfx(D_FULLDEBUG, 0, "MODIFY: Updated Execution Factor to %d for step %s.\n", ival,
                     id.c_str());
            break;
        case ZvModifyParms::CONSUMABLE_CPUS:
            setConsumable(step, "ConsumableCpus", lval, id);
            break;
        case ZvModifyParms::CONSUMABLE_MEMORY:
            setConsumable(step, "ConsumableMemory", lval, id);
            break;
        case ZvModifyParms::WCLIMIT_ADD_MIN: {
            if (!sv || lval < 1) break;
            // Minutes become seconds, with the test made before the multiplication: 10 gives 600,
            // while anything above 35791394 would pass the 32-bit top and becomes kUnlimited.
            long long inc = lval > kUnlimited / 60 ? kUnlimited : lval * 60;
            if (f.hard) {
                long long c = sv->wallClockLimit, o = sv->originalWallClockLimit;
                sv->wallClockLimit = grown(c, inc);
                sv->originalWallClockLimit = grown(o, inc);
                dprintfx(D_FULLDEBUG, 0, "Current Hard Wall Clock Limit: old:  %lld sec. new: %lld sec.\n", c,
                         sv->wallClockLimit);
                dprintfx(D_FULLDEBUG, 0, "Original Hard Wall Clock Limit: old:  %lld sec. new: %lld sec.\n",
                         o, sv->originalWallClockLimit);
            }
            if (f.soft) {
                long long c = sv->wallClockSoftLimit, o = sv->originalWallClockSoftLimit;
                sv->wallClockSoftLimit = grown(c, inc);
                sv->originalWallClockSoftLimit = grown(o, inc);
                dprintfx(D_FULLDEBUG, 0, "Current Soft Wall Clock Limit: old:  %lld sec. new: %lld sec.\n", c,
                         sv->wallClockSoftLimit);
                dprintfx(D_FULLDEBUG, 0, "Original Soft Wall Clock Limit: old:  %lld sec. new: %lld sec.\n",
                         o, sv->originalWallClockSoftLimit);
            }
            // The new limits above are kept in any case. The execute node hears of them only if it
            // does the timing itself and the step is in a running state; otherwise there is no
            // timer there to move.
            if (!(f.hard || f.soft) || !nodeTimesWallClock(f.gang) || !Step::isRunningLike(step->state_code))
                break;
            int primary = ss->getPrimaryMachine();
            ZvMachine *m = ss->machineAt(primary);
            if (!m) {
                dprintfx(D_ALWAYS, 0, "No primary machine is found for step %s\n", id.c_str());
                break;
            }
            dprintfx(D_FULLDEBUG, 0,
                     "MODIFY: CM is running GANG: send wall clock limit change request to Startd on %s.\n",
                     m->name().c_str());
            // The node is sent the increment in seconds and which limits it applies to, not the
            // new totals.
            m->queueTransaction("startd", 0,
                                new ExtendWallClockLimitsOutboundTransaction(ss, primary, inc, f.hard ? 1 : 0,
                                                                             f.soft ? 1 : 0),
                                SOCKET_STREAM);
            break;
        }
        case ZvModifyParms::JOB_CLASS: {
            if (sv) sv->class_name = sval;
            dprintfx(D_FULLDEBUG, 0, "MODIFY: Updated JOB_CLASS to %s for step %s.\n", sval.c_str(),
                     id.c_str());
            Stanza *cs = ZvConfig::find_stanza(sval, STANZA_CLASS);
            // A class without a stanza of its own takes its priority from the default class. With
            // neither stanza the step keeps the class priority it had.
            if (!cs) cs = ZvConfig::find_stanza("default", STANZA_CLASS);
            if (cs) step->class_sysprio = cs->getInt("priority", 0);
            break;
        }
        case ZvModifyParms::ACCOUNT_NO:
            if (sv) sv->account = sval;
            dprintfx(D_FULLDEBUG, 0, "MODIFY: Updated ACCOUNT_NO to %s for step %s.\n", sval.c_str(),
                     id.c_str());
            break;
        case ZvModifyParms::PREEMPTABLE:
            step->preemptable = ival != 0 ? 1 : 0;
            dprintfx(D_FULLDEBUG, 0, "MODIFY: Updated PREEMPTABLE to %d for step %s.\n", ival, id.c_str());
            break;
        case ZvModifyParms::SYSPRIO:
            // The previous priority is saved only on a real change. Going from 50 to 60 saves 50,
            // and a repeat of the same order with 60 still leaves 50 there. The fixed flag is set
            // either way.
            if (ival != step->sysprio) {
                step->prev_sysprio = step->sysprio;
                step->sysprio = ival;
            }
            step->flags(step->flags() | Step::SYSPRIO_FIXED);
            break;
        default:
            break;
    }
}

}  // namespace

bool JobModifyInboundTransaction::apply(ZvModifyParms *p) {
    JmDaemon *d = JmDaemon::theJmDaemon;
    // Lives across all the steps on purpose: the mark bits are stripped from the record while the
    // first found step is handled, so later steps learn of them only from here.
    Flags f;
    bool stored = true;
    for (int k = 0; k < p->steps.size(); k++) {
        string id = p->steps[k];
        ScheddStep *ss = d->findScheddStep(id, "jobModifyCommand->findStep");
        if (!ss) {
            dprintfx(D_ALWAYS, 0, "MODIFY: Cannot find step %s. No modification will be done.\n", id.c_str());
            continue;
        }
        {
            // The lock covers the changes and the store together, so no other holder of it sees a
            // half modified step. It ends with the inner block, before the step reference that
            // keeps the step alive is given back.
            std::lock_guard<StepLock> g(ss->stepLock());
            for (int i = 0; i < p->modify_types.size(); i++) {
                int word = p->modify_types[i];
                if (word & ZvModifyParms::HARD_WALL_EXTENDED) {
                    f.hard = true;
                    dprintfx(D_FULLDEBUG, 0, "MODIFY: extend hard wall clock limit.\n");
                }
                if (word & ZvModifyParms::SOFT_WALL_EXTENDED) {
                    f.soft = true;
                    dprintfx(D_FULLDEBUG, 0, "MODIFY: extend soft wall clock limit.\n");
                }
                if (word & ZvModifyParms::GANG) {
                    f.gang = true;
                    dprintfx(D_FULLDEBUG, 0, "MODIFY: CM is running GANG scheduler.\n");
                }
                word &= ~(ZvModifyParms::HARD_WALL_EXTENDED | ZvModifyParms::SOFT_WALL_EXTENDED |
                          ZvModifyParms::GANG);
                p->modify_types[i] = word;
                Element *v = p->value(i);
                applyOne(ss, word, v, f);
                if (v) zv_release_element(v);
            }
            // Stored once per step, after all its changes. A failure is remembered for the answer
            // but does not keep the remaining steps from being modified.
            if (d->storeStep(ss, "void JobModifyInboundTransaction::do_command()") < 0) {
                dprintfx(D_ALWAYS, 0, "MODIFY: JobQueue update failed for Step %s.\n", id.c_str());
                stored = false;
            } else
                dprintfx(D_FULLDEBUG, 0, "MODIFY: JobQueue update was successful for Step %s.\n", id.c_str());
        }
        ss->rel_stepRef(kWho);
    }
    return stored;
}

int JobModifyInboundTransaction::do_command() {
    dprintfx(D_SCHEDD, 0, "MODIFY: Received Modify request from CM.\n");
    stream_->decode();
    Element *e = nullptr;
    if (!Element::route_decode(*stream_, e) || !e || !stream_->skiprecord()) {
        dprintfx(D_ALWAYS, 0, "MODIFY: Cannot receive command parameters.\n");
        // Decoding may have produced an element even though the end of the record failed, so it is
        // released here too.
        if (e) zv_release_element(e);
        return status_ = 0;
    }
    ZvModifyParms *p = dynamic_cast<ZvModifyParms *>(e);
    // 1: stored (or no such step here); 0: not stored, and the command is told so.
    int one = 1;
    if (!p) {
        dprintfx(D_ALWAYS, 0, "MODIFY: Cannot receive command parameters.\n");
        zv_release_element(e);
    } else {
        if (!apply(p)) one = 0;
        zv_release_element(p);
    }
    // Answered after the store: the central manager's order is done only when the change is durable.
    stream_->encode();
    status_ = stream_->route(one) && stream_->endofrecord(true) ? 1 : 0;
    return status_;
}
