/*
 * Asks an execute node for a step's workload figures. The node's code comes first and the figures
 * follow only when it is 0; getStats then merges that code into the caller's error.
 */
#include "api/ZvQueryRgmStat.h"

#include "ClientExchange.h"
#include "model/request/QueryParms.h"
#include "stream/ZvStream.h"

bool ZvQueryRgmStat::accepts(Element *e) const { return dynamic_cast<RgmStat *>(e) != nullptr; }

int ZvQueryRgmStat::exchange(ClientExchange &x, const std::string &host, int port,
                             std::vector<Element *> &got, int &ending) {
    // Reset first, so that a failed request does not show the code of the one before.
    code_ = -1;
    ending = 0;
    int rc = x.ask(host, port, parms_);
    if (rc) return rc;
    ZvStream &s = *x.stream();
    int code = -1;
    bool ok = s.route(code);
    rc = x.endAnswer(ok);
    if (!rc) {
        code_ = code;
        if (code == 0) {
            // The figures come in a record of their own.
            RgmStat *st = new RgmStat;
            rc = x.beginAnswer();
            if (!rc) {
                // The order of these four is the order on the wire.
                ok = s.route(st->cpu_total) && s.route(st->cpu_snapshot) &&
                     s.route(st->real_memory_snapshot) && s.route(st->real_memory_high_water);
                rc = x.endAnswer(ok);
            }
            if (rc)
                delete st;
            else
                got.push_back(st);
        }
    }
    x.close();
    return rc;
}

Element *ZvQueryRgmStat::getStats(const char *host, int *count, int *err) {
    Element *first = getObjs(STARTD, host, count, err);
    // Other errors already in *err are kept; only 0 or no match gives way to a positive code.
    if (code_ > 0 && err && (*err == 0 || *err == ERR_NO_MATCH)) *err = code_;
    return first;
}
