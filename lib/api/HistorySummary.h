// The library's accounting summary over job history files: each call reads one file and adds
// the jobs that pass the selection to the tables of the chosen sections; display_lists prints
// the tables. The layout: per section a table of name, jobs, steps and CPU time, then a total.
#ifndef ZV_API_HISTORYSUMMARY_H
#define ZV_API_HISTORYSUMMARY_H

#include <map>
#include <string>
#include <vector>

class Job;

struct SummarySelection {
    std::string group, unix_group, user, job_class, allocated, allocated_full, job;
    int report_flags = 2;               // 1 numeric CPU times
    int section_flags = 15;             // user 1, group 2, class 4, account 8, unixgroup 16, day 32, week 64,
                                        // month 128, jobid 256, jobname 512, allocated 1024
    long long dates[4] = {0, 0, 0, 0};  // queue date from, to; completion date from, to (0: open)
    bool long_form = false;
    bool extended = false;
};

class HistorySummary {
public:
    // Reads file (empty: this machine's job history) and adds what passes sel. 0, or -1 after a
    // message when the file cannot be read.
    static int summarize(const std::string &file, const SummarySelection &sel);
    // Prints the tables of the sections asked for.
    static void display();
    // Forgets what was added.
    static void reset();

private:
    // One job's times for the throughput tables: from submission to its first dispatch, its
    // steps' runs added, its CPU.
    struct Times {
        double queue = 0, run = 0, cpu = 0;
    };
    struct Row {
        int jobs = 0;
        int steps = 0;
        double cpu = 0;
        // Jobs with a step that ran, and their times' sums, least and greatest.
        int ran = 0;
        Times sum, least, most;
        void addRun(const Times &t);
    };
    static void printThroughput(int bit, const char *title, const std::map<std::string, Row> *rows);
    static bool passes(Job *job, const SummarySelection &sel);
    static void add(Job *job, const SummarySelection &sel);
    static std::map<int, std::map<std::string, Row>> &tables();
    static SummarySelection &last();
};

#endif
