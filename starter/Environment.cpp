#include "starter/Environment.h"

#include <unistd.h>

#include <cstring>

#include "config/Stanza.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskVars.h"
#include "model/machine/RSetReq.h"
#include "stepfile/StatusFile.h"
#include "util/SimpleVector.h"
#include "util/zvversion.h"

namespace {

void keep(std::vector<string> &list, const string &v, StatusFile *file, int item) {
    list.push_back(v);
    if (file) file->save(item, v);
}

bool hasEmptyValue(const string &v) {
    int eq = v.find('=');
    return eq >= 0 && eq == v.length() - 1;
}

}  // namespace

void Environment::initEnv(Step *step) {
    step_env_.clear();
    StepVars *sv = step ? static_cast<JobStep *>(step)->stepVars() : nullptr;
    if (!sv) return;
    for (int i = 0; i < sv->env.size(); i++) step_env_.push_back(sv->env[i]);
}

void Environment::initPrologEnv(Step *step, Job *job, const char *job_type, StatusFile *f) {
    StepVars *sv = static_cast<JobStep *>(step)->stepVars();
    ZvMachineConfig *mc = ZvConfig::localMachine();
    const ZvCluster *c = ZvConfig::this_cluster;
    prolog_.push_back("ZELVABATCH=yes");
    prolog_.push_back(string("ZELVA_ACTIVE=") + zv_release_level());
    prolog_.push_back(string("ZELVA_COMM_DIR=") + (mc ? mc->comm : string()));
    keep(prolog_, string("ZELVA_STEP_ID=") + step->id(), f, PROLOG_ENV_ITEM);
    keep(prolog_, string("ZELVA_JOB_NAME=") + (job ? job->name : string()), f, PROLOG_ENV_ITEM);
    keep(prolog_, string("ZELVA_STEP_NAME=") + step->name, f, PROLOG_ENV_ITEM);
    keep(prolog_, string("ZELVA_STEP_OWNER=") + (job && job->credential ? job->credential->uname : string()),
         f, PROLOG_ENV_ITEM);
    if (Task *t = step->masterTask()) {
        keep(prolog_, string("ZELVA_STEP_COMMAND=") + t->taskVars()->executable, f, PROLOG_ENV_ITEM);
        keep(prolog_, string("ZELVA_STEP_ARGS=") + t->taskVars()->execArgs, f, PROLOG_ENV_ITEM);
    }
    keep(prolog_, string("ZELVA_STEP_IN=") + (sv ? sv->in : string()), f, PROLOG_ENV_ITEM);
    keep(prolog_, string("ZELVA_STEP_OUT=") + (sv ? sv->out : string()), f, PROLOG_ENV_ITEM);
    keep(prolog_, string("ZELVA_STEP_ERR=") + (sv ? sv->err : string()), f, PROLOG_ENV_ITEM);
    keep(prolog_, string("ZELVA_STEP_INITDIR=") + (sv ? sv->iwd : string()), f, PROLOG_ENV_ITEM);
    keep(prolog_, string("ZELVA_STEP_CLASS=") + (sv ? sv->class_name : string()), f, PROLOG_ENV_ITEM);
    keep(prolog_, string("ZELVA_STEP_ACCT=") + (sv ? sv->account : string()), f, PROLOG_ENV_ITEM);
    keep(prolog_, string("ZELVA_STEP_GROUP=") + (sv ? sv->zv_group : string()), f, PROLOG_ENV_ITEM);
    keep(prolog_, string("ZELVA_STEP_TYPE=") + job_type, f, PROLOG_ENV_ITEM);
    prolog_.push_back(string::format("ZELVA_STARTD_PORT=%d", c ? c->startd_stream_port : 9611));
    // The task daemon of a parallel step reads the configuration this node runs under.
    for (const char *name : {"ZELVA_CONFIG", "ZELVA_HOSTNAME"})
        if (const char *v = getenv(name); v && *v) prolog_.push_back(string(name) + "=" + v);
    Stanza *cls = ZvConfig::find_stanza(sv ? sv->class_name : string(), STANZA_CLASS);
    prolog_.push_back(string::format("ZELVA_STEP_NICE=%d", cls ? cls->getInt("nice", 0) : 0));
    prolog_.push_back(string::format("ZELVA_PID=%d", static_cast<int>(getpid())));
    if (step->preemptable > 0 && c && (c->schedulerType() == GANG || c->gang_preemption != 0)) {
        dprintfc(D_STARTER, "Setting environment variable to enable preemption in QEL.\n");
        prolog_.push_back("GANG_SCHEDULER=enabled");
    }
    if (step->rset_req && step->rset_req->needsAffinity()) {
        dprintfc(D_ALWAYS, "adding NUMA_BIAS=MCM to prolog env list\n");
        prolog_.push_back("NUMA_BIAS=MCM");
    }
}

