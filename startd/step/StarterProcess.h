// One starter child of the daemon: prestarted (no step yet), on demand for a step, or in recovery
// mode. A thread of its own waits for its end, hands it to the starter table and deletes it.
#ifndef ZV_STARTD_STARTERPROCESS_H
#define ZV_STARTD_STARTERPROCESS_H

#include <vector>

#include "fwork/Process.h"
#include "text/zvstring.h"
#include "thread/Event.h"

class StarterProcess : public Process {
public:
    StarterProcess();
    ~StarterProcess() override;
    int initialize() override;
    // Its initialize is one system call: the daemon's memory is not copied for the starter.
    bool startsInSharedMemory() const override { return true; }

    // A prestarted starter; the pid, or -1.
    int exec_starter();
    // A starter for the step, on demand; the pid, or -1.
    int exec_starter(const string &step);
    int exec_recover_starter(const string &step);
    // Gives a prestarted starter its step; -1 while the daemon shuts down.
    int assignJobStep(const string &step);
    void starterWait();
    static void reaper(void *arg);
    void deleteStarterUnixPath();

    Event exitEvent;
    string stepId;
    int checkpointEnv = 0;

private:
    // kind: 0 prestarted, 1 on demand, 2 recovery.
    int spawn(int kind, const char *lockName);
    std::vector<char *> env_;
};

#endif
