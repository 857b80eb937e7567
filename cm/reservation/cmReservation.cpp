/*
 * Keeps the negotiator's live reservations: a tree by id, the machines each one holds, the counts
 * per user, group and cluster, and what happens at each change of state. Machines are recorded
 * twice, by name in reserved_nodes and by index in resnodespath, and the machine in turn lists the
 * reservation in its own path. The reservation's lock is let go before a machine's lock is taken.
 * Setup is the busiest state: it checks the machines, preempts the steps in the way and mails
 * about machines that are not available. The tree owns one reference to each entry, and find() and
 * all() hand out further ones that the caller must release.
 */
#include "cmReservation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "GroupRec.h"
#include "PreemptMethod.h"
#include "UserRec.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/Catalog.h"
#include "log/dprintf.h"
#include "mail/LocalMailer.h"
#include "model/core/ContextLockGuard.h"
#include "model/machine/Machine.h"
#include "sched/Hard.h"
#include "sched/JobStartPreemptCollection.h"
#include "sched/PreemptResourcesTracker.h"
#include "sched/StepLock.h"
#include "thread/LockOrder.h"

// Cluster-wide count, raised by initializeCM and lowered when a reservation is cancelled or
// completes.
int cmReservation::cur_total_reservations = 0;
std::mutex cmReservation::tree_lock;
std::map<std::string, cmReservation *> cmReservation::global_reservation_path;

namespace {
const unsigned long long kRes = D_RESERVATION;

// Null both for a name that is not registered and for a machine object that is not a cmMachine.
cmMachine *lookup(const string &name) {
    return dynamic_cast<cmMachine *>(Machine::find_machine(name.c_str()));
}

// A step's read lock, traced as the step locks of the planners are.
void readLockStep(cmStep *s, const char *who) {
    // The lock's rank is noted before the wait for it starts. preemptStepsInTheWay gives the lock
    // back through steplock::unlock.
    LockOrder::acquire(LockOrder::STEP, who);
    dprintfx(D_LOCKING, 0, "%s: Attempting to lock Step %s for read, value = %d\n", who, s->id().c_str(),
             s->objectLock().value());
    s->objectLock().pr();
    dprintfx(D_LOCKING, 0, "%s: Got Step read lock, value = %d\n", who, s->objectLock().value());
}

}  // namespace

// Formats a message of catalog set 53, with deflt as its default text. The texts use positional
// arguments such as %1$s, so a translation may reorder them, but the arguments must be passed in
// the numbered order and as C strings, not string objects.
string cmReservation::mailText(int number, const char *deflt, ...) {
    va_list ap;
    va_start(ap, deflt);
    string text = vcatalogText(53, number, deflt, ap);
    va_end(ap);
    return text;
}

// One list separated by blanks, the owner last: administrators a and b with owner c give "a b c".
// Without a cluster configuration only the owner is left.
string cmReservation::mailRecipients() const {
    string to;
    if (ZvCluster *c = ZvConfig::this_cluster)
        for (int i = 0; i < c->admin_list.size(); i++) to += c->admin_list[i] + " ";
    return to + owner;
}

void cmReservation::construct() { dprintfx(kRes, 0, "RES: A new cmReservation object has been created.\n"); }

cmReservation::cmReservation() { construct(); }

// Copies the plain data only. The user, group and schedd records come from initializeCM, and
// resnodespath stays empty although reserved_nodes is copied, so the machines still have to be
// attached through addMachines.
cmReservation::cmReservation(const Reservation &from) {
    reservation_id = from.reservation_id;
    start_time = from.start_time;
    duration = from.duration;
    reserved_nodes = from.reserved_nodes;
    bound_steps = from.bound_steps;
    mode = from.mode;
    reservation_state_code = from.reservation_state_code;
    owner = from.owner;
    zv_group = from.zv_group;
    creation_time = from.creation_time;
    modified_by = from.modified_by;
    modify_time = from.modify_time;
    users = from.users;
    groups = from.groups;
    number_of_nodes = from.number_of_nodes;
    schedd_host = from.schedd_host;
    submit_host = from.submit_host;
    reserve_by = from.reserve_by;
    job_step = from.job_step;
    rid = from.rid;
    setup_begin_time = from.setup_begin_time;
    actual_start_time = from.actual_start_time;
    actual_end_time = from.actual_end_time;
    update_count = from.update_count;
    construct();
}

