// The process object of the commands and the interface: no listeners, no signal handling of its
// own, and a small log; it lives for the program's run.
#ifndef ZV_FWORK_APIPROCESS_H
#define ZV_FWORK_APIPROCESS_H

#include "config/ZvConfig.h"
#include "fwork/ZvNetProcess.h"
#include "util/GenericVector.h"
#include "util/SimpleVector.h"

class ListenInfo;
class ReturnData;

// The configuration record of API clients (commands and the interface).
class ZvConfigApi : public ZvConfig {
public:
    ZvConfigApi() = default;
};

class ApiProcess : public ZvNetProcess {
public:
    explicit ApiProcess(int kind);
    // Releases, in order: the listening endpoint, the request array, the descriptor (when above
    // 0), every answer record and their array; then the daemon part.
    ~ApiProcess() override;

    // The program's one ApiProcess, made (and its configuration read) on first use. doConfig 0
    // skips reading the configuration. What the configuration reader reports is for daemons'
    // logs: while it reads, the library's lines go to a null printer, never to the user's terminal.
    static ApiProcess *create(int doConfig);
    static ApiProcess *theApiProcess;

    int startThreads() override { return 0; }
    int set_sigs() override { return 0; }
    bool isDaemon() override { return false; }
    bool usesAdminAccount() override { return false; }
    const char *myName() override { return "ZvNetProcess"; }
    const char *myDCEName() override { return "ZvNetProcess_DCE"; }
    // The value of the process object's own flag word: what the commands' start-up needs of it.
    // Every process class answers this hook by value, so a pointer to the word is not handed out.
    unsigned long long get_debugflags() override { return debug_flags_; }
    long long get_max_log_size() override { return 65536; }
    int get_trunc_on_open() override { return 0; }
    void handleSigint() override {}
    void handleSigterm() override {}
    void handleSighup() override {}
    ZvConfig *allocateConfig() override { return new ZvConfigApi(); }
    // Whether the configuration could be read when the process was made. A command without one
    // says so (2512-023) and goes on.
    bool configured() const { return configured_; }
    // Negative when the process object itself could not be set up (the configuration was read
    // but no configuration record could be made): the command ends with status 1 and no message.
    int setupStatus() const { return setup_status_; }
    // Re-reads the configuration (doConfig 0: only forgets the process's record).
    int reconfig(int doConfig);
    using ZvNetProcess::reconfig;

    // What a call that waits for answers on its own endpoint keeps here; the process takes each
    // over and releases it when it ends.
    void setListenInfo(ListenInfo *l);
    ListenInfo *listenInfo() const { return listen_info_; }
    void setRequest(GenericVector *v);
    GenericVector *request() const { return request_; }
    void setFd(int fd) { fd_ = fd; }
    int fd() const { return fd_; }
    SimpleVector<ReturnData *> &returnData() { return return_data_; }
    // The central manager the last request to one went to (messages name it).
    const string &centralManager() const { return central_manager_; }
    void centralManager(const string &name) { central_manager_ = name; }

private:
    unsigned long long debug_flags_;
    bool configured_ = false;
    int setup_status_ = 0;
    ListenInfo *listen_info_ = nullptr;
    GenericVector *request_ = nullptr;
    int fd_ = -1;
    SimpleVector<ReturnData *> return_data_;
    string central_manager_;
};

#endif
