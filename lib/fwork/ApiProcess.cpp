/*
 * Makes a command's single process object on first use and keeps what a waiting call leaves with
 * it. The first call of create decides whether the configuration is read; later calls return the
 * same object whatever their argument. Replacing the endpoint or the request releases the old one,
 * and the destructor releases what is left.
 */
#include "fwork/ApiProcess.h"

#include <unistd.h>

#include <cstdio>

#include "config/ZvConfig.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "model/answer/ReturnData.h"
#include "stream/ListenInfo.h"

ApiProcess *ApiProcess::theApiProcess = nullptr;

ApiProcess::ApiProcess(int kind) : ZvNetProcess(kind), debug_flags_(D_ALWAYS) {}

ApiProcess::~ApiProcess() {
    if (listen_info_) {
        listen_info_->close();
        delete listen_info_;
        listen_info_ = nullptr;
    }
    delete request_;
    request_ = nullptr;
    if (fd_ > 0) ::close(fd_);
    fd_ = -1;
    for (int k = 0; k < return_data_.size(); k++) delete return_data_[k];
    return_data_.clear();
    // Lets a later create build a new object instead of returning a deleted one.
    if (theApiProcess == this) theApiProcess = nullptr;
}

void ApiProcess::setListenInfo(ListenInfo *l) {
    // Passing the endpoint already kept must neither close nor delete it.
    if (listen_info_ && listen_info_ != l) {
        listen_info_->close();
        delete listen_info_;
    }
    listen_info_ = l;
}

void ApiProcess::setRequest(GenericVector *v) {
    if (request_ != v) delete request_;
    request_ = v;
}

namespace {

// Makes a printer to /dev/null the default for as long as it lives, then puts back the one shown.
class QuietPrinter {
public:
    QuietPrinter() : shown_(Printer::defPrinter()) {
        // This reference keeps the shown printer alive while another is the default; the
        // destructor gives it up only after putting the printer back.
        if (shown_) shown_->get_ref();
        FILE *devnull = fopen("/dev/null", "ae");
        if (devnull) Printer::setDefPrinter(new Printer(new PrinterToFile(devnull, "", 1), D_ALWAYS));
    }
    ~QuietPrinter() {
        // The null printer's last reference goes with the replacement.
        Printer::setDefPrinter(shown_);
        if (shown_) shown_->rel_ref();
    }
    QuietPrinter(const QuietPrinter &) = delete;
    QuietPrinter &operator=(const QuietPrinter &) = delete;

private:
    Printer *shown_;
};

}  // namespace

ApiProcess *ApiProcess::create(int doConfig) {
    if (!theApiProcess) {
        theApiProcess = new ApiProcess(1);
        if (doConfig) {
            QuietPrinter quiet;
            int r = theApiProcess->init_params();
            theApiProcess->configured_ = r == 0 && ZvConfig::current() != nullptr;
            if (r == 0 && !theApiProcess->config_) theApiProcess->setup_status_ = -1;
        }
    }
    return theApiProcess;
}

int ApiProcess::reconfig(int doConfig) {
    if (!doConfig) return 0;
    return ZvNetProcess::reconfig();
}