cmReservation::~cmReservation() {
    dprintfx(kRes, 0, "RES: cmReservation destructor entered for %s.\n", reservation_id.c_str());
}

// Links the reservation to its records and counts it for the user, the group and the cluster. A
// final state takes the counts back, so this must run once per reservation; a second call would
// count it twice.
void cmReservation::initializeCM(UserRec *user, GroupRec *group) {
    cm *c = cm::thecm;
    schedd_machine = Machine::get_machine(schedd_host.c_str());
    user_rec = user ? user : c->getUser(owner);
    group_rec = group ? group : c->getGroup(zv_group);
    user_rec->cur_total_reservations++;
    group_rec->cur_total_reservations++;
    cur_total_reservations++;
    dprintfx(
        kRes, 0,
        "RES: Adding reservation %s: schedd=%s; cur_total_reservations = %d for cluster, %d for User %s, "
        "%d for Group %s\n",
        reservation_id.c_str(), schedd_machine ? schedd_machine->name().c_str() : "", cur_total_reservations,
        user_rec->cur_total_reservations, owner.c_str(), group_rec->cur_total_reservations, zv_group.c_str());
}

// Owner and group change independently, each only when both its name and its record are given. The
// count moves with the reservation, from the old record to the new one: with 2 for the old owner
// and 0 for the new, they end at 1 and 1. The cluster total stays as it is.
void cmReservation::changeReservationOwnerGroup(const string &owner_name, UserRec *user,
                                                const string &group_name, GroupRec *group) {
    ContextLockGuard hold(this, ContextLockGuard::WRITE);
    if (!owner_name.empty() && user) {
        dprintfx(
            kRes, 0,
            "RES: cmReservation::changeReservationOwnerGroup: The owner of reservation %s has been changed "
            "from %s to %s.\n",
            reservation_id.c_str(), owner.c_str(), owner_name.c_str());
        if (user_rec) user_rec->cur_total_reservations--;
        user_rec = user;
        user_rec->cur_total_reservations++;
        owner = owner_name;
    }
    if (!group_name.empty() && group) {
        dprintfx(
            kRes, 0,
            "RES: cmReservation::changeReservationOwnerGroup: The group owner of reservation %s has been "
            "changed from %s to %s.\n",
            reservation_id.c_str(), zv_group.c_str(), group_name.c_str());
        if (group_rec) group_rec->cur_total_reservations--;
        group_rec = group;
        group_rec->cur_total_reservations++;
        zv_group = group_name;
    }
}

string &cmReservation::to_string(string &s) {
    Reservation::to_string(s);
    string bits;
    // Lists the machine indexes in ascending order, as the map keeps them, for example "3 7 12".
    for (auto &m : resnodespath) bits += string::format("%s%d", bits.empty() ? "" : " ", m.first);
    s += string::format(
        "\n\t RES: reservation_bitmap = <%s>\n\t RES: resnodespath.count() = %d\n\t RES: reswaitpath.count() "
        "= "
        "%d\n\t RES: resrunningstepspath.count() = %d\n",
        bits.c_str(), static_cast<int>(resnodespath.size()), static_cast<int>(reswaitpath.size()),
        static_cast<int>(resrunningstepspath.size()));
    return s;
}

// --- machines ---

void cmReservation::addMachine(cmMachine *m) {
    // Name and index are tested separately, because a reservation built from stored data already
    // has the name but not the entry in resnodespath. Only a new entry there is announced to the
    // machine.
    if (!m) {
        dprintfx(kRes, 0, "RES: cmReservation::addMachine: reservation %s: cm_machine==NULL\n",
                 reservation_id.c_str());
        return;
    }
    bool added = false;
    {
        ContextLockGuard hold(this, ContextLockGuard::WRITE);
        if (!reserved_nodes.find(m->name())) {
            reserved_nodes.insert(m->name());
            dprintfx(
                kRes, 0,
                "RES: cmReservation::addMachine: %s has been added to reserved_nodes of reservation %s.\n",
                m->name().c_str(), reservation_id.c_str());
        }
        if (!resnodespath.count(m->index)) {
            resnodespath[m->index] = m;
            added = true;
            dprintfx(kRes | D_QUEUE, 0,
                     "RES: cmReservation::addMachine: %s (index %d)  has been enqueued to resnodespath of "
                     "reservation %s(%s).\n",
                     m->name().c_str(), m->index, reservation_id.c_str(), "OK");
        } else {
            dprintfx(kRes, 0,
                     "RES: cmReservation::addMachine: %s (index %d)  was already enqueued to resnodespath of "
                     "reservation %s.\n",
                     m->name().c_str(), m->index, reservation_id.c_str());
        }
    }
    // addReservation recomputes the machine's cached values itself. A machine that already lists
    // the reservation gets only the recomputation, which picks up a state or setup time changed
    // since.
    if (added) {
        m->addReservation(this);
    } else {
        m->machineLock(__func__);
        m->resetReservationValues();
        m->machineUnlock(__func__);
    }
}

