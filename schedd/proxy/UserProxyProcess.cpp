/*
 * Drives a zvuserproxy child that works under a job owner's identity, over one pipe in each
 * direction and a third for its standard error. spawnChild has to succeed before reader_ and
 * writer_ can be used, and giveChildIdentity before names or files are passed. The file modes then
 * relay files between the child and conn_ and finish in endMode, while mergeJobObjects has the
 * child parse a job command file and can keep it for a later receiveFiles. Failure text gathers in
 * error_, a string that belongs to the caller.
 */
#include "proxy/UserProxyProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log/LogText.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "stream/FileDesc.h"
#include "stream/NetRecordStream.h"
#include "stream/PipedNetFile.h"
#include "stream/ZvError.h"
#include "stream/ZvStream.h"
#include "thread/Event.h"
#include "thread/Thread.h"
#include "util/zvfile.h"

namespace {

constexpr int kStreamVersion = 110;
constexpr int kPipeRoom = 1024 * 1024;  // the kernel's default bound for any process
constexpr unsigned long long D_REFS = 1ULL << 33;

}  // namespace

// The shorter of the stream timeout and CHILD_BOUND. A timeout of 0 or less does not mean waiting
// without end here: it gives CHILD_BOUND.
int UserProxyProcess::childBound() {
    int t = NetRecordStream::timeout_interval;
    return t > 0 && t < CHILD_BOUND ? t : CHILD_BOUND;
}

// The host is put in front of the other arguments, so the first conversion in each format must be
// a %s for it. The earlier text is replaced, not extended: a reason from the child has to be
// appended after this call.
template <class... A>
void UserProxyProcess::setError(const char *fmt, A... args) {
    error_ = string();
    dprintfToBuf(error_, D_ALWAYS | D_NOHEADER, fmt, host_.c_str(), args...);
}

UserProxyProcess::UserProxyProcess(const string &host, const string &schedd_program, const string &mode,
                                   Credential *credential, Job *job, string &error, ZvStream *conn)
    : host_(host), mode_(mode), credential_(credential), job_(job), error_(error), conn_(conn) {
    // The proxy is looked for beside the daemon's program: /opt/x/bin/schedd gives
    // /opt/x/bin/zvuserproxy. A name without a slash gives ./zvuserproxy, which spawnChild later
    // refuses.
    int slash = schedd_program.rfind('/');
    program_ = (slash >= 0 ? schedd_program.substr(0, slash) : string(".")) + "/zvuserproxy";
}

// The thread that reads standard error works on this object's members, so nothing is freed until
// it has set err_done_. Once err_stop_ is set, the thread leaves at its next poll that finds
// nothing for 200 ms.
UserProxyProcess::~UserProxyProcess() {
    {
        // A process that left the child's group may hold its standard error open for good.
        std::unique_lock<std::mutex> g(err_mu_);
        err_stop_ = true;
        err_cv_.wait(g, [this] { return err_done_; });
    }
    delete writer_;
    delete reader_;
    delete to_fd_;
    delete from_fd_;
    delete exit_event_;
}

int UserProxyProcess::get_ref(const char *who) {
    std::lock_guard<std::mutex> g(ref_mu_);
    int n = ++refs_;
    dprintfx(D_REFS, 0, "%s: User proxy process reference count incremented to %d\n", who ? who : "", n);
    return n;
}

int UserProxyProcess::rel_ref(const char *who) {
    int n;
    {
        // The scope ends before the delete, since ref_mu_ goes with the object.
        std::lock_guard<std::mutex> g(ref_mu_);
        n = --refs_;
    }
    dprintfx(D_REFS, 0, "%s: User proxy process reference count decremented to %d\n", who ? who : "", n);
    if (n < 0) abort();
    if (n == 0) delete this;
    return n;
}

int UserProxyProcess::display_ref() {
    std::lock_guard<std::mutex> g(ref_mu_);
    return refs_;
}

// Runs in the new process before the program is executed. A failure is therefore told with a plain
// write to descriptor 2 and ended with _exit, which runs none of the exit handlers and flushes
// none of the buffers copied from the daemon.
int UserProxyProcess::initialize() {
    // A group of its own: one that outlives its bound goes with what it started.
    setpgid(0, 0);
    // The child must start as root to take on the owner's identity.
    if (seteuid(0) != 0) {
        char buf[128];
        int n = snprintf(buf, sizeof(buf), "%s: Unable to SET_EFFECTIVE_ID(%d)\n",
                         "UserProxyProcess::initialize", 0);
        if (n > 0 && write(2, buf, static_cast<size_t>(n)) < 0) {
        }
        _exit(255);
    }
    return 0;
}

