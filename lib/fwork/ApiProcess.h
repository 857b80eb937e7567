// The process object of the commands and the interface: no listeners, no signal handling of its
// own, and a small log; it lives for the program's run.
#ifndef ZV_FWORK_APIPROCESS_H
#define ZV_FWORK_APIPROCESS_H

#include "config/ZvConfig.h"
#include "fwork/ZvNetProcess.h"

// The configuration record of API clients (commands and the interface).
class ZvConfigApi : public ZvConfig {
public:
    ZvConfigApi() = default;
};

class ApiProcess : public ZvNetProcess {
public:
    explicit ApiProcess(int kind);
    ~ApiProcess() override;

    // The program's one ApiProcess, made (and its configuration read) on first use. doConfig 0
    // skips reading the configuration.
    static ApiProcess *create(int doConfig);
    static ApiProcess *theApiProcess;

    int startThreads() override { return 0; }
    int set_sigs() override { return 0; }
    bool isDaemon() override { return false; }
    const char *myName() override { return "ZvNetProcess"; }
    const char *myDCEName() override { return "ZvNetProcess_DCE"; }
    unsigned long long get_debugflags() override { return debug_flags_; }
    long long get_max_log_size() override { return 65536; }
    int get_trunc_on_open() override { return 0; }
    void handleSigint() override {}
    void handleSigterm() override {}
    void handleSighup() override {}
    ZvConfig *allocateConfig() override { return new ZvConfigApi(); }
    // Whether the configuration could be read when the process was made.
    bool configured() const { return configured_; }
    // Re-reads the configuration (doConfig 0: only forgets the process's record).
    int reconfig(int doConfig);
    using ZvNetProcess::reconfig;

private:
    unsigned long long debug_flags_;
    bool configured_ = false;
};

#endif