void cmReservation::addMachines(const Vector<string> &names) {
    for (int i = 0; i < names.size(); i++) {
        cmMachine *m = lookup(names[i]);
        if (m) {
            addMachine(m);
        } else {
            // An unknown machine is kept by name alone. It is missing from resnodespath, and setup
            // reports it as RES_NOT_IN_CM for as long as the lookup fails.
            ContextLockGuard hold(this, ContextLockGuard::WRITE);
            reserved_nodes.insert(names[i]);
        }
    }
}

void cmReservation::addMachines(const std::vector<cmMachine *> &ms) {
    for (cmMachine *m : ms) addMachine(m);
}

// Detaches the machine on both sides. With keep_name set, the name stays in reserved_nodes and
// only the link goes. A machine whose name is not in reserved_nodes is refused before resnodespath
// is looked at.
void cmReservation::removeMachine(cmMachine *m, int keep_name) {
    if (!m) {
        dprintfx(kRes, 0, "RES: cmReservation::removeMachine: reservation %s: cm_machine==NULL\n",
                 reservation_id.c_str());
        return;
    }
    bool was = false;
    {
        ContextLockGuard hold(this, ContextLockGuard::WRITE);
        int at = reserved_nodes.locate(m->name(), 0);
        if (at < 0) {
            dprintfx(
                kRes, 0,
                "RES: cmReservation::removeMachine: %s is not found in reserved_nodes of reservation %s.\n",
                m->name().c_str(), reservation_id.c_str());
            return;
        }
        if (!keep_name) {
            reserved_nodes.remove(at);
            dprintfx(kRes, 0,
                     "RES: cmReservation::removeMachine: %s has been removed from reserved_nodes of "
                     "reservation %s.\n",
                     m->name().c_str(), reservation_id.c_str());
        }
        auto it = resnodespath.find(m->index);
        // The entry must be this very machine; a different one filed under the same index is left
        // in place.
        if (it != resnodespath.end() && it->second == m) {
            resnodespath.erase(it);
            was = true;
            dprintfx(
                kRes | D_QUEUE, 0,
                "RES: cmReservation::removeMachine: %s (index %d)  has been dequeued from resnodespath of "
                "reservation %s(%s).\n",
                m->name().c_str(), m->index, reservation_id.c_str(), "OK");
        }
    }
    if (was) m->removeReservation(this);
}

void cmReservation::removeMachines(const std::vector<cmMachine *> &ms) {
    for (cmMachine *m : ms) removeMachine(m, 0);
}

// Detaches the known machines but leaves the names in reserved_nodes. The names are copied first
// because removeMachine takes the write lock itself, so the read lock must be gone by then.
void cmReservation::removeAllMachines() {
    std::vector<string> names;
    {
        ContextLockGuard hold(this, ContextLockGuard::READ);
        for (int i = reserved_nodes.size() - 1; i >= 0; i--) names.push_back(reserved_nodes[i]);
    }
    for (const string &n : names)
        if (cmMachine *m = lookup(n)) removeMachine(m, 1);
}

void cmReservation::replaceMachines(const std::vector<cmMachine *> &ms) {
    // The order matters: removeMachine returns early for a name missing from reserved_nodes, so
    // clearing the names first would leave the old machines still listing this reservation.
    // Between the steps the reservation holds no machines.
    removeAllMachines();
    {
        ContextLockGuard hold(this, ContextLockGuard::WRITE);
        reserved_nodes.clear();
    }
    addMachines(ms);
}

bool cmReservation::holdsIndex(int index) const { return resnodespath.count(index) != 0; }

// A copy in index order, so a caller can lock each machine in turn without walking the map. The
// machines get no extra reference.
std::vector<cmMachine *> cmReservation::machines() const {
    std::vector<cmMachine *> out;
    for (auto &m : resnodespath) out.push_back(m.second);
    return out;
}

