// The keyboard daemon: it polls the node's X display for user input and tells the execute-node
// daemon, by a datagram on its Unix socket, whenever there was some during the last poll, so that
// the node sees a user at the console.
#ifndef ZV_AUX_KBDD_H
#define ZV_AUX_KBDD_H

#include <atomic>

#include "fwork/OutboundTransAction.h"
#include "fwork/ZvNetProcess.h"
#include "text/zvstring.h"
#include "thread/IntervalTimer.h"

class MachineDgramQueue;

// The activity checker of a platform; the defaults find nothing.
class KbddGeneric {
public:
    virtual ~KbddGeneric() {}
    virtual void init_x_kbdd() {}
    virtual void checkKeyboard() {}
};

class KeyboardTimer : public IntervalTimer {
public:
    ~KeyboardTimer() override;
    void IntervalAction() override;
};

// 28: console input happened; no field of its own, no answer.
class XEventCommand : public OutboundTransAction {
public:
    XEventCommand() : OutboundTransAction(28, SOCKET_DGRAM) {}
    int do_command() override;
    int reInit(int) override { return 0; }
};

class Kbdd : public ZvNetProcess {
public:
    Kbdd();
    ~Kbdd() override;

    int config() override;
    int set_sigs() override;
    const char *netprocessService() override { return nullptr; }
    int netprocessStreamPort() override { return -1; }
    int netprocessDgramPort() override { return -1; }
    const char *myName() override;
    const char *myDebugName() override { return "kbdd_debug"; }
    const char *myDCEName() override;
    const char *myLogKeyword() override { return "KBDD"; }
    int init_params() override;
    int init_queues() override { return 0; }
    void handleSigquit() override;
    void handleSigint() override;
    void handleSigterm() override;
    void handleSighup() override;
    void do_reconfig() override;

    void init_platform();
    void init_wakeup_timers();
    // The settings of this daemon, read at start and at each SIGHUP.
    void readSettings();
    static void update_startd();

    // The display to watch and the X authority file, from the configuration.
    string display() const;

    static Kbdd *theKbdd;

    MachineDgramQueue *queue = nullptr;
    KbddGeneric *checker = nullptr;
    KeyboardTimer keyboardTimer;
    std::atomic<int> pollingFrequency{5};
    std::atomic<int> pollingInterval{5000};
    std::atomic<int> pollsPerUpdate{24};

private:
    string display_;
    string xauthority_;
};

// A setting read by its name: the default when absent, the default and a log line when it is no
// integer. name is the keyword, shown the text of the invalid line.
int kbddIntSetting(const char *keyword, const char *shown, int def);

#endif
