// The change of one reservation (124 from the commands): its start time, duration, machines, user
// and group lists, modes, owner and owning group, checked against its state, the requester's
// rights and the limits, then the machines chosen for the new period, the change applied, the
// job queue daemon sent the whole reservation (124) and, when a job step chose the machines, the
// step (or its job's steps that asked for one) bound to it.
//
// The requester is the authenticated sender. Everything from the first check to the answer runs
// under serverpath (shared) and "Update Queues"; a request by job step first waits up to ten
// seconds for its step, before any lock is taken.
#ifndef ZV_CM_CHANGERESERVATIONINBOUNDTRANSACTION_H
#define ZV_CM_CHANGERESERVATIONINBOUNDTRANSACTION_H

#include <memory>
#include <vector>

#include "StoreWait.h"
#include "UserCommand.h"
#include "stream/Vector.h"

class GroupRec;
class UserRec;
class cmMachine;
class cmReservation;
class cmStep;

class ChangeReservationInboundTransaction : public UserCommand {
public:
    ChangeReservationInboundTransaction(ZvStream &s, ZvMachine *m) : UserCommand(s, m) {}
    ~ChangeReservationInboundTransaction() override;
    int do_command() override;

    int receiveRequestfromAPI();
    int checkRequest();
    int checkLimits();
    int selectMachines();
    int changeReservation();

    // The request (-1: no change) and what the checks derive from it.
    int start_time_op = -1;
    long long start_time = 0, new_start_time = 0;
    int duration_op = -1;
    long long duration = 0, new_duration = 0;
    int node_op = -1;
    int number_of_nodes = 0, new_number_of_nodes = 0;
    std::vector<string> node_list_input, hosts_to_select;
    string job_step;
    int shared_change = -1, remove_on_idle_change = -1;
    int user_list_op = -1;
    Vector<string> user_list{0, 5};
    int group_list_op = -1;
    Vector<string> group_list{0, 5};
    int group_op = -1;
    string new_group;
    int owner_op = -1;
    string new_owner;
    int requester_is_admin = 0;
    string requestor;
    string reservation_id;
    int return_code = 0;

    // The machine choice for the new period (none chosen: null).
    std::vector<cmMachine *> *selected_machines = nullptr;
    std::vector<cmMachine *> *added_machines = nullptr;
    std::vector<cmMachine *> machines_to_remove;
    Vector<string> names_to_remove{0, 5};
    UserRec *user_rec = nullptr;
    GroupRec *group_rec = nullptr;
    cmStep *step = nullptr;                // a reference
    cmReservation *reservation = nullptr;  // a reference
    int change_time_period = 1, change_machine_resources = 1;
    long long begin_time = 0, end_time = 0;
    int to_be_added = 0, to_be_deleted = 0, to_be_selected = 0;

private:
    void answer(int code);
    // The owning daemon's store of the changed copy, which the answer waits for.
    std::shared_ptr<StoreWait> stored_;
    int level() const;
};

#endif