size_t cmReservation::machineCount() const { return resnodespath.size(); }

// --- states ---

void cmReservation::setReservationStatus(int state) {
    {
        // The state is stored before anything else because resetReservationValues reads it from
        // the reservation to decide whether the machine has an active one.
        ContextLockGuard hold(this, ContextLockGuard::WRITE);
        reservation_state_code = state;
    }
    switch (state) {
        case WAITING:
            return;
        case SETUP: {
            // One code per reserved name, in the order of reserved_nodes, since setupErrorMail
            // pairs them by position. With A, B and C reserved and B unknown, only the second code
            // is not RES_AVAILABLE and the mail names only B.
            std::vector<int> avail;
            bool any = false;
            std::vector<string> names;
            {
                ContextLockGuard hold(this, ContextLockGuard::READ);
                for (int i = 0; i < reserved_nodes.size(); i++) names.push_back(reserved_nodes[i]);
            }
            for (const string &n : names) {
                cmMachine *m = lookup(n);
                int code = RES_NOT_IN_CM;
                if (m) {
                    m->machineLock(__func__);
                    m->resetReservationValues();
                    code = m->prepareForReservationUse();
                    m->machineUnlock(__func__);
                }
                avail.push_back(code);
                any = any || code != RES_AVAILABLE;
            }
            // Runs whether or not a machine failed its check. The codes were taken before it, so
            // they show the machines as they were before the preemption.
            preemptStepsInTheWay();
            if (any) {
                ContextLockGuard hold(this, ContextLockGuard::READ);
                dprintfx(kRes, 0, "RES: %s: One or more machines are not available for reservation %s.\n",
                         __PRETTY_FUNCTION__, reservation_id.c_str());
                dprintfx(
                    kRes, 0,
                    "RES: Sending email notification to Zelvane administrators and reservation owner.\n");
                // The mail reads the names, owner and start time directly, hence the read lock
                // around the call.
                setupErrorMail(avail);
            }
            return;
        }
        case ACTIVE:
        case ACTIVE_SHARED:
            // The machines' cached active id and next setup time depend on the state stored above,
            // so they are recomputed machine by machine.
            for (cmMachine *m : machines()) {
                m->machineLock(__func__);
                m->resetReservationValues();
                m->machineUnlock(__func__);
            }
            return;
        case CANCEL:
        case COMPLETE: {
            // Only the counts are settled here. Leaving the machines and the tree is separate
            // work, done by removeAllMachines and removeFromTree.
            ContextLockGuard hold(this, ContextLockGuard::WRITE);
            if (user_rec) user_rec->cur_total_reservations--;
            if (group_rec) group_rec->cur_total_reservations--;
            cur_total_reservations--;
            // Counted once: a second final state gives nothing back again.
            user_rec = nullptr;
            group_rec = nullptr;
            return;
        }
        default:
            dprintfx(D_ALWAYS, 0, "%s: unknown state (%d).\n", __PRETTY_FUNCTION__, state);
            return;
    }
}

