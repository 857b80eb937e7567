// The client side of the job query (31) to a job queue daemon: one request, the jobs it selects.
#ifndef ZV_API_JOBQUERY_H
#define ZV_API_JOBQUERY_H

#include <string>
#include <vector>

class Job;
class QueryParms;
class ZvStream;

class JobQuery {
public:
    JobQuery(const std::string &host, int port) : host_(host), port_(port) {}
    void setSourceAddress(const std::string &a) { source_ = a; }
    // Sends parms and appends the jobs of the answer to jobs (one reference each, the caller's).
    // The number of jobs, -1 when the answer could not be read whole, or kNotReady when the
    // daemon answered that its jobs are not all in yet.
    int query(QueryParms *parms, std::vector<Job *> &jobs);
    static constexpr int kNotReady = -2;
    // Reads an answer's jobs up to the element that ends them, appending each to jobs (one
    // reference each, the caller's); the number read, or -1 when the answer breaks off. The
    // ending integer goes to ending when one is given.
    static int decodeJobs(ZvStream &s, std::vector<Job *> &jobs, int *ending = nullptr);

private:
    std::string host_;
    int port_;
    std::string source_;
};

#endif
