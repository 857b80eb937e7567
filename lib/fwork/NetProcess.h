// The process object of every program. main drives the hooks in a fixed order (initialize,
// config, set_sigs, startThreads) and then keeps a daemon alive until shutdown. Signals are taken
// by one signal thread and handed to the process's handlers, or to the handlers registered with
// Thread::register_signal_handler.
#ifndef ZV_FWORK_NETPROCESS_H
#define ZV_FWORK_NETPROCESS_H

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "text/zvstring.h"

class CommandTable;
class TransListener;
class GangSchedulingMatrix;
class Step;
class ZvSwitchAdapter;

class NetProcess {
public:
    explicit NetProcess(int kind);
    virtual ~NetProcess();
    NetProcess(const NetProcess &) = delete;
    NetProcess &operator=(const NetProcess &) = delete;

    // The driver. Answers the exit status.
    virtual int main(int argc, char **argv);

    // Hooks, in the order the driver calls them.
    virtual int initialize(int argc, char **argv);
    virtual int config() { return 0; }
    virtual int set_sigs() { return 0; }
    virtual int startThreads() { return 0; }
    // Whether main waits for shutdown after startThreads (a daemon) or returns (a command).
    virtual bool isDaemon() { return true; }
    virtual void exit(int code);
    virtual void usage() {}

    // Endpoints.
    virtual const char *netprocessService() { return nullptr; }
    virtual int netprocessStreamPort() { return 0; }
    virtual int netprocessDgramPort() { return 0; }
    virtual const char *netprocessUnixPath() { return nullptr; }
    virtual const char *netprocessUnixDgramPath() { return nullptr; }
    virtual const char *myName() { return "NetProcess"; }
    virtual const char *myDebugName() { return "zvnetprocess_debug"; }
    virtual const char *myDCEName() { return "NetProcess_DCE"; }
    virtual int transactionOrigin() { return 0; }

    // Logging set-up: the log file name (empty: no file), debug flags, size bound, truncation.
    virtual string form_logfilename() { return string(); }
    virtual unsigned long long get_debugflags();
    virtual long long get_max_log_size() { return 0; }
    virtual int get_trunc_on_open() { return 0; }
    // Applies the four log hooks.
    virtual int init_log();

    // Defaults a daemon leaves alone.
    virtual void listen() {}
    virtual void handleOpenReturn(int) {}
    virtual void cmRecovery(string, int) {}
    virtual void newGangSchedulingMatrix(GangSchedulingMatrix *) {}
    virtual void cancelGangSchedulingMatrix(long) {}
    virtual void adapterFailure(ZvSwitchAdapter *) {}
    virtual void adapterRecovery(ZvSwitchAdapter *) {}
    virtual void set_reconfig_adapters() {}
    virtual void clear_reconfig_adapters() {}
    virtual int get_reconfig_adapters() { return 0; }
    virtual void set_dynamic_adapters() {}
    virtual void clear_dynamic_adapters() {}
    virtual int get_dynamic_adapters() { return 0; }
    virtual int switchTableIndex() { return 0; }
    virtual int statusUpdateAck(int code, Step *) { return code; }
    // A matrix a node could not be given: 1 when this process knew it, else 0.
    virtual int failedToSendGangSchedulingMatrix(long) { return 0; }
    // Mail relayed through the submitting cluster, and the report of a relay that failed.
    virtual void sendRemoteMail(string &, string &, string &, string &, string *) {}
    virtual void sendLocalMailAdmin(string &, string &, string &, string &, string &) {}

    // Signal handlers (run on the signal thread).
    virtual void handleSighup() {}
    virtual void handleSigint() {}
    virtual void handleSigterm() {}
    virtual void handleSigquit() {}
    virtual void handleSigtstp() {}
    virtual void handleSigusr1() {}
    virtual void handleSigusr2() {}
    virtual void handleSigcont() {}
    virtual void handleSigpipe() {}

    // Has sig handed to this process's handler by the signal thread. 0, or -1 for a signal that
    // cannot be taken.
    int registerSignal(int sig);
    // Starts the signal thread (main does it; programs that do not run main may call it).
    static int startSignalThread();
    // Signals the signal thread takes; they are blocked in every other thread.
    static void handledSignals(sigset_t *set);

    // Ends the service: main returns after the listeners are stopped.
    virtual void shutdown();
    bool shuttingDown();
    // Blocks until shutdown.
    void waitForShutdown();

    // Listeners on the process's endpoints. Each answers 0 (or the bound port), -1 on failure.
    int startStreamConnectionThread();
    int startStreamConnectionThread(int port, const char *bind_address = nullptr);
    int startDgramConnectionThread();
    int startDgramConnectionThread(int port, const char *bind_address = nullptr);
    int startUnixConnectionThread();
    int startUnixConnectionThread(const string &path);
    int startUnixDgramConnectThread();
    int startUnixDgramConnectThread(const string &path);
    void stopListeners();
    CommandTable &commandTable();
    void *listenerData = nullptr;

    // The effective user for a while (root processes): setEuid changes it and holds the process's
    // identity lock until unsetEuid gives root back. 0 or -1.
    static int setEuid(uid_t uid);
    static int unsetEuid();

    int kind() const { return kind_; }
    static NetProcess *theNetProcess;

protected:
    void dispatchSignal(int sig);
    int addListener(TransListener *l);
    // Starts l once its endpoint is open (opened: the open's answer); l is deleted on failure.
    int startListener(TransListener *l, int opened);

    int kind_;
    std::vector<int> registered_;
    std::vector<TransListener *> listeners_;
    std::mutex m_;
    std::condition_variable cv_;
    bool shutdown_;

private:
    static void signalBody(void *);
};

#endif
