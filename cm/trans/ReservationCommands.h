// The reservation requests at the negotiator: 123 make (forwarded by the job queue daemon that
// numbered it) and 125 remove (from the commands), and what they share with 124 change.
#ifndef ZV_CM_RESERVATIONCOMMANDS_H
#define ZV_CM_RESERVATIONCOMMANDS_H

#include <memory>
#include <string>
#include <vector>

#include "UserCommand.h"
#include "fwork/InboundTransAction.h"
#include "stream/MemoryEncoder.h"

class GroupRec;
class LimitRec;
class UserRec;
class ZvStream;
class cmMachine;
class cmReservation;
class cmStep;

// Reservations exist under backfill only; otherwise the refusal is logged with what.
bool reservationsSupported(const char *what);
// A reservation request's answer: one integer in a record of its own, followed, when the request
// did part of what it named, by the count of the entries it skipped and a line for each (id and
// why). A reader that does not look for them leaves them with the record.
void answerReservationRequest(ZvStream &s, int code, const std::vector<std::string> &skipped = {});
// A time as the reservation log lines show it (ctime's text, which ends the line).
string reservationDateText(long long t);
// A user's (user_kind) or a group's record against one more reservation (-7 or -6) and against a
// reservation that long (-20); 0 within its limits, else the code with its log line (pre begins it).
int reservationCountLimit(const char *pre, bool user_kind, const string &name, const LimitRec *rec);
int reservationDurationLimit(const char *pre, bool user_kind, const string &name, const LimitRec *rec,
                             long long duration);
// Binds the step a reservation was made or changed for: when it asked for a reservation made
// from its job ("MAKERES"), every step of its job that asked so, in the job's order; otherwise
// the step alone, taken from any reservation it was bound to. Under "Update Queues".
void bindForReservation(cmStep *step, cmReservation *r, const char *who);

class MakeReservationInboundTransaction : public InboundTransAction {
public:
    MakeReservationInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    ~MakeReservationInboundTransaction() override;
    // Root on a configured machine whose job queue daemon is up: the owner and the administrator
    // mark in the request are that daemon's, from its own authenticated command connection.
    int commandFilter() override;
    int do_command() override;

    int receiveRequestfromSchedd();
    int checkRequest();
    int checkLimits();
    int selectMachines();
    int makeReservation();
    // Whether the lack of machines selectMachines found may only be execute-node reports not in
    // yet since the start (which names them): the request is then answered not ready. Under the
    // serverpath and "Update Queues" locks the selection held.
    bool notReadyYet(std::string &which);

    long long start_time = 0, duration = 0;
    int reserve_by = 0, number_of_nodes = 0, mode = 0, requester_is_admin = 0, rid = 0;
    std::vector<string> node_list, user_list, group_list;
    string job_step, zv_group, owner, schedd_host, submit_host, reservation_id;
    int return_code = 0;
    std::vector<cmMachine *> machines;
    bool chosen = false;
    UserRec *user_rec = nullptr;
    GroupRec *group_rec = nullptr;
    bool already_created = false;
    cmStep *step = nullptr;  // a reference: the step the machines were chosen for

private:
    void answer(int code);
    // The answer 0 with the reservation as it was made (or as it is held, for a retry), encoded
    // under the locks and written once they are given back: the daemon stores this copy before it
    // tells its user the reservation is made.
    void encodeMade(cmReservation *r);
    std::unique_ptr<MemoryEncoder> made_;
};

class RemoveReservationInboundTransaction : public UserCommand {
public:
    RemoveReservationInboundTransaction(ZvStream &s, ZvMachine *m) : UserCommand(s, m) {}
    ~RemoveReservationInboundTransaction() override;
    int do_command() override;
};

#endif