void UserProxyProcess::exec_failure() {
    dprintfx(D_ALWAYS, 0, "%s: Error: exec of %s process failed, errno = %d.\n",
             "UserProxyProcess::exec_failure", program_.c_str(), execErrno());
}

// Returns 0 with both streams set up and standard error being read, or -2 with the reason in
// error_. In each pair, index 0 is the end to read from and index 1 the end to write to.
int UserProxyProcess::spawnChild() {
    exit_event_ = new Event();
    // The -1 marks an end that is not open, so that after a partly failed series of pipe2 calls
    // the loops below close only what was made. The ends are close-on-exec: another program
    // started by the daemon would otherwise inherit them and could keep a pipe from reaching its
    // end.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    int rc = -1, e = 0;
    // Only a program named by an absolute path: never one the working directory would give.
    if (program_.length() == 0 || program_[0] != '/') {
        e = ENOENT;
    } else if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        e = errno;
    } else {
        // Room for several chunks in each direction, so the proxy and this daemon work side by
        // side rather than by turns; a smaller pipe works too.
        for (int fd : {in[1], out[1]}) (void)fcntl(fd, F_SETPIPE_SZ, kPipeRoom);
        // This daemon's ends do not block: a chunk larger than a full pipe's room waits in
        // poll, where the run lock is given up, not in the write.
        for (int fd : {in[1], out[0]}) (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        // In the order of the child's standard input, output and error.
        int fds[3] = {in[0], out[1], err[1]};
        char *argv[] = {const_cast<char *>(program_.c_str()), const_cast<char *>("-i"),
                        const_cast<char *>(mode_.c_str()), nullptr};
        rc = Process::spawnv(this, exit_event_, 0, fds, program_.c_str(), argv);
        // The errno of a failed exec is preferred, then the current one, then EIO, so the message
        // does not report error 0.
        if (rc < 0) e = execErrno() ? execErrno() : (errno ? errno : EIO);
    }
    // The daemon's copies of the child's ends have to go in either case. While it held out[1] or
    // err[1] itself, reading those pipes would never come to an end after the child exits.
    for (int fd : {in[0], out[1], err[1]})
        if (fd >= 0) close(fd);
    if (rc < 0) {
        for (int fd : {in[1], out[0], err[0]})
            if (fd >= 0) close(fd);
        setError("Schedd on %s cannot spawn process to invoke %s, errno %d (%s).\n", program_.c_str(), e,
                 strerror(e));
        dprintfx(D_ALWAYS, 0, "(DEVODA) %s: %s", "int UserProxyProcess::spawnChild()", error_.c_str());
        return -2;
    }
    to_fd_ = new FileDesc(in[1]);
    from_fd_ = new FileDesc(out[0]);
    // Files pass these pipes whole: a read or write per chunk, not per 4 KiB.
    writer_ = new ZvStream(to_fd_, NetRecordStream::BULK_BUFFER, NetRecordStream::DEFAULT_BUFFER,
                           childBound(), kStreamVersion);
    reader_ = new ZvStream(from_fd_, NetRecordStream::DEFAULT_BUFFER, NetRecordStream::BULK_BUFFER,
                           childBound(), kStreamVersion);
    writer_->encode();
    reader_->decode();
    // Standard error is read beside the dialogue, so a chatty child never blocks on it.
    {
        std::lock_guard<std::mutex> g(err_mu_);
        // Cleared before the thread starts. Cleared later, it could wipe out the mark of a thread
        // that had already finished, and the destructor would then wait for good.
        err_done_ = false;
    }
    int efd = err[0];
    if (Thread::start([this, efd] { drainStdErr(efd); }, "UserProxyProcess::drainStdErr") < 0) {
        // Unread, its standard error would stop a chatty child: no dialogue begins, the child ends.
        close(efd);
        {
            std::lock_guard<std::mutex> g(err_mu_);
            err_done_ = true;
        }
        setError("Schedd on %s cannot start a thread to read the standard error of %s.\n", program_.c_str());
        // The child is still running here with its streams in place; endMode, or endChild for a
        // GetDceProcess, sees that and terminates it.
        return -2;
    }
    return 0;
}

