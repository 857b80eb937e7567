// Choosing machines for a reservation period: every machine of the server list rated for the
// period (RESserverpath, freest first), then the first n of them or the machines of a host list.
// Called under "Update Queues", which serialises all use of RESserverpath, with serverpath's lock
// taken (shared) before it.
#ifndef ZV_CM_RESERVATIONSELECT_H
#define ZV_CM_RESERVATIONSELECT_H

#include <string>
#include <vector>

#include "text/zvstring.h"

class cmMachine;
class cmReservation;
class cmStep;

// Rebuilds RESserverpath with the machines at least who_can_reserve free over [begin, end); its count.
int gatherMachinesAvailableForReservation(long long begin, long long end, cmReservation *existing,
                                          int who_can_reserve);
const std::vector<cmMachine *> &RESserverpath();
// The first n machines of RESserverpath; false (out empty) when fewer are there.
bool selectMachinesForReservation(int n, std::vector<cmMachine *> &out);
// The machines of hostlist (["all"]: every free one), of which up to allowed may be unavailable; rc
// gets -11 (unknown host), -12 (reservations not permitted) or -13 (not free). False when too many
// are unavailable (or none is free for "all").
bool selectMachinesForReservation(const std::vector<string> &hostlist, int &rc, long long begin,
                                  long long end, cmReservation *existing, int who_can_reserve, int allowed,
                                  std::vector<cmMachine *> &out);
// The machines of RESserverpath the backfill scheduler would give the step, node by node (the
// caller gathered them and holds the step's lock); false when it cannot be placed there.
bool selectMachinesForReservation(cmStep *s, std::vector<cmMachine *> &out);

#endif