// Preempts the unbound, preemptable steps on the reserved machines, if the cluster has setup
// preemption switched on. It works in two rounds: steps that hold machines are picked under the
// collection's read lock, starting ones under its write lock, and then both groups are preempted.
// Each picked step carries a reference of its own until it has been dealt with.
void cmReservation::preemptStepsInTheWay() {
    const char *who = "void cmReservation::setReservationStatus(Reservation_State_t)";
    const unsigned long long kCycle = D_NEGOTIATE | kRes;
    JobStartPreemptCollection *col = JobStartPreemptCollection::instance();
    ZvCluster *cl = ZvConfig::this_cluster;
    if (!cl || cl->reservation_setup_preemption == 0) return;
    int method = cl->reservation_setup_preemption_method;
    std::set<cmMachine *> mine;
    for (cmMachine *m : machines()) mine.insert(m);
    Vector<string> hosts;
    {
        ContextLockGuard hold(this, ContextLockGuard::READ);
        hosts = reserved_nodes;
    }

    // The steps that hold or are about to hold the machines, bound to no reservation.
    std::vector<cmStep *> placed;
    std::vector<cmStep *> all = cm::thecm->stepRefs();
    col->readLock(who);
    for (cmStep *s : all) {
        readLockStep(s, who);
        int st = s->state_code;
        // Pending and running steps count as holding their machines. Starting and resume-pending
        // ones count only if they are not already on the list of steps to be preempted, which
        // keeps a step from being chosen again.
        bool holds = st == Step::STATE_PENDING || st == Step::STATE_RUNNING ||
                     ((st == Step::STATE_STARTING || st == Step::STATE_RESUME_PENDING) &&
                      col->findToBePreemptedStep(s) == col->toBePreempted().end());
        if (holds && s->preemptable && s->reservation_id.empty() &&
            (method != preemptMethod::SUSPEND || s->suspendable) && s->usesMachine(mine)) {
            dprintfx(kCycle, 0, "RES: Step %s in state %s will be preempted.\n", s->id().c_str(),
                     Step::stateName(st));
            s->get_ref(who);
            placed.push_back(s);
        }
        steplock::unlock(s, who);
    }
    col->unlock(who);
    // Gives back the references that came with stepRefs. The chosen steps live on through the ones
    // taken above.
    for (cmStep *s : all) s->rel_ref(nullptr);

    col->lock(who);
    std::vector<StartingCMStepContainer *> starting;
    // The containers are gathered first and handled after the loop, because preemptStartingCMStep
    // takes them out of the collection whose list is being walked. These steps are matched by host
    // name, not by machine object.
    for (StartingCMStepContainer *w : col->startingList()) {
        cmStep *s = w->step;
        readLockStep(s, who);
        if (s->preemptable && s->reservation_id.empty() && s->usesMachine(hosts)) {
            dprintfx(kCycle, 0, "RES: Step %s on JobStartPreemptCollection will be preempted.\n",
                     s->id().c_str());
            s->get_ref(who);
            starting.push_back(w);
        }
        steplock::unlock(s, who);
    }
    for (cmStep *s : placed) {
        PreemptPendingCMStepContainer *p = *col->getPreemptPendingCMStepContainer(s);
        p->rule_method = method;
        p->preempt(reservation_id.c_str());
        s->rel_ref(who);
    }
    // Stays null when the scheduler is not a Hard one; the step below is then preempted without
    // the virtual unassignment.
    Hard *hard = col->scheduler ? col->scheduler : dynamic_cast<Hard *>(cm::thecm->getScheduler());
    for (StartingCMStepContainer *w : starting) {
        cmStep *s = w->step;
        // What its start had booked in the virtual space goes back before it leaves the collection.
        PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra(w, nullptr);
        col->preemptStartingCMStep(w);
        if (s->state_code == Step::STATE_IDLE && hard) hard->virtual_unassign_step(s);
        s->rel_ref(who);
    }
    col->unlock(who);
}

void cmReservation::setupErrorMail(const std::vector<int> &availability) {
    // Indexed by availability code, so the entries must stay in the order of the codes. The number
    // is the message in catalog set 53: code 3 reads message 5.
    static const struct {
        int number;
        const char *text;
    } kTexts[] = {{0, ""},
                  {3, "2544-802 This machine is not in the Central Manager's machine list."},
                  {4, "2544-803 Startd is not running."},
                  {5, "2544-804 One or more nonpreemptable steps are running."},
                  {6, "2544-805 Startd is in flush state."},
                  {7, "2544-806 Startd is in draining or drained state."},
                  {8, "2544-807 Startd is in suspend state."}};
    const char *prog = cm::thecm ? cm::thecm->myName() : "Zelva_negotiator";
    LocalMailer m;
    m.initialize(
        mailRecipients(), string(""),
        mailText(1, "%1$s: 2544-800 Action Required for Reservation %2$s", prog, reservation_id.c_str()));
    time_t st = start_time;
    char when[64];
    ctime_r(&st, when);
    // ctime_r leaves a newline at the end of the time, which is why the text has no blank between
    // %4$s and "and".
    m.append_line(
        "%s",
        mailText(
            2,
            "%1$s: 2544-801\nReservation \"%2$s\" (owner=%3$s)\nis scheduled to start at %4$sand one or more "
            "reserved machines are not available for use.\n\nThe following machines are not available:\n\n",
            prog, reservation_id.c_str(), owner.c_str(), when)
            .c_str());
    // The second test guards the name lookup in case reserved_nodes is now shorter than the list
    // of codes.
    for (size_t i = 0; i < availability.size() && static_cast<int>(i) < reserved_nodes.size(); i++) {
        int c = availability[i];
        if (c == RES_AVAILABLE) continue;
        // The table covers codes 1 to 6; others are printed as UNKNOWN and never index it.
        const char *text =
            c > 0 && c <= 6 ? Catalog::process().text(53, kTexts[c].number, kTexts[c].text) : "UNKNOWN";
        m.append_line("   %s:\t%s\n", reserved_nodes[static_cast<int>(i)].c_str(), text);
    }
    m.send();
}

