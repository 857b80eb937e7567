#include "master/FileSystemIntervalTimer.h"

#include "fwork/SemaphoreConfig.h"

FileSystemIntervalTimer::FileSystemIntervalTimer(std::vector<FileSystemMonitor *> &list, int minutes) {
    monitors.swap(list);
    long long ms = static_cast<long long>(minutes) * 60000;
    update_interval(ms > 0x7fffffffLL ? 0x7fffffff : static_cast<int>(ms));
    wakeup();
}

FileSystemIntervalTimer::~FileSystemIntervalTimer() {
    update_interval(0);
    wait_till_inactive();
    for (FileSystemMonitor *m : monitors) delete m;
    monitors.clear();
}

void FileSystemIntervalTimer::IntervalAction() { work(); }

void FileSystemIntervalTimer::work() {
    SemaphoreConfig &cfg = SemaphoreConfig::theLock();
    cfg.pr();
    if (!retired)
        for (FileSystemMonitor *m : monitors) m->check();
    cfg.v();
}

void FileSystemIntervalTimer::destroy() { delete this; }

void FileSystemIntervalTimer::destroy(void *timer) {
    static_cast<FileSystemIntervalTimer *>(timer)->destroy();
}