// Runs on its own thread until the pipe ends, a read fails or the destructor asks it to stop. The
// short poll is what lets it notice err_stop_ while the child is silent.
void UserProxyProcess::drainStdErr(int fd) {
    char buf[8192];
    for (;;) {
        Thread::nextTurn();  // the child's life may span re-reads
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, 200);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        if (r == 0) {
            std::lock_guard<std::mutex> g(err_mu_);
            // The stop is looked at only when a poll found nothing, so text already waiting in the
            // pipe is still read.
            if (!err_stop_) continue;
            dprintfx(
                D_ALWAYS, 0,
                "The standard error of zvuserproxy on %s is still open as it ends; it is read no further.\n",
                host_.c_str());
            break;
        }
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> g(err_mu_);
        // Beyond STDERR_KEPT the text is read but dropped, so the child can go on writing. With
        // room for 100 bytes, a read of 8192 adds the first 100. reportStdErr empties the text and
        // so makes room again.
        size_t room = err_text_.length() < (int)STDERR_KEPT ? STDERR_KEPT - err_text_.length() : 0;
        if (room > 0) err_text_ += string(buf, static_cast<int>(static_cast<size_t>(n) < room ? n : room));
    }
    close(fd);
    // The mark is set and the waiters are woken under the lock: the destructor cannot get past its
    // wait, and free the condition variable, while notify_all is still using it.
    std::lock_guard<std::mutex> g(err_mu_);
    err_done_ = true;
    err_cv_.notify_all();
}

string UserProxyProcess::stdErrText() {
    std::lock_guard<std::mutex> g(err_mu_);
    return err_text_;
}

// Takes the text gathered so far, so a later call reports only what came after. A nonzero keep
// adds it to error_ for the caller; zero sends it to the log. With to_end it first waits for the
// reading thread to finish, for childBound() seconds at most, and then makes do with what is
// there.
void UserProxyProcess::reportStdErr(int keep, bool to_end) {
    string text;
    {
        std::unique_lock<std::mutex> g(err_mu_);
        if (to_end) {
            err_cv_.wait_for(g, std::chrono::seconds(childBound()), [this] { return err_done_; });
        }
        text = err_text_;
        err_text_ = string();
    }
    if (text.empty()) return;
    if (keep) {
        error_ += text;
    } else {
        // A chatty child fills no log: its first lines tell what went wrong.
        if (text.length() > 4096) text = text.substr(0, 4096) + "...\n";
        dprintfx(D_ALWAYS, 0, "%s", logTextLine(text).c_str());
    }
}

// Reads one number from the start of the child's next record; skiprecord first passes over what is
// left of the one before. Whatever follows the number in the same record stays unread, and
// appendChildReason depends on that.
bool UserProxyProcess::readFromChild(int &value) {
    reader_->decode();
    value = 0;
    return reader_->skiprecord() && reader_->route(value);
}

// Must come right after the readFromChild that gave the failing flag, because the reason is the
// next item in that same record. If it cannot be read, a line saying so is added in its place.
void UserProxyProcess::appendChildReason() {
    string why;
    if (reader_->route(why)) {
        error_ += why;
    } else {
        string t;
        dprintfToBuf(t, D_ALWAYS | D_NOHEADER,
                     "Schedd on %s is unable to read error message from zvuserproxy child process.\n",
                     host_.c_str());
        error_ += t;
    }
}

int UserProxyProcess::childIsReady() {
    dprintfx(D_DEVODA, 0, "Receiving ready flag from zvuserproxy child.\n");
    int flag;
    if (!readFromChild(flag)) {
        setError("Schedd on %s is unable to read ready flag from zvuserproxy child process.\n");
        return 0;
    }
    // Zero is the child's refusal, with its reason behind it; other values count as ready. The
    // message set here has no newline, so the reason continues the same line.
    if (flag == 0) {
        setError("The zvuserproxy child process is unable to continue on %s. ");
        appendChildReason();
        return 0;
    }
    return 1;
}

