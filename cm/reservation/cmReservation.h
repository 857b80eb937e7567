// The negotiator's advance reservation: the description it shares with the job queue daemon that
// made it, the machines it holds (those known to the negotiator, by index), and its accounting to
// the cluster, its owner and its group.
//
// Every routine runs under "Update Queues", taken by its caller (a transaction, a timed queue, the
// scheduling cycle). A reservation's lock is never held together with a machine's lock.
//
// global_reservation_path holds every reservation by id with one reference each; a reservation
// leaves it once its job queue daemon has acknowledged its removal.
#ifndef ZV_CM_CMRESERVATION_H
#define ZV_CM_CMRESERVATION_H

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "model/job/Reservation.h"

class GroupRec;
class UserRec;
class ZvMachine;
class cmMachine;
class cmStep;

// The orders of a reservation's step paths: system priority (waiting), step id (running).
struct ResStepPrioOrder {
    bool operator()(const cmStep *a, const cmStep *b) const;
};
struct ResStepIdOrder {
    bool operator()(const cmStep *a, const cmStep *b) const;
};

// How free a machine is for a reservation period (higher: freer).
enum RESPrio {
    RES_NOT_PERMITTED = 0,
    RES_RESERVED = 1,
    RES_STEPS_RUNNING = 2,
    RES_ADMIN_ONLY = 3,
    RES_FREE = 4
};
// A reserved machine's readiness when its reservation enters setup.
enum RESAvailability {
    RES_AVAILABLE = 0,
    RES_NOT_IN_CM = 1,
    RES_NO_STARTD = 2,
    RES_NONPREEMPTABLE = 3,
    RES_FLUSH = 4,
    RES_DRAIN = 5,
    RES_SUSPEND = 6
};

class cmReservation : public Reservation {
public:
    cmReservation();
    explicit cmReservation(const Reservation &from);
    ~cmReservation() override;

    static cmReservation *allocateCM() { return new cmReservation(); }

    // Counts the reservation to the cluster, its owner and its group (records found or made when
    // none is given).
    void initializeCM(UserRec *user, GroupRec *group);
    void changeReservationOwnerGroup(const string &owner_name, UserRec *user, const string &group_name,
                                     GroupRec *group);
    string &to_string(string &s) override;

    // --- machines ---
    void addMachine(cmMachine *m);
    void addMachines(const Vector<string> &names);
    void addMachines(const std::vector<cmMachine *> &machines);
    void removeMachine(cmMachine *m, int keep_name);
    void removeMachines(const std::vector<cmMachine *> &machines);
    void removeAllMachines();
    void replaceMachines(const std::vector<cmMachine *> &machines);
    // Whether the machine of that index is held (the bit array of the reserved machines).
    bool holdsIndex(int index) const;
    std::vector<cmMachine *> machines() const;
    size_t machineCount() const;

    // --- states ---
    void setReservationStatus(int state);
    // One code per entry of reserved_nodes, in the same order.
    using Reservation::setupErrorMail;
    virtual void setupErrorMail(const std::vector<int> &availability);
    // The administrators and the owner; a catalog text of set 53 filled with its arguments (put
    // into mail as text, never as a format).
    string mailRecipients() const;
    static string mailText(int number, const char *deflt, ...) __attribute__((format(printf, 2, 3)));
    bool isFinal() const { return reservation_state_code == CANCEL || reservation_state_code == COMPLETE; }
    // The period the reservation keeps its machines: from setup begin to end.
    long long periodBegin() const { return setup_begin_time; }
    long long periodEnd() const { return static_cast<long long>(start_time) + duration; }

    UserRec *user_rec = nullptr;
    GroupRec *group_rec = nullptr;
    ZvMachine *schedd_machine = nullptr;
    // --- bound steps (under "Update Queues"; the paths hold a reference per step) ---
    // Binds a step that asked for this reservation, files it and tells its job queue daemon.
    void bind_step(cmStep *s);
    // Files a step bound here by its state (waiting, running or neither); a Terminated step
    // leaves bound_steps.
    void enqueue_step(cmStep *s);
    // Takes a bound step out of the path it waits or runs in (bound_steps is kept).
    void dequeue_step(cmStep *s);
    // The step's id leaves bound_steps; the paths are not touched.
    void unbind_step(cmStep *s);
    // On entry into the remove queue: every waiting step is filed again as unbound, every running
    // one runs on unbound; each one's job queue daemon is told.
    void unbind_all_steps();
    // Whether the step's id is in bound_steps.
    bool boundHere(cmStep *s);
    // Bound steps that wait, and those that run.
    std::set<cmStep *, ResStepPrioOrder> reswaitpath;
    std::set<cmStep *, ResStepIdOrder> resrunningstepspath;

    // --- the tree of all reservations ---
    // A new reference on the reservation of that id, or none.
    static cmReservation *find(const string &id);
    // Puts the reservation in (one reference for the tree); false when the id is already there.
    static bool addToTree(cmReservation *r);
    // Takes it out (releasing the tree's reference); false when it was not there.
    static bool removeFromTree(cmReservation *r);
    // Every reservation in id order, each with a reference the caller releases.
    static std::vector<cmReservation *> all();
    static size_t count();
    // Writes every reservation's text to path in the log directory (O_NOFOLLOW, 0600) when
    // print_btree_info or print_btree_info_cm is true.
    static void print_cmReservation(const char *path);

    // Reservations counted to the cluster.
    static int cur_total_reservations;

private:
    void construct();
    std::map<int, cmMachine *, std::greater<int>> resnodespath;  // by machine index, larger first
    static std::mutex tree_lock;  // "global_reservation_path.lock", for one look-up or walk
    static std::map<std::string, cmReservation *> global_reservation_path;
};

#endif
