/*
 * Asks a job queue daemon for its multi-cluster records and reads an answer of two records: a
 * count, then that many cluster definitions. The count is checked before the second record is
 * opened, and decodeRecords then delivers all the definitions or none.
 */
#include "ZvQueryMClusters.h"

#include "ClientExchange.h"
#include "config/ZvMCluster.h"
#include "model/core/Element.h"
#include "model/request/QueryParms.h"
#include "stream/ZvStream.h"

int ZvQueryMClusters::setRequest(unsigned int flags, char **list, int filter, int cmd_type) {
    if (flags != QueryParms::QUERY_ALL) return -1;
    return ZvQuery::setRequest(flags, list, filter, cmd_type);
}

bool ZvQueryMClusters::accepts(Element *e) const { return e && dynamic_cast<ZvMCluster *>(e); }

bool ZvQueryMClusters::decodeRecords(ZvStream &s, int n, std::vector<ZvMCluster *> &out) {
    for (int i = 0; i < n; i++) {
        ZvMCluster *m = ZvMCluster::allocate();
        // One unreadable record spoils the batch: the current one and those already in out are
        // released, so a caller never sees a partial list.
        if (!m->routeFastPath(s)) {
            zv_release_element(m);
            for (ZvMCluster *o : out) zv_release_element(o);
            out.clear();
            return false;
        }
        out.push_back(m);
    }
    return true;
}

int ZvQueryMClusters::exchange(ClientExchange &x, const std::string &host, int port,
                               std::vector<Element *> &got, int &ending) {
    ending = 0;
    int rc = x.ask(host, port, parms_);
    if (rc != ClientExchange::EX_OK) return rc;
    // Starts at -1, outside the valid range of 0 to max_records. A count of 1024 passes and 1025
    // is refused.
    int n = -1;
    bool ok = x.stream()->route(n);
    rc = x.endAnswer(ok);
    if (rc != ClientExchange::EX_OK) return rc;
    if (n < 0)
        return x.refuse(ClientExchange::EX_READ, "the job queue daemon " + host + " answered a count of " +
                                                     std::to_string(n) + " cluster records");
    if (n > max_records)
        return x.refuse(ClientExchange::EX_TOO_LARGE, "the job queue daemon " + host + " announced " +
                                                          std::to_string(n) + " cluster records, more than " +
                                                          std::to_string(max_records));
    rc = x.beginAnswer();
    if (rc != ClientExchange::EX_OK) return rc;
    std::vector<ZvMCluster *> records;
    ok = decodeRecords(*x.stream(), n, records);
    rc = x.endAnswer(ok);
    // After a failed decode records is empty, so got gains nothing.
    for (ZvMCluster *m : records) got.push_back(m);
    x.close();
    return rc;
}
