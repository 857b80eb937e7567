/*
 * Passes the timer's period, divided by 1000, to monitor_machines.
 */
#include "MonitorMachines.h"

#include "cm.h"

void MonitorMachines::IntervalAction() {
    if (cm::thecm) cm::thecm->monitor_machines(interval() / 1000);
}
