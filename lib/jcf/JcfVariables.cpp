#include "jcf/JcfVariables.h"

#include <strings.h>

#include <cstring>

#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskVars.h"

namespace {

std::vector<TaskVars *> taskVarsOf(Step *s) {
    std::vector<TaskVars *> out;
    UiLink<Node> *nc = nullptr;
    for (Node *n = s->getFirstNode(nc); n; n = s->nodes->next(nc)) {
        UiLink<Task> *tc = nullptr;
        for (Task *t = n->getFirstTask(tc); t; t = n->tasks->next(tc))
            if (t->taskVars()) out.push_back(t->taskVars());
    }
    return out;
}

string before(const string &text, char c) {
    int at = text.find(c);
    return at < 0 ? text : text.substr(0, at);
}

string after(const string &text, char c) {
    int at = text.find(c);
    return at < 0 ? string() : text.substr(at + 1);
}

string baseName(const string &p) {
    int slash = p.rfind('/');
    return slash < 0 ? p : p.substr(slash + 1);
}

}  // namespace

std::vector<string> JcfVariables::unknown(const string &text) {
    static const char *const names[] = {"jobid",    "stepid",      "host",       "hostname",
                                        "domain",   "schedd_host", "user",       "class",
                                        "job_name", "step_name",   "executable", "base_executable"};
    std::vector<string> out;
    for (int at = text.find("$("); at >= 0; at = text.find("$(", at + 2)) {
        int close = text.find(')', at + 2);
        if (close < 0) break;
        string name = text.substr(at + 2, close - at - 2);
        bool known = false;
        for (const char *n : names) known = known || strcasecmp(n, name.c_str()) == 0;
        if (!known && !name.empty()) out.push_back(name);
        at = close - 1;
    }
    return out;
}

bool JcfVariables::value(const string &name, Job *job, Step *s, string &out) {
    JobStep *js = dynamic_cast<JobStep *>(s);
    StepVars *sv = js ? js->stepVars() : nullptr;
    const char *n = name.c_str();
    if (strcasecmp(n, "jobid") == 0) {
        out = string(job->job_no);
    } else if (strcasecmp(n, "stepid") == 0) {
        out = string(s->step_no);
    } else if (strcasecmp(n, "host") == 0) {
        out = before(job->submit_host, '.');
    } else if (strcasecmp(n, "hostname") == 0) {
        out = job->submit_host;
    } else if (strcasecmp(n, "domain") == 0) {
        out = after(job->submit_host, '.');
    } else if (strcasecmp(n, "schedd_host") == 0) {
        out = job->schedd_host;
    } else if (strcasecmp(n, "user") == 0) {
        out = job->credential ? job->credential->uname : string();
    } else if (strcasecmp(n, "class") == 0) {
        out = sv ? sv->class_name : string();
    } else if (strcasecmp(n, "job_name") == 0) {
        out = job->name;
    } else if (strcasecmp(n, "step_name") == 0) {
        out = s->name;
    } else if (strcasecmp(n, "executable") == 0) {
        out = sv ? sv->executable : string();
    } else if (strcasecmp(n, "base_executable") == 0) {
        out = sv ? baseName(sv->executable) : string();
    } else {
        return false;
    }
    return true;
}

// One pass from left to right: a replaced value is not looked at again, so a value that itself
// holds "$(" stays as it is.
string JcfVariables::expand(const string &text, Job *job, Step *s) {
    if (text.find("$(") < 0) return text;
    string out;
    int at = 0;
    while (at < text.length()) {
        int open = text.find("$(", at);
        if (open < 0) break;
        int close = text.find(')', open + 2);
        if (close < 0) break;
        out += text.substr(at, open - at);
        string v;
        if (value(text.substr(open + 2, close - open - 2), job, s, v))
            out += v;
        else
            out += text.substr(open, close - open + 1);
        at = close + 1;
    }
    out += text.substr(at);
    return out;
}

JcfVariables::JcfVariables(Job *job) {
    UiLink<Step> *cur = nullptr;
    for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur)) {
        JobStep *js = dynamic_cast<JobStep *>(s);
        if (!js || !js->stepVars()) continue;
        StepVars *sv = js->stepVars();
        Kept k{sv->in, sv->out, sv->err, sv->arguments, sv->ckpt_dir, sv->ckpt_file, {}};
        for (TaskVars *tv : taskVarsOf(s)) k.task_args.push_back(tv->execArgs);
        kept_[s] = k;
    }
}

void JcfVariables::apply(Job *job) const {
    UiLink<Step> *cur = nullptr;
    for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur)) {
        auto it = kept_.find(s);
        JobStep *js = dynamic_cast<JobStep *>(s);
        if (it == kept_.end() || !js || !js->stepVars()) continue;
        const Kept &k = it->second;
        StepVars *sv = js->stepVars();
        sv->in = expand(k.in, job, s);
        sv->out = expand(k.out, job, s);
        sv->err = expand(k.err, job, s);
        sv->arguments = expand(k.arguments, job, s);
        sv->ckpt_dir = expand(k.ckpt_dir, job, s);
        sv->ckpt_file = expand(k.ckpt_file, job, s);
        std::vector<TaskVars *> tvs = taskVarsOf(s);
        for (size_t i = 0; i < tvs.size() && i < k.task_args.size(); i++)
            tvs[i]->execArgs = expand(k.task_args[i], job, s);
    }
}
