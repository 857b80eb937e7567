// The cluster query: the central manager's record of its cluster (one object).
#ifndef ZV_API_ZVQUERYCLUSTERS_H
#define ZV_API_ZVQUERYCLUSTERS_H

#include "api/ZvQuery.h"

class ZvQueryClusters : public ZvQuery {
public:
    ZvQueryClusters() : ZvQuery(CLUSTERS) {}
    // Only "all" (1) is a cluster selection.
    int setRequest(unsigned int flags, char **list, int filter, int cmd_type) override;

protected:
    int transaction() const override { return 18; }
    bool answers(int daemon) const override { return daemon == CM; }
    bool accepts(Element *e) const override;
};

#endif