void Environment::initResourceList(const std::vector<string> &hosts, StatusFile *f) {
    if (hosts.size() > 128) return;
    string v = "ZELVA_PROCESSOR_LIST=";
    for (const string &h : hosts) v += h + " ";
    keep(prolog_, v, f, PROLOG_ENV_ITEM);
}

void Environment::initTaskEnv(const string &user, const string &home, const string &shell) {
    base_.clear();
    base_.push_back("USER=" + user);
    base_.push_back("HOME=" + home);
    base_.push_back("LOGNAME=" + user);
    base_.push_back("PATH=/usr/sbin:/usr/bsd:/sbin:/usr/bin:/bin:/usr/bin/X11");
    base_.push_back("SHELL=" + shell);
}

void Environment::setPrologExitStatus(int status, StatusFile *f) {
    keep(exit_, string::format("ZELVA_PROLOG_EXIT_CODE=%d", status), f, PROLOG_ENV_ITEM);
}

void Environment::setMasterExitStatus(int status, StatusFile *f) {
    keep(exit_, string::format("ZELVA_JOB_STEP_EXIT_CODE=%d", status), f, PROLOG_ENV_ITEM);
}

void Environment::setUePrologExitStatus(int status, StatusFile *f) {
    keep(exit_, string::format("ZELVA_USER_PROLOG_EXIT_CODE=%d", status), f, PROLOG_ENV_ITEM);
}

void Environment::addUserVar(const string &v, StatusFile *f) { keep(user_, v, f, USER_VARS_ITEM); }

void Environment::setPwdVar(const string &dir) {
    // The task's environment is made of these lists: a PWD in any of them (the submitter's own
    // from the job, one a prolog set) would stand before or beside the task's directory.
    bool set = false;
    for (std::vector<string> *list : {&step_env_, &user_, &prolog_})
        for (auto &v : *list)
            if (v.length() >= 4 && v.substr(0, 4) == "PWD=") {
                v = "PWD=" + dir;
                set = true;
            }
    if (!set) user_.push_back("PWD=" + dir);
}

string *Environment::findUserVar(const string &name) {
    string key = name + "=";
    auto match = [&key](const string &v) {
        return v.length() >= key.length() && strncmp(v.c_str(), key.c_str(), key.length()) == 0;
    };
    for (auto &v : user_)
        if (match(v)) return &v;
    for (auto &v : step_env_)
        if (match(v)) return &v;
    return nullptr;
}

void Environment::replaceOrInsert(const string &name, const string &value) {
    string entry = name + "=" + value;
    if (string *v = findUserVar(name))
        *v = entry;
    else
        user_.push_back(entry);
}

void Environment::setCkptState() { replaceOrInsert("CHECKPOINT", "yes"); }

