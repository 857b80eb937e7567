// The environment lists of a step's children: the prolog's, the tasks', the epilogs'.
#ifndef ZV_STARTER_ENVIRONMENT_H
#define ZV_STARTER_ENVIRONMENT_H

#include <vector>

#include "text/zvstring.h"

class Job;
class Step;
class StatusFile;
struct EnvOwner;

class Environment {
public:
    // Status-file items of the user variables and of the prolog environment.
    enum { USER_VARS_ITEM = 102, PROLOG_ENV_ITEM = 103 };

    void initEnv(Step *step);
    void initPrologEnv(Step *step, Job *job, const char *job_type, StatusFile *file);
    // The base of every task environment, from the owner's login entry.
    void initTaskEnv(const string &user, const string &home, const string &shell);
    // "ZELVA_PROCESSOR_LIST=": one machine name and a blank per task instance (at most 128).
    void initResourceList(const std::vector<string> &hosts, StatusFile *file);
    void setPrologExitStatus(int status, StatusFile *file);
    void setMasterExitStatus(int status, StatusFile *file);
    void setUePrologExitStatus(int status, StatusFile *file);
    void addUserVar(const string &v, StatusFile *file = nullptr);
    void setPwdVar(const string &dir);
    // The first entry NAME=... among the user variables, then the step's own list; null for none.
    string *findUserVar(const string &name);
    // The checkpoint variables: CHECKPOINT=yes, and the checkpoint path of a serial step or the
    // file and directory a parallel environment reads.
    void setCkptState();
    void setCkptFile(Step *step);
    void changeCkptFile(Step *step);
    // The step's seven lines a restored program gets; answers the count of lines added.
    int setRestartEnv(Step *step, string &out) const;
    // The user variables and the prolog environment saved in the status file. 0 or 1.
    int restore(StatusFile *file);

    // Arrays of "NAME=value" entries; empty values of the base are not passed on.
    std::vector<string> getPrologEnv() const;
    std::vector<string> getTaskEnv() const;
    // The administrator's epilog: no user variable reaches it.
    std::vector<string> getEpilogEnv() const;
    // The owner's epilog: the user variables too (its working directory is the user's PWD).
    std::vector<string> getUeEpilogEnv() const;
    // The user's PWD, or empty.
    string userPwd() const;

    // Pointers into the strings, ending with a null pointer.
    static std::vector<char *> array(std::vector<string> &v);

    const std::vector<string> &prologVars() const { return prolog_; }
    const std::vector<string> &userVars() const { return user_; }

private:
    // Overwrites the entry findUserVar finds, else appends to the user variables.
    void replaceOrInsert(const string &name, const string &value);
    void appendBase(std::vector<string> &out, bool with_path) const;
    std::vector<string> prolog_, exit_, user_, base_;
    std::vector<string> step_env_;
};

#endif