// Returns 0 only after the child has answered that it is ready, not as soon as the credential is
// written. A null credential_ is reported as a failed write for an empty user name and gives -2.
int UserProxyProcess::giveChildIdentity() {
    const char *user = credential_ ? credential_->uname.c_str() : "";
    dprintfx(D_DEVODA, 0, "(DEVODA) %s: Writing user %s credential to zvuserproxy child process.\n",
             "int UserProxyProcess::giveChildIdentity()", user);
    writer_->encode();
    Element *e = credential_;
    if (!credential_ || !writer_->route(e) || !writer_->endofrecord(true)) {
        setError("Schedd on %s is unable to write user %s credential to zvuserproxy child process.\n", user);
        return -2;
    }
    dprintfx(D_DEVODA, 0, "(DEVODA) %s: Reading ready to read list flag from zvuserproxy process.\n",
             "int UserProxyProcess::giveChildIdentity()");
    return childIsReady() ? 0 : -2;
}

// Turns the child's number into a result: 0 is a failure, gives -2 and brings a reason along; -1
// is passed on as -1 without any text; other values, such as 1, give 0.
int UserProxyProcess::receiveAck(const char *verb) {
    int ack;
    if (!readFromChild(ack)) {
        setError("Schedd on %s is unable to read acknowledgement from zvuserproxy child process.\n");
        return -2;
    }
    if (ack == 0) {
        setError("The zvuserproxy child process of Schedd on %s was not able to %s all files.\n", verb);
        appendChildReason();
        return -2;
    }
    return ack == -1 ? -1 : 0;
}

// Only the first call acts. SIGTERM goes out before standard error is read to its end, since that
// end normally comes with the child's own. The child may still be running on return: the reference
// taken here keeps the object alive for the thread that waits, even if the caller releases its own
// at once.
void UserProxyProcess::childTermination() {
    if (terminated_) return;
    terminated_ = true;
    kill(SIGTERM);
    reportStdErr(0, true);
    get_ref("void UserProxyProcess::childTermination()");
    int rc = Thread::start([this] { waitAndDeRef(this); }, "UserProxyProcess::waitAndDeRef");
    if (rc < 0) {
        dprintfx(D_ALWAYS, 0, "Cannot start new thread to de-reference UserProxyProcess object. rc = %d.\n",
                 rc);
        // Waited for here, so that the child's end is never reported to a deleted object.
        waitAndDeRef(this);
    }
}

void UserProxyProcess::waitAndDeRef(void *proxy) {
    UserProxyProcess *p = static_cast<UserProxyProcess *>(proxy);
    // A child deaf to its SIGTERM is killed with its group after a bound, so that neither this
    // thread nor the object waits on it for good.
    const int bound = NetRecordStream::timeout_interval > 0 ? NetRecordStream::timeout_interval : 60;
    if (!p->waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(bound))) {
        dprintfx(D_ALWAYS, 0,
                 "The zvuserproxy child process %d did not end within %d seconds of its SIGTERM; its process "
                 "group is killed.\n",
                 p->pid(), bound);
        // A negative pid addresses the whole group, which initialize made the child's own. The
        // test matters: a pid of 0 would signal the daemon's own group, and -1 would be turned
        // into process 1.
        if (p->pid() > 0) ::kill(-p->pid(), SIGKILL);
    }
    // Needed after a kill as well, so that the child's end has been taken in before the release,
    // which may delete the object.
    p->wait();
    p->rel_ref("static void UserProxyProcess::waitAndDeRef(void*)");
}

// ---- re-parse ----

int UserProxyProcess::mergeJobObjects(const char *jcf_path, int keep) {
    // Needs a child that spawnChild has started. It passes the credential, sends the user's file
    // and reads the parsed job back into job_, each step only if the one before succeeded. With
    // keep set the child is left running on failure too, and ending it is up to the caller;
    // receiveFiles can use a kept child without a second identity exchange.
    const char *fn = "int UserProxyProcess::mergeJobObjects(char*, int)";
    dprintfx(D_DEVODA, 0, "(DEVODA) %s: calling giveChildIdentity, users_jcf = %s\n", fn, jcf_path);
    int rc = giveChildIdentity();
    dprintfx(D_DEVODA, 0, "(DEVODA) %s: giveChildIdentity returned rc = %d\n", fn, rc);
    if (rc != 0) {
        setError("Schedd on %s is unable to start the zvuserproxy process.\n");
    } else {
        dprintfx(D_DEVODA, 0, "(DEVODA) %s: calling sendUsersJCF\n", fn);
        rc = sendUsersJCF(string(jcf_path));
        if (rc == 0) {
            dprintfx(D_DEVODA, 0, "(DEVODA) %s: calling getJobObject\n", fn);
            if (getJobObject() != 0) rc = -1;
        }
    }
    if (!keep) {
        dprintfx(D_DEVODA, 0, "(DEVODA) %s: Calling childTermination.\n", fn);
        childTermination();
    }
    return rc;
}

