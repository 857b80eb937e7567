// The job queue daemon's side of one zvuserproxy child: the daemon never touches a job owner's
// files under its own identity; it starts the proxy, hands it the owner's credential and drives it
// through a dialogue of records over its standard input and output, relaying file contents
// between the child and the connection to another cluster's job queue daemon.
// Results: 0 success; -1 a failure of one file or of the parse (the pipes are still in step); -2
// the dialogue itself failed. Every failure leaves its text in the caller's error text.
#ifndef ZV_SCHEDD_USERPROXYPROCESS_H
#define ZV_SCHEDD_USERPROXYPROCESS_H

#include <condition_variable>
#include <mutex>

#include "fwork/Process.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class Credential;
class Event;
class FileDesc;
class Job;
class ZvStream;

class UserProxyProcess : public Process {
public:
    // host: this machine's name for the texts; schedd_program: the job queue daemon's configured
    // program path, whose directory holds the proxy; mode: the mode word; credential: the owner's;
    // job: the job a re-parse merges into (may be null); conn: the other cluster's connection
    // for send and receive (may be null). Nothing is owned but what the object makes.
    UserProxyProcess(const string &host, const string &schedd_program, const string &mode,
                     Credential *credential, Job *job, string &error, ZvStream *conn);

    int initialize() override;
    void exec_failure() override;

    int spawnChild();
    int giveChildIdentity();
    int childIsReady();
    int receiveAck(const char *verb);
    void childTermination();
    static void waitAndDeRef(void *proxy);

    int mergeJobObjects(const char *jcf_path, int keep);
    int sendUsersJCF(const string &jcf_path);
    int getJobObject();

    // The job's cluster input files: copied from their local to their remote paths (pairs with
    // equal paths left out), sent, or received; 0 when the job has none.
    int copyInputFiles();
    int sendInputFiles();
    int receiveInputFiles();

    int copyLocalFiles(Vector<string> &from, Vector<string> &to);
    int deleteFiles(Vector<string> &names);
    int sendFiles(Vector<string> &names);
    int receiveFiles(Vector<string> &names);
    int doCopyLocalFiles(Vector<string> &from, Vector<string> &to);
    int doDeleteFiles(Vector<string> &names);
    int transmitFilesFromChild(Vector<string> &names);
    int transmitFilesToChild(Vector<string> &names);

    int get_ref(const char *who);
    int rel_ref(const char *who);
    int display_ref();

    const string &programPath() const { return program_; }
    // After a send or receive that failed on this side's file (refused by the child, or its flag
    // not read in time): the other cluster was told that the file does not come or cannot be
    // taken, so the connection is still in step and the job's transfer can be failed for good.
    bool peerToldNotReady() const { return peer_told_not_ready_; }
    // After a receive: the sending side said one of its files does not come (its own file was
    // refused there); the sender tells the job's submitter why.
    bool senderNotReady() const { return sender_not_ready_; }
    // How long the daemon waits on its child at most, in seconds, for any one read or write: a
    // child held by one job's file holds the connection or queue it serves no longer.
    static int childBound();
    static constexpr int CHILD_BOUND = 30;
    bool running() const { return writer_ != nullptr; }
    // What the child wrote on its standard error so far (at most the first 64 KiB).
    string stdErrText();

    static constexpr unsigned int JOB_ROUTE = 0x8200008cu;
    static constexpr size_t STDERR_KEPT = 64 * 1024;

private:
    ~UserProxyProcess() override;
    // The child's standard error: logged (keep 0) or put into the error text (keep 1). With
    // to_end it waits, bounded by the stream time-out, until the child has closed it.
    void reportStdErr(int keep, bool to_end);
    void drainStdErr(int fd);
    // The error text anew: fmt formatted with this machine's name first, then args.
    template <class... A>
    void setError(const char *fmt, A... args);
    // One number from the child's next record; false when it cannot be read.
    bool readFromChild(int &value);
    // The reason the child gives after a refusal, or a note that it could not be read.
    void appendChildReason();
    // A file mode's end: a failed dialogue is logged, and the child is ended.
    int endMode(int rc, const char *who);
    // The list (or the two lists) of file names to the child: 0, or -2.
    int writeNames(Vector<string> &names, Vector<string> *more = nullptr);
    // error (a ZvError) explained in the error text, for the file name; error is deleted.
    void explainError(void *error, const string &name);
    int transferError(void *error, const string &name, bool &child_ok, bool &conn_ok);
    // Per file: the child's flag (0 when unreadable, failure the text then); the other cluster's
    // (0 ready, -1 not, -2 unreadable); this side's flag to the other cluster (0, or -2 with failure).
    int childFlag(const char *failure, const string &name, bool &child_ok);
    int peerReady(const char *fn, const char *peer, const string &name, bool &conn_ok);
    int tellPeer(int flag, const char *failure, const string &name, bool &conn_ok);
    // A transfer's result, with the child's acknowledgement when both streams are still usable.
    int endTransfer(int result, bool child_ok, bool conn_ok);

    std::mutex ref_mu_;
    int refs_ = 0;
    string host_;
    Event *exit_event_ = nullptr;
    string program_;
    string mode_;
    Credential *credential_;
    Job *job_;
    string &error_;
    ZvStream *conn_;
    FileDesc *to_fd_ = nullptr, *from_fd_ = nullptr;
    ZvStream *writer_ = nullptr;
    ZvStream *reader_ = nullptr;
    std::mutex err_mu_;
    std::condition_variable err_cv_;
    string err_text_;
    bool err_done_ = true;   // no reader of its standard error runs
    bool err_stop_ = false;  // the object goes: its standard error is read no further
    bool terminated_ = false;
    bool peer_told_not_ready_ = false;
    bool sender_not_ready_ = false;
};

#endif
