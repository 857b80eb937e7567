// The reservation query (type 7): the central manager's reservations (transaction 127), all, by
// id, or by owner, group and machine. Its answer is framed apart from the other queries: a record
// with the number of reservations, then a record with the reservations, and no ending integer.
#ifndef ZV_API_ZVQUERYRESERVATIONS_H
#define ZV_API_ZVQUERYRESERVATIONS_H

#include <string>
#include <vector>

#include "api/ZvQuery.h"

class Reservation;

class ZvQueryReservations : public ZvQuery {
public:
    enum { RESERVATION_TYPE = 7 };
    ZvQueryReservations() : ZvQuery(RESERVATION_TYPE) {}
    // "all" (1), ids (0x800), or any of users (8), groups (0x10) and hosts (0x40).
    int setRequest(unsigned int flags, char **list, int filter, int cmd_type) override;

protected:
    int transaction() const override { return 127; }
    bool answers(int daemon) const override { return daemon == CM; }
    bool accepts(Element *e) const override;
    int exchange(ClientExchange &x, const std::string &host, int port, std::vector<Element *> &got,
                 int &ending) override;
};

// zv_get_data on a reservation of the answer.
int zvReservationData(Reservation *r, int spec, void *value);

#endif