int UserProxyProcess::sendUsersJCF(const string &jcf_path) {
    const char *fn = "int UserProxyProcess::sendUsersJCF(string&)";
    // The user's own file: a FIFO or a device would hold the daemon.
    int raw = openRegularFile(jcf_path.c_str());
    FileDesc *fd = raw >= 0 ? new FileDesc(raw) : nullptr;
    if (!fd) {
        dprintfx(D_ALWAYS, 0, "%s: cannot open %s: %s\n", fn, logText(jcf_path).c_str(),
                 regularFileError(errno));
        setError("Schedd on %s is unable to start the zvuserproxy process.\n");
        return -1;
    }
    int result = 0;
    {
        // Declared in an inner block so that it is gone before the descriptor it was given is
        // deleted.
        PipedNetFile pf(jcf_path, fd, reader_, writer_);
        dprintfx(D_DEVODA, 0, "(DEVODA) %s: Reading ready to receive file flag from zvuserproxy process.\n",
                 fn);
        int ready;
        bool ok = readFromChild(ready);
        dprintfx(D_DEVODA, 0, "(DEVODA) %s: Received ready = %d\n", fn, ready);
        if (!ok || ready == 0) {
            dprintfx(
                D_DEVODA, 0,
                "(DEVODA) %s: Error occured reading the ready flag from zvuserproxy. Received ready = %d\n",
                fn, ready);
            setError("Schedd on %s is unable to start the zvuserproxy process.\n");
            result = -1;
        } else {
            dprintfx(D_DEVODA, 0, "%s: Calling sendFile.\n", fn);
            try {
                pf.sendFile();
            } catch (ZvError *e) {
                dprintfx(D_DEVODA, 0, "%s: Caught error from sendFile.\n", fn);
                // explainError deletes the exception, so e must not be touched after this call.
                explainError(e, jcf_path);
                dprintfx(D_DEVODA, 0, "(DEVODA) %s: %s.\n", fn, error_.c_str());
                result = -1;
            }
        }
    }
    delete fd;
    return result;
}

// The child's flag decides what follows: 1 means the job object comes next, 2 that parsing failed
// and the messages are on standard error, and other values that the step counts differ. Only 1 can
// end in 0.
int UserProxyProcess::getJobObject() {
    const char *fn = "int UserProxyProcess::getJobObject()";
    dprintfx(D_DEVODA, 0, "(DEVODA) %s: Reading ready to receive job object flag from zvuserproxy process.\n",
             fn);
    int ready;
    if (!readFromChild(ready)) {
        dprintfx(D_ALWAYS, 0, "(DEVODA) %s: Error occurred reading ready flag from zvuserproxy process.\n",
                 fn);
        setError("Schedd on %s encountered an error during remote job submission parsing.\n");
        return -1;
    }
    dprintfx(D_DEVODA, 0, "(DEVODA) %s: Received ready = %d\n", fn, ready);
    if (ready == 1) {
        dprintfx(D_DEVODA, 0, "(DEVODA) %s: Reading job object over stdout.\n", fn);
        unsigned int old = reader_->routeFlag();
        // The flag is put back whether or not the decoding worked, because the same reader carries
        // later flags and acknowledgements.
        reader_->setRouteFlag(JOB_ROUTE);
        Element *e = job_;
        bool ok = job_ && reader_->skiprecord() && Element::route_decode(*reader_, e);
        reader_->setRouteFlag(old);
        if (!ok) {
            setError("Schedd on %s encountered an error during remote job submission parsing.\n");
            return -1;
        }
        dprintfx(D_DEVODA, 0, "(DEVODA) %s: Done routing job object for job %s\n", fn, job_->id().c_str());
        dprintfx(D_DEVODA, 0, "%s: Calling reportStdErr to get any parsing messages.\n", fn);
        // Does not wait for the end of standard error: the child is still running, and the wait
        // could last the full bound. Messages are added to error_ although the parse succeeded, so
        // text there does not by itself mean failure.
        reportStdErr(1, false);
        return 0;
    }
    if (ready == 2) {
        dprintfx(D_ALWAYS, 0,
                 "(DEVODA) %s: zvuserproxy process returned ready flag %d indicating an error occurred "
                 "during parse.\n",
                 fn, ready);
        // Cleared so that the caller gets the parser's own lines and nothing from before.
        error_ = string();
        // The parser's lines are written before the flag; the child's end closes the pipe.
        reportStdErr(1, true);
        return -1;
    }
    dprintfx(D_ALWAYS, 0,
             "(DEVODA) %s: zvuserproxy process returned ready flag %d indicating the step counts do not "
             "match between "
             "reparsed job object and submitting cluster's job object.\n",
             fn, ready);
    setError("Schedd on %s encountered an error during remote job submission parsing.\n");
    return -1;
}

