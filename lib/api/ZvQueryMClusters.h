// The multi-cluster query: the cluster definitions a job queue daemon holds, its own cluster's
// record first (141). Only "all" is a selection; only a job queue daemon answers.
#ifndef ZV_API_ZVQUERYMCLUSTERS_H
#define ZV_API_ZVQUERYMCLUSTERS_H

#include <string>
#include <vector>

#include "api/ZvQuery.h"

class ZvStream;
class ZvMCluster;

class ZvQueryMClusters : public ZvQuery {
public:
    enum { MCLUSTER_TYPE = 8 };
    // A daemon's answer lists its own cluster and those it is associated with: more records than
    // this is no answer of a daemon.
    static const int max_records = 1024;

    ZvQueryMClusters() : ZvQuery(MCLUSTER_TYPE) {}
    int setRequest(unsigned int flags, char **list, int filter, int cmd_type) override;

    // Decodes the n records of the answer's second record from s; false (nothing in out) when one
    // cannot be read. The records are the caller's (no reference held: zv_release_element).
    static bool decodeRecords(ZvStream &s, int n, std::vector<ZvMCluster *> &out);

protected:
    int transaction() const override { return 141; }
    bool answers(int daemon) const override { return daemon == SCHEDD; }
    bool accepts(Element *e) const override;
    int exchange(ClientExchange &x, const std::string &host, int port, std::vector<Element *> &got,
                 int &ending) override;
};

#endif
