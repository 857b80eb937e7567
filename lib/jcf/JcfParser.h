// Turns the statements of a job command file (or an NQS script) into a Job: one step per
// "queue" statement, each with its step variables, limits, one node with its tasks, network
// statements and the submitting user's credential. Values the file leaves out come from the
// class, user and group stanzas of the administration file, then from built-in defaults.
//
// Any unknown keyword, bad value, missing executable or overlong line is reported with the
// file and line, and no job is made. Warnings (a value cut to its range, a job-level statement
// in a later step) do not stop the job.
#ifndef ZV_JCF_JCFPARSER_H
#define ZV_JCF_JCFPARSER_H

#include <cstdarg>
#include <ctime>
#include <vector>

#include "jcf/JcfReader.h"
#include "text/zvstring.h"

class Job;
class JobStep;
class Stanza;
struct StepDraft;

class JcfParser {
public:
    struct Options {
        string file;          // the job command file, as named to the caller
        string submit_cwd;    // where relative names are taken from; empty: the process's directory
        int job_no = 0;
        string schedd_host;   // empty: this host
        string tracker;       // the tracker program and its arguments for every step, when given
        string tracker_args;
        time_t now = 0;       // 0: the clock
    };
    struct Message {
        int severity;  // 1 error, 0 warning
        string text;   // "file, line N: ...\n"
    };
    enum Result { OK = 0, BAD_FILE = 1, UNREADABLE = 2, UNKNOWN_USER = 3 };

    explicit JcfParser(const Options &o);
    ~JcfParser();
    JcfParser(const JcfParser &) = delete;
    JcfParser &operator=(const JcfParser &) = delete;

    // Reads and parses the file. OK with the job in *job (the caller's), else a Result and no job.
    int parse(Job **job);
    // The same from statements already read (kind as JcfReader gives it).
    int parse(const std::vector<JcfStatement> &statements, const std::vector<JcfReader::Problem> &problems, int kind,
              Job **job);

    const std::vector<Message> &messages() const { return messages_; }
    int errorCount() const { return errors_; }

private:
    void error(int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
    void warning(int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
    void vreport(int severity, int line, const char *fmt, va_list ap) __attribute__((format(printf, 4, 0)));
    void message(int severity, int line, const string &text);

    void apply(const JcfStatement &st, int code, StepDraft &d, int step_index, Job *job);
    void applyLimit(const JcfStatement &st, int code, StepDraft &d);
    bool checkDependency(const JcfStatement &st, const string &text);
    // A statement's value as a count of 1 or more; false (reported) otherwise.
    bool count(const JcfStatement &st, const char *kw, const string &value, long long &n);
    JobStep *finish(StepDraft &d, int step_index, Job *job);
    void classDefaults(StepDraft &d, const Stanza *cls);
    string absolute(const string &path, const string &base) const;
    bool fillCredential(Job *job);
    void fillClusterList(Job *job);

    Options opt_;
    string cwd_;
    string file_abs_;
    int kind_;
    std::vector<Message> messages_;
    int errors_ = 0;
    std::vector<string> step_names_;
    std::vector<string> executables_;
    // The job's cluster_list statement: the names in order, or "any" alone.
    std::vector<string> cluster_list_;
    bool cluster_any_ = false;
};

#endif