// ---- file modes ----

int UserProxyProcess::endMode(int rc, const char *who) {
    // Only -2 is logged here; -1 is handed back without a log line. After a failed spawn there is
    // no running child, so termination is skipped.
    if (rc == -2) dprintfx(D_ALWAYS, 0, "(DEVODA) %s: %s", who, logTextLine(error_).c_str());
    if (running()) childTermination();
    return rc;
}

// The two lists are matched by position: from[i] is copied to to[i].
int UserProxyProcess::copyLocalFiles(Vector<string> &from, Vector<string> &to) {
    int rc = spawnChild();
    if (rc == 0) rc = doCopyLocalFiles(from, to);
    return endMode(rc, "int UserProxyProcess::copyLocalFiles()");
}

int UserProxyProcess::deleteFiles(Vector<string> &names) {
    int rc = spawnChild();
    if (rc == 0) rc = doDeleteFiles(names);
    return endMode(rc, "int UserProxyProcess::deleteFiles()");
}

int UserProxyProcess::sendFiles(Vector<string> &names) {
    int rc = spawnChild();
    if (rc == 0) rc = transmitFilesFromChild(names);
    return endMode(rc, "int UserProxyProcess::sendFiles()");
}

// The identity is given here and not in transmitFilesToChild, because a kept child already has it.
// transmitFilesFromChild does it itself, since sendFiles always starts a new child.
int UserProxyProcess::receiveFiles(Vector<string> &names) {
    int rc = 0;
    // A child kept from a re-parse already runs as the owner.
    if (!running()) {
        rc = spawnChild();
        if (rc == 0) rc = giveChildIdentity();
    }
    if (rc == 0) rc = transmitFilesToChild(names);
    return endMode(rc, "int UserProxyProcess::receiveFiles()");
}

// Both lists travel in one record; the second is written only for copying, where each file needs a
// target.
int UserProxyProcess::writeNames(Vector<string> &names, Vector<string> *more) {
    writer_->encode();
    if (!names.route(*writer_) || (more && !more->route(*writer_)) || !writer_->endofrecord(true)) {
        setError("Schedd on %s is unable to write lists of file names to zvuserproxy child process.\n");
        return -2;
    }
    return 0;
}

int UserProxyProcess::doCopyLocalFiles(Vector<string> &from, Vector<string> &to) {
    int rc = giveChildIdentity();
    if (rc != 0) return rc;
    dprintfx(D_DEVODA, 0, "(DEVODA) %s: Writing lists of file names.\n",
             "int UserProxyProcess::doCopyLocalFiles()");
    if (writeNames(from, &to) != 0) return -2;
    rc = receiveAck("copy");
    // A -1 from the child becomes -2 as well, so endMode logs any failed copy.
    return rc < 0 ? -2 : rc;
}

int UserProxyProcess::doDeleteFiles(Vector<string> &names) {
    int rc = giveChildIdentity();
    if (rc != 0) return rc;
    dprintfx(D_DEVODA, 0, "(DEVODA) %s: Writing list of file names.\n",
             "int UserProxyProcess::doDeleteFiles()");
    if (writeNames(names) != 0) return -2;
    rc = receiveAck("delete");
    return rc < 0 ? -2 : rc;
}

// Takes over the ZvError and deletes it. The heading has to be set first, because setError would
// wipe out the explanation.
void UserProxyProcess::explainError(void *error, const string &name) {
    ZvError *e = static_cast<ZvError *>(error);
    setError("Schedd on %s encountered the following error attempting to transmit file %s:\n", name.c_str());
    e->explain(error_);
    delete e;
}

