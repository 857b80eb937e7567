// A step's container: a control group of its own that every process the starter starts as the
// owner joins, so nothing a task starts (a daemon in a session of its own, a process that joined
// another process group) escapes the end of its step. cgroup v2 first, v1 next (freezer, else
// pids), none last, where the process-group walk is all there is.
#ifndef ZV_STARTER_STEPCONTAINER_H
#define ZV_STARTER_STEPCONTAINER_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class StepContainer {
public:
    enum Kind { NONE = 0, CGROUP1 = 1, CGROUP2 = 2 };
    static const char *kindName(Kind k);

    // What this node has, one line for a daemon's start-up log.
    static std::string nodeReport();

    StepContainer() = default;

    // Makes "zelvane/<name>" below the root of the best hierarchy the setting (auto, cgroup2,
    // cgroup1, none) allows. why tells which was taken and why a better one was not usable.
    // Answers the kind made (NONE when none could be).
    Kind create(const std::string &setting, const std::string &name, std::string &why);
    // From the text a status file keeps (text()); false when it names no container of ours.
    bool parse(const std::string &text);
    std::string text() const;

    Kind kind() const { return kind_; }
    const std::string &dir() const { return dir_; }
    bool valid() const { return kind_ != NONE && !dir_.empty(); }
    // cgroup v1: the step's groups of the same name in the cpuacct and memory hierarchies, which
    // every member joins too, so the step's usage is counted ("" where none is mounted apart).
    const std::string &cpuacctDir() const { return cpuacct_; }
    const std::string &memoryDir() const { return memory_; }

    // In a new child, before its exec: async-signal-safe. 0 when the caller is in the container.
    int joinSelf() const;
    std::vector<pid_t> members() const;
    // Kills every member until none is left or bound_ms pass; answers the members left.
    std::vector<pid_t> empty(int bound_ms = 30000) const;
    // Freezes or thaws the members (stop and resume signal them frozen, so no member forks past
    // the signalling). False where the mechanism cannot freeze.
    bool freeze(bool on) const;
    // Removes the directory, which must be empty of members.
    bool remove() const;
    // A step's container name on a machine: "<step>@<machine>.<starter pid>". Nodes of several
    // clusters (or several nodes of one) may share a host's hierarchies: each knows its own.
    static std::string nameFor(const std::string &step, const std::string &machine, pid_t starter);
    // The groups below "zelvane" of every hierarchy that are empty, named for this machine, whose
    // starter (the number after the name's last dot) is gone and whose step held() does not
    // claim: removed, and answered as (directory, step id) for the log. A group of another
    // machine, or one whose name says no machine, is never touched.
    static std::vector<std::pair<std::string, std::string>> removeLeftovers(
        const std::string &machine, const std::function<bool(const std::string &step)> &held);

private:
    bool write(const char *file, const char *value) const;
    bool has(const char *file) const;

    Kind kind_ = NONE;
    std::string dir_;
    char procs_[512] = {0};  // dir_/cgroup.procs, for the child
    std::string cpuacct_, memory_;
    char acctProcs_[2][512] = {{0}, {0}};  // their cgroup.procs (tasks), for the child
    void accountingGroups(const std::string &name, bool make);
};

#endif
