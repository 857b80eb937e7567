// The machine query: the machines the central manager has heard from.
#ifndef ZV_API_ZVQUERYMACHINES_H
#define ZV_API_ZVQUERYMACHINES_H

#include "api/ZvQuery.h"

class ZvQueryMachines : public ZvQuery {
public:
    ZvQueryMachines() : ZvQuery(MACHINES) {}
    // Machine selections: 1 all, 0x40 the named hosts.
    int setRequest(unsigned int flags, char **list, int filter, int cmd_type) override;

protected:
    int transaction() const override { return 32; }
    bool answers(int daemon) const override { return daemon == CM; }
    bool accepts(Element *e) const override;
};

#endif
