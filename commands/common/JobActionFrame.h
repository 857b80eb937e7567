// The frame the job action commands share (zvcancel, zvhold, zvprio, zvfavorjob, zvfavoruser):
// the start and the command object, the option loop with the options they read alike, the lists
// that choose the jobs, and the central manager's answer told. Each program keeps its usage, its
// help, its own options and the record it fills.
#ifndef ZV_COMMANDS_JOBACTIONFRAME_H
#define ZV_COMMANDS_JOBACTIONFRAME_H

#include <functional>

#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "log/Printer.h"
#include "text/zvstring.h"

class ApiProcess;
class CmdParms;
class ZvJobActionCommand;

class JobActionFrame : public CmdFrame {
public:
    // What the words that are no option are.
    enum Words {
        JOB_IDS,  // a job list in place of an earlier one, refused after -u or -h
        STEPS,    // a job list in place of an earlier one
        USERS,    // the user list, in place of an earlier one
    };
    // What a refusal for want of permission says before the "not sent" line.
    enum Refusal {
        NOT_OWNER,    // only the owner or an administrator may
        ADMIN_GROUP,  // only the members of the administrator group may
        NOTHING,
    };
    struct Options {
        Words words = STEPS;
        // The command's own options, asked first with the option word and the cursor past it;
        // false when the word is none of them.
        std::function<bool(char *option, char ***cursor)> own;
        bool user_host_lists = false;          // -u userlist and -h hostlist
        const char *remote_missing = nullptr;  // -X cluster_name, this the text of 2512-284
        bool plus_is_option = false;           // a word starting with + is an option too
    };

    JobActionFrame(const char *name, UsageFn usage, HelpFn help);

    // CmdFrame's start (no argument at all is a usage error), then the command object, made while
    // the library's set-up noise goes to the null printer.
    template <class Command>
    Command *begin(int argc, char **argv) {
        startAction(argc, argv);
        Printer::setDefPrinter(nullPrinter());
        Command *command = new Command(string(MyName));
        Printer::setDefPrinter(outPrinter());
        took(command);
        return command;
    }

    ApiProcess *process() const { return process_; }
    // 2512-023 and, where the file is not readable as such, why.
    void configurationMissing();
    // Ends the command (status 1, no message) when its process object could not be set up.
    void requireSetUp();
    // The administrator group a refusal names.
    string &adminGroup() { return admin_group_; }

    void readArguments(char **argv, const Options &options);

    bool quiet() const { return quiet_; }
    bool remote() const { return remote_; }
    char **users() const { return users_; }
    char **hosts() const { return hosts_; }
    // Whether a job list names at least one job.
    bool jobsGiven() const;

    // Lists that came back empty count as not given.
    void dropEmptyLists();
    // -X with a user list for another cluster needs a host list too (text: the refusal).
    void remoteNeedsHosts(const char *text);
    // Without a job list the user and host lists choose the jobs: one must be given (2512-282),
    // the caller must have a password entry (2512-230), and the hosts are this machine unless
    // given. own_jobs: a host list alone means the caller's own jobs there, and lists given
    // that came back empty are refused.
    void selectByNames(bool own_jobs);
    // The job list as the record's step and job lists.
    void stepAndJobLists(char ***steplist, char ***joblist);

    // Sends record (to the -X cluster when given) and tells the answer: the central manager's
    // lines after a denial, sent unless -q on success (status 0), else the refusal and, unless
    // -q, not_sent (status 1).
    [[noreturn]] void request(CmdParms *record, const CmdMessage &sent, const CmdMessage &not_sent,
                              Refusal refusal);

private:
    void startAction(int argc, char **argv);
    void took(ZvJobActionCommand *command);

    UsageFn usage_;
    HelpFn help_;
    ZvJobActionCommand *command_ = nullptr;
    ApiProcess *process_ = nullptr;
    string admin_group_;
    char **users_ = nullptr, **hosts_ = nullptr;
    PROC_ID *ids_ = nullptr;
    bool user_or_host_ = false, u_given_ = false, h_given_ = false;
    bool quiet_ = false, remote_ = false;
    string cluster_;
};

#endif
