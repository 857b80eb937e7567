// zvuserproxy: started by the job queue daemon as root, it reads a job owner's credential from its
// standard input, becomes the owner for good and runs itself again in the owner's login
// environment; that second copy does one task on the owner's files (send, receive, copy, delete)
// or re-parses a job command file, talking to the daemon over its standard input and output; or,
// as a step's credential proxy (-k), stays as the owner until its SIGTERM or the daemon's end.
#ifndef ZV_AUXILIARY_ZVUSERPROXY_H
#define ZV_AUXILIARY_ZVUSERPROXY_H

#include <mutex>
#include <vector>

#include "fwork/ZvSingleNetProcess.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class FileDesc;
class ZvStream;

class ZvUserProxy : public ZvSingleNetProcess {
public:
    enum {
        MODE_I = 0x01,  // first copy: read the credential and become the owner
        MODE_F = 0x02,  // second copy: runs as the owner and does the task
        MODE_R = 0x04,
        MODE_W = 0x08,
        MODE_D = 0x10,
        MODE_P = 0x20,
        MODE_K = 0x40,  // a step's credential proxy: holds the owner's identity until told to end
    };

    ZvUserProxy();
    ~ZvUserProxy() override;
    static ZvUserProxy *theZvUserProxy;

    int startThreads() override;
    int initialize(int argc, char **argv) override;
    int config() override;
    int set_sigs() override;
    void usage() override;
    const char *myName() override { return "zvuserproxy"; }
    bool isDaemon() override { return false; }
    int init_params() override;
    void handleSigterm() override;

    // The identity change of the first copy; returns only on failure, the reason in message.
    void becomeUser(string &message);

    // File tasks: 1 done, 0 failed (message says why), -1 a transfer failed (only logged).
    int getFileLists(string &message);
    int writeFilesToPipe(string &message);
    int readFilesFromPipe(string &message);
    int localFileCopy(string &message);
    void directCopy(const string &source, const string &destination);  // throws ZvError *
    int deleteFiles(string &message);

    // Re-parse: the exit code (see the .cpp) and the job command file's receipt.
    int parseUsersJCF(string &message);
    int receiveUsersJCF(const string &name);

    void removeTmpFile();
    static void atExit();

    int mode() const { return mode_; }

private:
    void initStdIO();
    // A new empty file in target's directory, registered for removal: its descriptor, or -1.
    int makeTemp(const string &target, mode_t mode, string &tmp_name);
    void forgetTemp(const string &name);
    [[noreturn]] void finish(int code);

    int status_ = 1;
    bool parse_sent_ = false;  // the re-parsed job went back
    int mode_ = 0;
    std::mutex tmp_mu_;
    std::vector<string> tmp_files_;  // removed at SIGTERM and at the end
    string tmp_dir_;                 // the re-parse's private directory
    string schedd_host_, submit_cwd_;
    int jobid_ = 0;
    int step_count_ = 0;
    string p_arg_;  // the -p argument as the second copy gets it
    Vector<string> files_to_read_{0, 5}, files_to_write_{0, 5}, files_to_delete_{0, 5};
    ZvStream *in_ = nullptr;
    FileDesc *in_fd_ = nullptr;
    ZvStream *out_ = nullptr;
    FileDesc *out_fd_ = nullptr;
    string path_, base_;
    string command_debug_;
};

#endif
