// A submission of the submit call: the job parsed from the job command file and what the job
// queue daemon answered. The caller of zv_submit_xtnd owns it and destroys it.
#ifndef ZV_API_JOBMANAGEMENT_H
#define ZV_API_JOBMANAGEMENT_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

class AnswerPort;
class Job;
class JcfVariables;
class ZvError;

class JobManagement {
public:
    JobManagement();
    ~JobManagement();
    JobManagement(const JobManagement &) = delete;
    JobManagement &operator=(const JobManagement &) = delete;

    // Parses file and sends the job to the first job queue daemon that takes it (one that
    // drains, or that cannot be reached, passes it on to the next). 0 when submitted; -2 when a
    // daemon took the job but its last answer was lost (the job may be queued: no other daemon
    // is tried); else -1. The reasons are added to *error (warnings severity 0, errors 1).
    int submit(const char *file, const char *monitor, const char *monitor_arg, int caller, ZvError **error);

    Job *job() const { return job_; }
    // Every step of the next job submitted asks for that reservation ("MAKERES": one to be made
    // from the job's first step).
    void requestReservation(const std::string &id) { requested_reservation_ = id; }
    // The job queue daemons tried, in order.
    const std::vector<std::string> &tried() const { return tried_; }
    // Releases the job.
    void destroy();

    // A job for another cluster is answered later, leg by leg, on the submission's answer port.
    bool remote() const { return answers_ != nullptr; }
    // Waits for those answers, handing each message to print: the final answer's code (0 the job
    // was taken there), or UNKNOWN_OUTCOME when no final answer came within
    // MULTICLUSTER_ANSWER_TIMEOUT seconds (600 unless configured).
    int remoteAnswers(const std::function<void(const std::string &)> &print);
    enum { UNKNOWN_OUTCOME = 254 };

    // The distinct executables of job in the order of their index (what 34 sends).
    static std::vector<std::string> executables(Job *job);

private:
    int submitParsed(const char *file, const char *monitor, const char *monitor_arg, int caller,
                     ZvError **chain);
    // 30 and 34 to one daemon on one connection: 1 submitted, 0 refused or drained (try the
    // next), -1 the daemon could not be reached or broke off before it took the job, -2 it took
    // the job and broke off before its last answer. vars, when given, fills the job's
    // values with the number the daemon gave.
    int submitTo(const std::string &host, Job *job, const std::string &jcf, std::string &why,
                 const JcfVariables *vars = nullptr);

    Job *job_ = nullptr;
    std::unique_ptr<AnswerPort> answers_;
    std::vector<std::string> tried_;
    std::string requested_reservation_;
};

#endif
