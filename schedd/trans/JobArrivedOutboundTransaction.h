// 7: new (or recovered) jobs announced to the central manager. Jobs the manager has not
// acknowledged are offered again, for as long as the daemon runs.
#ifndef ZV_SCHEDD_JOBARRIVEDOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_JOBARRIVEDOUTBOUNDTRANSACTION_H

#include <cstddef>
#include <functional>
#include <vector>

#include "fwork/OutboundTransAction.h"

class ScheddJob;
class ZvStream;

class JobArrivedOutboundTransaction : public OutboundTransAction {
public:
    // Jobs announced while an announcement waits in the queue travel with it: a burst of
    // submissions reaches the manager in a few lists instead of one exchange (and one of its
    // cycles) per job. queue puts an order on the negotiator queue and answers whether it took it.
    // Answers the job's place in the order of announcements.
    static long long announce(ScheddJob *record, const std::function<bool(OutboundTransAction *)> &queue);
    // Waits, at most the given seconds, until the manager has acknowledged the announcement at
    // place seq; at once when the last attempt to reach it failed. Whether it was acknowledged.
    static bool waitTaken(long long seq, int seconds);
    // The most jobs one announcement carries, so that one merge does not hold the manager's queues
    // for long.
    static constexpr size_t MAX_JOBS = 256;

    explicit JobArrivedOutboundTransaction(ScheddJob *record);  // takes a reference on the record
    ~JobArrivedOutboundTransaction() override;
    int do_command() override;
    int reInit(int attempts) override;
    // A failed attempt, also one that never reached the manager (no connection): submitters
    // waiting for the manager's hold are answered at once.
    void requeue() override { settle(false); }

    // The integer element 9 that closes a list of jobs, and the end of the record.
    static bool sendEndingInteger(ZvStream &s);

private:
    // Takes its jobs from the waiting list when it first runs.
    explicit JobArrivedOutboundTransaction(std::function<bool(OutboundTransAction *)> queue);
    // The manager answered (or could not be reached): those waiting for their jobs are told.
    void settle(bool acknowledged_now);
    std::function<bool(OutboundTransAction *)> queue_;
    std::vector<ScheddJob *> records_;
    bool pooled_ = false;
    long long upto_ = 0;  // the last place among the jobs carried
    int tries_;
};

#endif
