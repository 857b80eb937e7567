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
struct KeytabEntry;
class Stanza;
struct StepDraft;

class JcfParser {
public:
    struct Options {
        string file;         // the job command file, as named to the caller
        string submit_cwd;   // where relative names are taken from; empty: the process's directory
        int job_no = 0;      // -1: not numbered yet, the variables stay as written
        string schedd_host;  // empty: this host
        string tracker;      // the tracker program and its arguments for every step, when given
        string tracker_args;
        time_t now = 0;  // 0: the clock
    };
    struct Message {
        int severity;  // 1 error, 0 warning
        string text;   // "file, line N: ...\n"
    };
    enum Result { OK = 0, BAD_FILE = 1, UNREADABLE = 2, UNKNOWN_USER = 3 };
    // The form a keyword's value takes, as the keyword table gives it.
    enum class ValueKind {
        TEXT,        // taken as written
        PATH,        // a file or directory, not empty
        NAME,        // one word
        WORD,        // one of a fixed set of words
        SWITCH,      // yes or no
        COUNT,       // 1 or more
        NUMBER,      // a whole number
        SIZE,        // kilobytes, or a size with a unit
        LIMIT,       // hard[,soft]
        DATE,        // a date and time
        EXPRESSION,  // a requirements, preferences or dependency expression
        NETWORK,     // a network statement
        GEOMETRY,    // a task geometry
        RESOURCES,   // a resource list
        RANGE,       // min[,max]
        LIST,        // a list of names, options or variables
        FILE_PAIR,   // local path, remote path
        ATTRIBUTE,   // a machine attribute: not a statement
        SEPARATOR,   // ends a step, no value
    };
    // The value kind of a keyword code; false when the table has no row for it.
    static bool valueKind(int code, ValueKind &kind);

    explicit JcfParser(const Options &o);
    ~JcfParser();
    JcfParser(const JcfParser &) = delete;
    JcfParser &operator=(const JcfParser &) = delete;

    // Reads and parses the file. OK with the job in *job (the caller's), else a Result and no job.
    int parse(Job **job);
    // The same from statements already read (kind as JcfReader gives it).
    int parse(const std::vector<JcfStatement> &statements, const std::vector<JcfReader::Problem> &problems,
              int kind, Job **job);

    const std::vector<Message> &messages() const { return messages_; }
    int errorCount() const { return errors_; }

private:
    void error(int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
    void warning(int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
    void vreport(int severity, int line, const char *fmt, va_list ap) __attribute__((format(printf, 4, 0)));
    void message(int severity, int line, const string &text);

    struct KeywordRow;
    struct KeywordCall;
    static const KeywordRow *keywordRow(int code);

    void apply(const JcfStatement &st, const KeytabEntry &entry, StepDraft &d, int step_index, Job *job);
    // The handlers of the keyword table, one per keyword group.
    void setText(const KeywordCall &c);
    void setPath(const KeywordCall &c);
    void setName(const KeywordCall &c);
    void setChoice(const KeywordCall &c);
    void setJobType(const KeywordCall &c);
    void setEnvCopy(const KeywordCall &c);
    void setRset(const KeywordCall &c);
    void setSwitch(const KeywordCall &c);
    void setCount(const KeywordCall &c);
    void setProcessors(const KeywordCall &c);
    void setUserPriority(const KeywordCall &c);
    void setNumber(const KeywordCall &c);
    void setBlocking(const KeywordCall &c);
    void setImageSize(const KeywordCall &c);
    void setLimit(const KeywordCall &c);
    void setStartDate(const KeywordCall &c);
    void setExpression(const KeywordCall &c);
    void setDependency(const KeywordCall &c);
    void setStepName(const KeywordCall &c);
    void setNetwork(const KeywordCall &c);
    void setNodeRange(const KeywordCall &c);
    void setGeometry(const KeywordCall &c);
    void setResources(const KeywordCall &c);
    void setEnvironment(const KeywordCall &c);
    void setJobName(const KeywordCall &c);
    void setClusterList(const KeywordCall &c);
    void setClusterFile(const KeywordCall &c);
    void setMcmOptions(const KeywordCall &c);
    void rejectAttribute(const KeywordCall &c);

    void checkLayout(const StepDraft &d);
    bool checkDependency(const JcfStatement &st, const string &text);
    // A statement's value as a count of 1 or more; false (reported) otherwise.
    bool count(const JcfStatement &st, const char *kw, const string &value, long long &n);

    // A queue statement: the step its statements make, or null (reported) when the file has errors.
    JobStep *finish(StepDraft &d, int step_index, Job *job);
    // The executable's size; 0 (reported) when it is not a regular file that can be reached.
    long long checkExecutable(const StepDraft &d, const string &exe);
    int executableIndex(const string &exe);
    void adminDefaults(StepDraft &d, const Stanza *user);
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
