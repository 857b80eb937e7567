// Checks the master's file-system monitors every FS_INTERVAL minutes. It owns its monitors; a
// re-read of the configuration retires it on a thread of its own and makes a new one.
#ifndef ZV_MASTER_FILESYSTEMINTERVALTIMER_H
#define ZV_MASTER_FILESYSTEMINTERVALTIMER_H

#include <atomic>
#include <vector>

#include "master/FileSystemMonitor.h"
#include "thread/IntervalTimer.h"

class FileSystemIntervalTimer : public IntervalTimer {
public:
    // Takes the monitors over; the first pass runs on the timer's thread at once.
    FileSystemIntervalTimer(std::vector<FileSystemMonitor *> &list, int minutes);
    ~FileSystemIntervalTimer() override;
    void IntervalAction() override;
    // One pass of checks, under a shared hold of the configuration (the actions read it).
    void work();
    // Stops the timer, waits for a running pass and deletes it.
    void destroy();
    static void destroy(void *timer);

    std::vector<FileSystemMonitor *> monitors;
    // Replaced by a re-read: a pass that was waiting runs no action.
    std::atomic<bool> retired{false};
};

#endif