void Environment::setCkptFile(Step *step) {
    StepVars *sv = step ? static_cast<JobStep *>(step)->stepVars() : nullptr;
    if (!sv) return;
    replaceOrInsert("ZELVA_CKPT_FILE",
                    sv->ckpt_dir.empty() ? sv->ckpt_file : sv->ckpt_dir + "/" + sv->ckpt_file);
}

void Environment::changeCkptFile(Step *step) {
    StepVars *sv = step ? static_cast<JobStep *>(step)->stepVars() : nullptr;
    if (!sv) return;
    replaceOrInsert("TQ_CKPTFILE", sv->ckpt_file);
    replaceOrInsert("TQ_CKPTDIR", sv->ckpt_dir);
}

int Environment::setRestartEnv(Step *step, string &out) const {
    StepVars *sv = step ? static_cast<JobStep *>(step)->stepVars() : nullptr;
    Job *job = step ? step->job() : nullptr;
    const ZvCluster *c = ZvConfig::this_cluster;
    out += string("ZELVA_STEP_ID=") + (step ? step->id() : string()) + "\n";
    out += string("ZELVA_JOB_NAME=") + (job ? job->name : string()) + "\n";
    out += string("ZELVA_STEP_CLASS=") + (sv ? sv->class_name : string()) + "\n";
    out += string("ZELVA_STEP_ACCT=") + (sv ? sv->account : string()) + "\n";
    out += string("ZELVA_STEP_GROUP=") + (sv ? sv->zv_group : string()) + "\n";
    out += string::format("ZELVA_STARTD_PORT=%d\n", c ? c->startd_stream_port : 9611);
    out += string::format("ZELVA_PID=%d\n", static_cast<int>(getpid()));
    return 7;
}

string Environment::userPwd() const {
    for (const auto &v : user_)
        if (v.length() >= 4 && strncasecmp(v.c_str(), "PWD=", 4) == 0) return v.substr(4);
    return string();
}

void Environment::appendBase(std::vector<string> &out, bool with_path) const {
    for (const auto &v : base_) {
        if (hasEmptyValue(v)) continue;
        if (!with_path && v.length() >= 5 && v.substr(0, 5) == "PATH=") continue;
        out.push_back(v);
    }
}

std::vector<string> Environment::getPrologEnv() const { return prolog_; }

std::vector<string> Environment::getTaskEnv() const {
    std::vector<string> out;
    appendBase(out, true);
    out.insert(out.end(), step_env_.begin(), step_env_.end());
    out.insert(out.end(), user_.begin(), user_.end());
    out.insert(out.end(), prolog_.begin(), prolog_.end());
    return out;
}

std::vector<string> Environment::getEpilogEnv() const {
    std::vector<string> out;
    appendBase(out, false);
    out.push_back("PATH=/bin:/usr/bin");
    out.insert(out.end(), prolog_.begin(), prolog_.end());
    out.insert(out.end(), exit_.begin(), exit_.end());
    return out;
}

std::vector<string> Environment::getUeEpilogEnv() const {
    std::vector<string> out;
    appendBase(out, true);
    out.insert(out.end(), user_.begin(), user_.end());
    out.insert(out.end(), prolog_.begin(), prolog_.end());
    out.insert(out.end(), exit_.begin(), exit_.end());
    return out;
}

std::vector<char *> Environment::array(std::vector<string> &v) {
    std::vector<char *> a;
    for (auto &s : v) a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    return a;
}

int Environment::restore(StatusFile *f) {
    if (!f) return 1;
    SimpleVector<string> users, prolog;
    int rc = f->restore(USER_VARS_ITEM, users);
    if (rc != 0 && rc != StatusFile::NO_ENTRY) return 1;
    rc = f->restore(PROLOG_ENV_ITEM, prolog);
    if (rc != 0 && rc != StatusFile::NO_ENTRY) return 1;
    for (int i = 0; i < users.size(); i++) user_.push_back(users[i]);
    for (int i = 0; i < prolog.size(); i++) prolog_.push_back(prolog[i]);
    return 0;
}
