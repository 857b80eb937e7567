/*
 * Marks users as ordered or takes the mark away, and re-sorts their waiting steps to match.
 * do_command stores the new set through favored_users and, if that succeeds, applies it to one
 * user after another under the queue locks. For each user whose mark really changes, apply
 * collects the steps, has order_user_dequeue take the waiting ones out, flips the mark and has
 * order_user_enqueue put them back. The references on the collected steps are held across all of
 * this and given back at the end of it.
 */
#include "OrderUserCommand.h"

#include "UserRec.h"
#include "cm.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "model/request/ZvFavoruserParms.h"
#include "stream/ZvStream.h"
#include "thread/LockOrder.h"

namespace {
// The states in which order_user_dequeue takes a step out of the queues; steps in other states
// keep their place while the user's mark changes.
bool inOrderedQueue(int st) {
    return st == Step::STATE_IDLE || st == Step::STATE_NOTQUEUED || st == Step::STATE_PREEMPTED ||
           st == Step::STATE_PREEMPT_PENDING;
}
}  // namespace

OrderUserCommand::~OrderUserCommand() {
    if (cm::thecm) cm::thecm->tapNegotiatorThread();
}

int OrderUserCommand::do_command() {
    dprintfx(D_FULLDEBUG, 0, "Got OrderUser command\n");
    ZvFavoruserParms *parms = read_parms<ZvFavoruserParms>("Error found processing OrderUser command\n");
    if (!parms) return status_;
    if (!isAdministrator(user_name)) {
        dprintfx(D_ALWAYS, 0, "Zelvane administrator must issue ORDER_USER command\n");
        zv_release_element(parms);
        reply(-1);
        return status_;
    }
    request_kind = parms->favor_type;
    // As unsigned, a negative kind becomes a huge number, so this one test admits just 0 and 1.
    if (static_cast<unsigned int>(request_kind) > 1) {
        reply(0);
        dprintfx(D_ALWAYS, 0, "Unknown order user command flag\n");
        zv_release_element(parms);
        return status_;
    }
    copy(userlist, parms->users);
    zv_release_element(parms);
    if (userlist.empty()) {
        reply(0);
        dprintfx(D_ALWAYS, 0, "No users in the userlist\n");
        return status_;
    }
    cm *c = cm::thecm;
    bool favor = request_kind == FAVOR;
    {
        // Stored first, then applied, then told; the set applied is the one stored.
        std::lock_guard<ControlMutex> g(c->favored_users.changeLock());
        string why;
        // When the store fails, the function leaves before apply runs, so the user records keep
        // their old marks. The change lock is held until the marks are applied, which keeps
        // another holder of that lock from getting between the storing and the applying.
        if (c->favored_users.change(userlist, favor, why) != 0) {
            dprintfx(D_ALWAYS, 0, "Favored users not changed: %s\n", why.c_str());
            refusals.push_back("The users' favor was not changed: the central manager could not store it (" +
                               why + ").\n");
            return answer_stored(false);
        }
        // Taken once around the whole list, so that the users of one request are changed under a
        // single hold of the queue locks.
        c->lockQueues("OrderUserCommand::do_command");
        for (const string &name : userlist) apply(c, name, favor);
        c->unlockQueues("OrderUserCommand::do_command");
    }
    return reply(0);
}

// Expects the queue locks to be held by the caller. A name listed twice does no harm: the first
// pass flips the mark, the second finds favor equal to ordered, logs it and returns.
void OrderUserCommand::apply(cm *c, const string &name, bool favor) {
    UserRec *u = c->getUser(name);
    bool ordered = (u->user_flags & UserRec::USER_ORDERED) != 0;
    if (favor == ordered) {
        dprintfx(D_ALWAYS, 0, favor ? "User %s already ordered\n" : "User %s not ordered\n", name.c_str());
        return;
    }
    Selection steps;
    // Each step from stepRefs comes with a reference to give back. Steps of other users are
    // released here; those kept in the selection are released by order_user_enqueue, so a return
    // added between the two would leak them.
    for (cmStep *s : c->stepRefs()) {
        if (s->user_rec == u)
            steps.push_back(s);
        else
            s->rel_ref(nullptr);
    }
    std::vector<bool> waiting;
    order_user_dequeue(steps, waiting, u);
    if (favor)
        u->user_flags |= UserRec::USER_ORDERED;
    else
        u->user_flags &= ~UserRec::USER_ORDERED;
    order_user_enqueue(steps, waiting, u);
    dprintfx(D_FULLDEBUG, 0, favor ? "Ordered user %s\n" : "Unordered user %s\n", name.c_str());
}

int OrderUserCommand::order_user_dequeue(Selection &steps, std::vector<bool> &waiting, UserRec *u) {
    cm *c = cm::thecm;
    // Sized to the selection with all entries false, so waiting[i] and steps[i] stay paired by
    // index. Neither list may be reordered before the enqueue.
    waiting.assign(steps.size(), false);
    for (size_t i = 0; i < steps.size(); i++) {
        cmStep *s = steps[i];
        LockOrder::Mark order_mark(LockOrder::STEP, __func__);
        s->contextLock();
        if (dprintf_flag_is_set(D_QUEUE)) {
            dprintfx(D_QUEUE, 0, "Ordering user %s; dequeuing step %s\n", u->name().c_str(), s->id().c_str());
            dprintfx(D_QUEUE, 0, "\n");
            dprintfx(D_QUEUE, 0, "Queues before dequeue step\n");
            c->show_queues(s);
        }
        // A step in another state is left alone and its entry stays false; without that note the
        // second pass would enqueue steps that were never taken out.
        if (inOrderedQueue(s->state_code)) {
            c->dequeue_step(s);
            waiting[i] = true;
        }
        if (dprintf_flag_is_set(D_QUEUE)) {
            dprintfx(D_QUEUE, 0, "\n");
            dprintfx(D_QUEUE, 0, "Queues after dequeue step\n");
            c->show_queues(s);
            dprintfx(D_QUEUE, 0, "\n");
        }
        // The step's lock is given up here and taken again in order_user_enqueue. The decision
        // travels in waiting, so the state isn't tested a second time.
        s->contextUnLock();
    }
    return 0;
}

int OrderUserCommand::order_user_enqueue(Selection &steps, const std::vector<bool> &waiting, UserRec *u) {
    cm *c = cm::thecm;
    for (size_t i = 0; i < steps.size(); i++) {
        cmStep *s = steps[i];
        {
            LockOrder::Mark order_mark(LockOrder::STEP, __func__);
            s->contextLock();
            if (dprintf_flag_is_set(D_QUEUE))
                dprintfx(D_QUEUE, 0, "Ordering user %s; enqueuing step %s\n", u->name().c_str(),
                         s->id().c_str());
            if (waiting[i]) c->enqueue_step(s);
            c->requestCycle();
            s->contextUnLock();
        }
        // Given back only after the lock is released and the order mark has ended, because the
        // step must not be touched once the reference is gone.
        s->rel_ref(nullptr);
    }
    // The pointers no longer have references behind them, so the caller gets an empty selection
    // back.
    steps.clear();
    return 0;
}
