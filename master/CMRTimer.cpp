#include "master/CMRTimer.h"

#include "fwork/SemaphoreConfig.h"
#include "log/dprintf.h"
#include "master/Master.h"
#include "thread/ZvClock.h"

CMRTimer::~CMRTimer() {
    update_interval(0);
    wait_till_inactive();
}

void CMRTimer::IntervalAction() {
    Master *m = Master::theMaster;
    if (!m) return;
    now = static_cast<time_t>(ZvClock::seconds());
    dprintfx(D_FULLDEBUG, 0, "Entering %s at %d.\n", "virtual void CMRTimer::IntervalAction()",
             static_cast<int>(now));
    SemaphoreConfig &cfg = SemaphoreConfig::theLock();
    cfg.pr();
    int role = m->cmRole;
    cfg.v();
    if (role == 1) {
        dprintfx(D_FULLDEBUG, 0, "In stand-by state, Last heartbeat check was at %d.\n",
                 static_cast<int>(lastCheck));
        if (now - lastCheck >= m->cmTimeout) {
            dprintfx(D_FULLDEBUG, 0, "Checking for heartbeat.\n");
            lastCheck = now;
            m->check_on_cm(now);
        }
    }
    cfg.pr();
    role = m->cmRole;
    int beat = m->cmHeartbeat;
    cfg.v();
    if (role == 2) {
        dprintfx(D_FULLDEBUG, 0, "In active state, Last heartbeat was sent at %d.\n",
                 static_cast<int>(lastSent));
        if (now - lastSent >= beat) {
            dprintfx(D_FULLDEBUG, 0, "Queuing heartbeats.\n");
            lastSent = now;
            cfg.pr();
            m->send_heartbeats();
            cfg.v();
        }
    }
}