// An IN_STEP error gives -1 and leaves both streams marked good, so the child's acknowledgement
// can still be read. Other errors give -2, and a stream that has lost its descriptor is marked
// bad. The flags are read before explainError deletes the error.
int UserProxyProcess::transferError(void *error, const string &name, bool &child_ok, bool &conn_ok) {
    ZvError *e = static_cast<ZvError *>(error);
    int rc;
    if (e->flags() & ZvError::IN_STEP) {
        rc = -1;
    } else {
        rc = -2;
        if (conn_ && conn_->get_fd() < 0) conn_ok = false;
        if (reader_->get_fd() < 0 || writer_->get_fd() < 0) child_ok = false;
    }
    explainError(e, name);
    return rc;
}

// A flag that cannot be read is returned as 0, just like a refusal; child_ok tells the two apart,
// as only the failed read clears it.
int UserProxyProcess::childFlag(const char *failure, const string &name, bool &child_ok) {
    int flag;
    if (!readFromChild(flag)) {
        child_ok = false;
        flag = 0;
        setError(failure, name.c_str());
    }
    return flag;
}

// Gives 0 for a ready peer, -1 for one that declines this file, and -2 when the stream fails. Only
// -2 sets error_ and clears conn_ok; after -1 the connection is still good.
int UserProxyProcess::peerReady(const char *fn, const char *peer, const string &name, bool &conn_ok) {
    int ready = 0;
    conn_->decode();
    if (!conn_->skiprecord() || !conn_->route(ready)) {
        conn_ok = false;
        setError("Schedd on %s is unable to read ready flag from transaction stream for file %s.\n",
                 name.c_str());
        return -2;
    }
    if (ready == 0) {
        dprintfx(D_DEVODA, 0, "(DEVODA) %s: %s is NOT READY to transmit file %s.\n", fn, peer, name.c_str());
        return -1;
    }
    dprintfx(D_DEVODA, 0, "(DEVODA) %s: %s is READY to transmit file %s.\n", fn, peer, name.c_str());
    return 0;
}

// The flag is sent whatever its value, so the peer learns of a refusal instead of waiting for a
// file.
int UserProxyProcess::tellPeer(int flag, const char *failure, const string &name, bool &conn_ok) {
    conn_->encode();
    if (!conn_->route(flag) || !conn_->endofrecord(true)) {
        conn_ok = false;
        setError(failure, name.c_str());
        return -2;
    }
    return 0;
}

// The closing acknowledgement is read only while both streams are good; otherwise it might never
// come. The worse result wins: 0 with an acknowledgement of -2 gives -2, and -1 with 0 stays -1.
int UserProxyProcess::endTransfer(int result, bool child_ok, bool conn_ok) {
    if (child_ok && conn_ok) {
        int a = receiveAck("copy");
        if (a < result) result = a;
    }
    return result;
}

// For each file the child's flag is read and passed to the peer, the peer's flag is read, and only
// then do the bytes move from the pipe to the connection. The receiving side,
// transmitFilesToChild, takes the matching steps, so changing the order on one side alone would
// leave both waiting or reading the wrong record.
int UserProxyProcess::transmitFilesFromChild(Vector<string> &names) {
    const char *fn = "int UserProxyProcess::transmitFilesFromChild()";
    int rc = giveChildIdentity();
    if (rc != 0) return rc;
    dprintfx(D_DEVODA, 0, "(DEVODA) %s: Writing lists of file names to zvuserproxy child.\n", fn);
    if (writeNames(names) != 0) return -2;
    int result = 0;
    // Without a connection this starts false, which also keeps endTransfer from waiting for an
    // acknowledgement.
    bool child_ok = true, conn_ok = conn_ != nullptr;
    for (int i = 0; i < names.size() && result == 0; i++) {
        const string &name = names[i];
        int flag = childFlag(
            "Schedd on %s is unable to read ready to send flag from zvuserproxy child process for file %s.\n",
            name, child_ok);
        if (flag == 0) {
            dprintfx(D_DEVODA, 0, "(DEVODA) %s: Child zvuserproxy process is NOT READY to send file %s.\n",
                     fn, name.c_str());
            result = -2;
        } else {
            dprintfx(D_DEVODA, 0, "(DEVODA) %s: Child zvuserproxy process is READY to send file %s.\n", fn,
                     name.c_str());
        }
        if (!conn_) break;
        if (tellPeer(flag,
                     "Schedd on %s is unable transmit ready status on transaction stream for file %s.\n",
                     name, conn_ok) != 0) {
            result = -2;
            break;
        }
        // Checked after the peer was told, not before: the refusal has to reach the peer, and the
        // mark records that it did.
        if (result == -2) {
            peer_told_not_ready_ = true;
            break;
        }
        result = peerReady(fn, "Receiver", name, conn_ok);
        if (result != 0) break;
        if (!reader_->skiprecord()) {
            setError("Schedd on %s is unable to read files over pipe from zvuserproxy process for file %s.\n",
                     name.c_str());
            // Leaves without endTransfer, since the acknowledgement would have to come over the
            // pipe that has just failed.
            return -2;
        }
        dprintfx(D_ALWAYS, 0,
                 "Step 3: Receiving file %s from child zvuserproxy process, and transmitting on transaction "
                 "stream.\n",
                 name.c_str());
        // No file descriptor is given: the daemon opens no file itself and only relays what the
        // child reads as the owner.
        PipedNetFile pf(name, nullptr, reader_, writer_);
        try {
            pf.forwardFileToSocket(*conn_);
        } catch (ZvError *e) {
            result = transferError(e, name, child_ok, conn_ok);
        }
    }
    return endTransfer(result, child_ok, conn_ok);
}

