// The workload-manager statistics of a step on one execute node (transaction 97). The node answers
// a code: 0 the statistics follow in a second record, 2 the step does not run there, 3 resources
// are not enforced there; getObjs reports a code other than 0 as its error.
#ifndef ZV_API_ZVQUERYRGMSTAT_H
#define ZV_API_ZVQUERYRGMSTAT_H

#include "api/ZvQuery.h"
#include "model/core/Element.h"

class RgmStat : public Element {
public:
    int type() const override { return ZV_TYPE_NONE; }
    bool route(ZvStream &) override { return false; }
    void clear() override {}
    long long cpu_total = 0;
    int cpu_snapshot = 0;
    int real_memory_snapshot = 0;
    long long real_memory_high_water = 0;
};

class ZvQueryRgmStat : public ZvQuery {
public:
    enum { RGMSTAT_TYPE = 9, NOT_RUNNING = 2, NOT_ENFORCED = 3 };
    ZvQueryRgmStat() : ZvQuery(RGMSTAT_TYPE) {}
    // The node's code of the last request (-1 none was read).
    int code() const { return code_; }
    // getObjs with the node's code as the error when it is not 0.
    Element *getStats(const char *host, int *count, int *err);

protected:
    int transaction() const override { return 97; }
    bool answers(int daemon) const override { return daemon == STARTD; }
    bool accepts(Element *e) const override;
    int exchange(ClientExchange &x, const std::string &host, int port, std::vector<Element *> &got,
                 int &ending) override;

private:
    int code_ = -1;
};

#endif
