// The variables a job command file may use in the values of its file names and arguments:
// $(jobid), $(stepid), $(host), $(hostname), $(domain), $(schedd_host), $(user), $(class),
// $(job_name), $(step_name), $(executable) and $(base_executable). Names are taken in any case;
// "$(" before any other name is left as written.
//
// The job number is known only once a job queue daemon has given it, after the parse: the
// values are kept as the file wrote them and replaced each time the job gets its number (a
// submission that passes on to the next daemon gets a new number, so the kept texts are used
// again, never the values replaced for the first one).
#ifndef ZV_JCF_JCFVARIABLES_H
#define ZV_JCF_JCFVARIABLES_H

#include <map>
#include <vector>

#include "text/zvstring.h"

class Job;
class Step;

class JcfVariables {
public:
    // The values of each step of job that may hold variables, as they are now.
    explicit JcfVariables(Job *job);

    // Sets the values of the job's steps from the kept texts, with the job's number and job
    // queue daemon as they are now. Steps the job did not have when this was made are left alone.
    void apply(Job *job) const;

    // What a variable of step s stands for; false for a name that is not a variable.
    static bool value(const string &name, Job *job, Step *s, string &out);
    // The names text writes as "$(name)" that are no variables (kept as written), in order.
    static std::vector<string> unknown(const string &text);
    // text with every variable of step s replaced.
    static string expand(const string &text, Job *job, Step *s);

private:
    struct Kept {
        string in, out, err, arguments, ckpt_dir, ckpt_file;
        std::vector<string> task_args;  // each task's arguments, in node and task order
    };
    std::map<Step *, Kept> kept_;
};

#endif
