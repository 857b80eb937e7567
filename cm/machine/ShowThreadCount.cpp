/*
 * Sums the transaction counters of the listed machines into a local total and logs six of its
 * counts. The total starts afresh on each run, so nothing carries over from the previous report; a
 * machine without a counter adds nothing.
 */
#include "ShowThreadCount.h"

#include "fwork/TransActionCounter.h"
#include "log/dprintf.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"

void ShowThreadCount::IntervalAction() {
    TransActionCounter total;
    SimpleVector<ZvMachine *> all;
    Machine::machineList(all);
    for (int i = 0; i < all.size(); i++)
        if (TransActionCounter *c = all[i]->transactionCounter()) c->accumData(total);
    dprintfx(D_ACCOUNT, 0, "Total Connections = %d.\n", total.getCount(0));
    dprintfx(D_ACCOUNT, 0, "Failed Connections = %d.\n", total.getCount(1));
    // Outbound counts sit at 4 and 5, after the inbound ones at 2 and 3.
    dprintfx(D_ACCOUNT, 0, "Total Out Transactions = %d.\n", total.getCount(4));
    dprintfx(D_ACCOUNT, 0, "Failed Out Transactions = %d.\n", total.getCount(5));
    dprintfx(D_ACCOUNT, 0, "Total In Transactions = %d.\n", total.getCount(2));
    dprintfx(D_ACCOUNT, 0, "Failed In Transactions = %d.\n", total.getCount(3));
}
