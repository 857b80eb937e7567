// The client side of a submission to a job queue daemon: a job number (30), then the job with its
// executables and, optionally, the user's job command file (34) on one connection. Each call runs
// on the caller's thread and answers once the daemon has answered.
#ifndef ZV_API_JOBSUBMITTER_H
#define ZV_API_JOBSUBMITTER_H

#include <string>
#include <vector>

#include "text/zvstring.h"

class Job;
class ZvStream;

class JobSubmitter {
public:
    // The daemon's stream port on host.
    JobSubmitter(const std::string &host, int port);
    ~JobSubmitter();

    // 30: the daemon's host name and a new job number ("Drained" and -1 while it drains). 0, or
    // -1 when no answer came.
    int getJobId(string &schedd_host, int &number);

    // 34: sends job (its job_no from getJobId) and the files named in executables, in order, then
    // the job command file flag and, when jcf is not empty, that file. first and final are the
    // daemon's two answers (-1 when none came). 0 when the job was accepted (both answers 1).
    int sendJob(Job *job, const std::vector<std::string> &executables, int &first, int &final_answer,
                const std::string &jcf = std::string());

    // The address connections are made from (empty: this machine's address in the hosts file).
    void setSourceAddress(const std::string &a) { source_ = a; }

    // A job queue daemon's answer to a submission it could not write to its spool for want of
    // space (its file system full, whatever filled it).
    static constexpr int kNoSpace = -28;

    // The protocol version sent in each request; above 99 the job command file flag is sent.
    static int protocolVersion();

    // The two exchanges on a stream whose request header is written already, for a caller that
    // runs both on one connection. true when the daemon's answers were read (answers as above);
    // false with first 1 when the daemon took the job record and its last answer never came.
    static bool exchangeJobId(ZvStream &s, string &schedd_host, int &number);
    static bool exchangeJob(ZvStream &s, Job *job, const std::vector<std::string> &executables, int &first,
                            int &final_answer, const std::string &jcf);

private:
    std::string host_;
    int port_;
    std::string source_;
};

#endif