// Goes to the owner alone, without the administrators. The fields are copied under the read lock,
// so the mail is built and sent without holding it.
void cmReservation::reservationRemoveMail() {
    const char *prog = cm::thecm ? cm::thecm->myName() : "Zelva_negotiator";
    string id, own, host;
    time_t st, made;
    {
        ContextLockGuard hold(this, ContextLockGuard::READ);
        id = reservation_id;
        own = owner;
        host = schedd_host;
        st = start_time;
        made = creation_time;
    }
    char when[64], at[64];
    ctime_r(&st, when);
    ctime_r(&made, at);
    LocalMailer m;
    m.initialize(own, string(""), mailText(11, "%1$s: Reservation %2$s Removed", prog, id.c_str()));
    m.append_line("%s",
                  mailText(12,
                           "Reservation \"%1$s\" (owner=%2$s) of the Schedd on %3$s,\nmade at %4$sto start "
                           "at %5$shas been removed by the Central Manager after a restart:\nit overlaps in "
                           "time and machines with another reservation, which is kept.\n",
                           id.c_str(), own.c_str(), host.c_str(), at, when)
                      .c_str());
    m.send();
}

// --- the tree ---

cmReservation *cmReservation::find(const string &id) {
    // The reference is taken while the tree is locked; otherwise removeFromTree could release the
    // last one between the lookup and the return. The caller must release it, and null means the
    // id is unknown.
    std::lock_guard<std::mutex> g(tree_lock);
    auto it = global_reservation_path.find(id.c_str());
    if (it == global_reservation_path.end()) return nullptr;
    it->second->get_ref(__PRETTY_FUNCTION__);
    return it->second;
}

bool cmReservation::addToTree(cmReservation *r) {
    std::lock_guard<std::mutex> g(tree_lock);
    // A second reservation with the same id is refused: the first stays and the new one gets no
    // reference.
    if (!global_reservation_path.emplace(r->reservation_id.c_str(), r).second) return false;
    r->get_ref("global_reservation_path");
    return true;
}

bool cmReservation::removeFromTree(cmReservation *r) {
    {
        std::lock_guard<std::mutex> g(tree_lock);
        auto it = global_reservation_path.find(r->reservation_id.c_str());
        // Compares the object as well as the id, so a reservation that never got into the tree
        // cannot push out another one with its id.
        if (it == global_reservation_path.end() || it->second != r) return false;
        global_reservation_path.erase(it);
    }
    // Released after the tree's lock: it may be the last reference, and the destructor should not
    // run under that lock.
    r->rel_ref("global_reservation_path");
    return true;
}

// Each entry comes with a reference, so a caller has to release every one of them, as
// print_cmReservation does. The tree may change while the copy is in use.
std::vector<cmReservation *> cmReservation::all() {
    std::lock_guard<std::mutex> g(tree_lock);
    std::vector<cmReservation *> out;
    for (auto &e : global_reservation_path) {
        e.second->get_ref(__PRETTY_FUNCTION__);
        out.push_back(e.second);
    }
    return out;
}

size_t cmReservation::count() {
    std::lock_guard<std::mutex> g(tree_lock);
    return global_reservation_path.size();
}

void cmReservation::print_cmReservation(const char *name) {
    if (!param_has_value_ic("print_btree_info", "true") && !param_has_value_ic("print_btree_info_cm", "true"))
        return;
    ZvMachineConfig *mc = ZvConfig::localMachine();
    if (!mc || mc->log_dir.empty()) return;
    string path = mc->log_dir + "/" + name;
    // Overwrites the previous dump. O_NOFOLLOW makes the open fail when the name is a symbolic
    // link.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // The mode given to open applies only to a newly created file; this narrows one that already
    // existed.
    fchmod(fd, 0600);
    for (cmReservation *r : all()) {
        string text;
        r->to_string(text);
        text += "\n";
        if (write(fd, text.c_str(), text.length()) < 0) {
        }
        r->rel_ref(__PRETTY_FUNCTION__);
    }
    close(fd);
}