// Expects a child that already has its identity. For each file the sender's flag comes first, then
// the child's, which is passed to the sender, and then the bytes go from the connection to the
// pipe. The first result other than 0 ends the loop.
int UserProxyProcess::transmitFilesToChild(Vector<string> &names) {
    const char *fn = "int UserProxyProcess::transmitFilesToChild()";
    dprintfx(D_DEVODA, 0, "(DEVODA) %s: Writing lists of file names.\n", fn);
    if (writeNames(names) != 0) return -2;
    int result = 0;
    bool child_ok = true, conn_ok = conn_ != nullptr;
    for (int i = 0; i < names.size() && result == 0 && conn_; i++) {
        const string &name = names[i];
        dprintfx(D_DEVODA, 0,
                 "%s: Step 1: Receiving ready to send file flag from transaction stream for file %s.\n", fn,
                 name.c_str());
        result = peerReady(fn, "Sender", name, conn_ok);
        // Set only when the sender clearly declined; a broken connection gives -2 and leaves the
        // mark alone.
        if (result == -1) sender_not_ready_ = true;
        if (result != 0) break;
        dprintfx(
            D_DEVODA, 0,
            "(DEVODA) %s: Step 2: Reading ready to receive file flag from zvuserproxy process for file %s.\n",
            fn, name.c_str());
        int flag = childFlag(
            "Schedd on %s is unable to read ready to receive flag from zvuserproxy child process for file "
            "%s.\n",
            name, child_ok);
        if (flag < 1) {
            dprintfx(D_DEVODA, 0, "(DEVODA) %s: Child zvuserproxy process is NOT READY to receive file %s.\n",
                     fn, name.c_str());
            result = -2;
        } else {
            dprintfx(D_DEVODA, 0, "(DEVODA) %s: Child zvuserproxy process is READY to receive file %s.\n", fn,
                     name.c_str());
        }
        dprintfx(D_DEVODA, 0,
                 "(DEVODA) %s: Step 2a: Sending ready to receive flag on transaction stream for file %s.\n",
                 fn, name.c_str());
        if (tellPeer(flag,
                     "Schedd on %s is unable to transmit ready status on transaction stream for file %s.\n",
                     name, conn_ok) != 0) {
            result = -2;
            break;
        }
        // The sender has heard of the refusal by now, so the loop can end without leaving it
        // waiting to send.
        if (result < 0) {
            peer_told_not_ready_ = true;
            break;
        }
        conn_->decode();
        if (!conn_->skiprecord()) {
            // With the connection marked bad, endTransfer does not wait for an acknowledgement
            // from a child that is still expecting a file; endMode then terminates it.
            conn_ok = false;
            setError(
                "Schedd on %s is unable to forward file %s from transaction stream to zvuserproxy process.\n",
                name.c_str());
            result = -2;
            break;
        }
        dprintfx(D_ALWAYS, 0,
                 "%s: Step 3: Receiving file %s from transaction stream, and transmitting to child "
                 "zvuserproxy process.\n",
                 fn, name.c_str());
        PipedNetFile pf(name, nullptr, reader_, writer_);
        try {
            pf.forwardFileToPipe(*conn_);
        } catch (ZvError *e) {
            // Any error ends the loop, as result is no longer 0. After an IN_STEP error both marks
            // are still true, so endTransfer goes on to read the child's acknowledgement.
            result = transferError(e, name, child_ok, conn_ok);
        }
    }
    return endTransfer(result, child_ok, conn_ok);
}
