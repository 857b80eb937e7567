// An interactive session: it listens on a port of its host, submits its job as an interactive job
// (job type 1, naming that port), is told by the job queue daemon of every state change of the
// job's steps (29), and completes the job when it is done (89). A notice is taken only from root on
// a configured job queue daemon machine; any other connection is refused. The daemon's check that the
// session is still there connects and closes.
#ifndef ZV_API_ZVSESSION_H
#define ZV_API_ZVSESSION_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class Job;

class ZvSession {
public:
    struct Notice {
        std::string job_id, step_id;
        int state = -1;          // the step's state code
        std::string state_name;  // its name
        std::string message;     // the step's message text (for a removed step, who removed it)
        std::string from;        // the machine that sent it
    };

    // Listens on address (empty: this machine's address in the hosts file) and port (0: any free one).
    explicit ZvSession(const std::string &address = std::string(), int port = 0);
    ~ZvSession();
    ZvSession(const ZvSession &) = delete;
    ZvSession &operator=(const ZvSession &) = delete;

    bool listening() const { return fd_ >= 0; }
    int port() const { return port_; }

    // Submits job as this session's interactive job to the job queue daemon at host:port (its
    // number asked first): 0 with the job's id in *id, or -1.
    int submit(Job *job, const std::string &host, int port, std::string *id);
    // The same for a job command file, parsed as the caller.
    int submitFile(const char *file, const std::string &host, int port, std::string *id);
    // 89: the job is done. The daemon's answer (0: completed), or -1 when none came.
    int complete(const std::string &host, int port, const std::string &job_id, int submitted);

    // Waits up to seconds for the next notice; false when none came.
    bool next(Notice &n, int seconds);
    // Authenticated connections refused so far (not root, or not a job queue daemon machine).
    int refused() const { return refused_.load(); }

private:
    void serve();
    void take(int fd);

    std::string address_;  // listened on, and connected from
    int fd_ = -1;
    int port_ = 0;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Notice> notices_;
    std::atomic<int> refused_{0};
};

#endif
