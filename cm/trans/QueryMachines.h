// 32: the machines of the cluster as the negotiator knows them (those a daemon has been heard
// from), each with its run classes' free initiators as counted here, then the ending integer.
#ifndef ZV_CM_QUERYMACHINES_H
#define ZV_CM_QUERYMACHINES_H

#include <map>

#include "UserCommand.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class cmMachine;
class MemoryEncoder;
class ZvRunclass;

class QueryMachines : public UserCommand {
public:
    QueryMachines(ZvStream &s, ZvMachine *m) : UserCommand(s, m) {}
    void set_thread_control() override;
    int do_command() override;
    // Writes one machine: encoded into enc under the machine's shared lock, with the free
    // initiators counted here in the copy only, and put on the connection with no lock held. 0
    // ends the walk.
    int send_status_all(cmMachine *m, MemoryEncoder &enc);
    Element *routeValue(Context *owner, int spec, Element *e) override;
    bool filtersValue(int spec) override {
        return spec == ZV_MACHINE_RESERVATIONS || spec == ZV_RUNCLASS_IN_USE;
    }

private:
    // The in-use figure each run class of the machine being encoded is sent with.
    std::map<const ZvRunclass *, int> in_use_;
    // The machine being encoded and the ids of the reservations its reservation list holds, sent
    // in the copy instead of refilling the shared record under a read hold.
    const cmMachine *encoding_ = nullptr;
    Vector<string> reservations_;
};

#endif
