/*
 * Carries a job action command from its arguments to its exit status. Startup stores the command
 * object and its process, readArguments turns the words into lists and flags, the selection
 * methods check and complete those lists, and request sends the caller's record and ends the
 * program. They all work on the same members, so the order matters: took must have run before
 * request sends to the local cluster, and readArguments before anything that looks at the lists.
 */
#include "common/JobActionFrame.h"

#include <pwd.h>
#include <unistd.h>

#include <string>

#include "api/ZvJobActionCommand.h"
#include "api/zvapi.h"
#include "fwork/ApiProcess.h"
#include "log/dprintf.h"
#include "util/zvversion.h"

namespace {
bool empty(char **list) { return !list || !list[0]; }
}  // namespace

JobActionFrame::JobActionFrame(const char *name, UsageFn usage, HelpFn help)
    : CmdFrame(name, CmdFrameOptions()), usage_(usage), help_(help) {}

void JobActionFrame::startAction(int argc, char **argv) {
    start(argc, argv, usage_, help_);
    if (argc < 2) usage_(1);
}

void JobActionFrame::took(ZvJobActionCommand *command) {
    command_ = command;
    process_ = command->process();
}

void JobActionFrame::configurationMissing() {
    dprintfx(0x83, 0, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n", MyName);
    requireConfiguration();
}

void JobActionFrame::requireSetUp() {
    // A missing process object counts the same as one whose set-up failed.
    if (!process_ || process_->setupStatus() < 0) exit(1);
}

void JobActionFrame::readArguments(char **argv, const Options &o) {
    char **cursor = argv + 1;
    while (*cursor) {
        char *a = *cursor;
        if (a[0] != '-' && !(o.plus_is_option && a[0] == '+')) {
            // This path does not step the cursor itself: the reader called has to move it past the
            // words it takes, or the loop would meet the same word again.
            switch (o.words) {
                case JOB_IDS:
                    // user_or_host_ tells only of the options read so far, so the order of the
                    // words on the command line counts.
                    if (!GetJobIds(&cursor, &ids_, user_or_host_)) exit(1);
                    break;
                case STEPS:
                    free_procs(ids_);
                    if (!GetProcs(&cursor, &ids_)) exit(1);
                    break;
                case USERS:
                    free_list(users_);
                    users_ = GetStrings(&cursor);
                    break;
            }
            continue;
        }
        // Stepped before the option is handled, so that own and the list readers start at the
        // option's first value.
        cursor++;
        // Asked ahead of the switch, so a command can give its own meaning to a letter handled
        // below.
        if (o.own && o.own(a, &cursor)) continue;
        switch (a[1]) {
            case 'u':
                if (!o.user_host_lists) usage_(1);
                free_list(users_);
                users_ = GetStrings(&cursor);
                // The flags stay set even when the list came back empty; selectByNames uses them
                // to tell an option without names from no option.
                user_or_host_ = u_given_ = true;
                break;
            case 'h':
                if (!o.user_host_lists) usage_(1);
                free_list(hosts_);
                hosts_ = GetHosts(&cursor);
                user_or_host_ = h_given_ = true;
                break;
            case 'q':
                quiet_ = true;
                break;
            case 'X':
                if (!o.remote_missing) usage_(1);
                cluster_ = string(GetRemoteCluster(&cursor, o.remote_missing, usage_));
                remote_ = true;
                break;
            case '?':
                usage_(0);
                exit(0);
            case 'H':
                help_();
                exit(0);
            case 'v':
                zv_print_version(MyName);
                exit(0);
            default:
                usage_(1);
        }
    }
}

// A first entry with cluster 0 is a list without jobs.
bool JobActionFrame::jobsGiven() const { return ids_ && ids_[0].cluster != 0; }

// Run this before remoteNeedsHosts and selectByNames: they test the pointers alone and would take
// an allocated but empty list for a given one. The loop holds the members' addresses so that it
// can null them.
void JobActionFrame::dropEmptyLists() {
    for (char ***list : {&users_, &hosts_})
        if (empty(*list)) {
            free_list(*list);
            *list = nullptr;
        }
}

void JobActionFrame::remoteNeedsHosts(const char *text) {
    // Without this, selectByNames would fill in this machine as the host for a request meant for
    // another cluster.
    if (remote_ && users_ && !hosts_ && !isThisMyLocalCluster(cluster_)) {
        dprintfx(D_ALWAYS | D_NOHEADER, 0, text, MyName);
        usage_(1);
    }
}

// A job list wins over names. With own_jobs, "-h n1" alone becomes the caller's jobs on n1;
// without it users_ stays null. "-u ann" alone gets this machine as its host in both cases.
void JobActionFrame::selectByNames(bool own_jobs) {
    if (jobsGiven()) return;
    if (!user_or_host_) {
        dprintfx(0x83, 0, 5, 4, "%1$s: 2512-282 A userlist, hostlist or joblist must be specified.\n",
                 MyName);
        usage_(1);
    }
    if (own_jobs && (u_given_ || h_given_) && !users_ && !hosts_) usage_(1);
    if (!users_) {
        struct passwd *pw = getpwuid(getuid());
        if (!pw) {
            dprintfx(0x83, 0, 12, 5, "%1$s: 2512-230 Can not find password entry for user %2$d\n", MyName,
                     static_cast<int>(getuid()));
            exit(1);
        }
        // Only the caller's own jobs on those hosts; otherwise every user's there.
        if (own_jobs) users_ = create_new_list(pw->pw_name);
    }
    if (!hosts_) hosts_ = create_new_list(local_host_name().c_str());
}

void JobActionFrame::stepAndJobLists(char ***steplist, char ***joblist) {
    CreateSteplistJoblist(steplist, joblist, ids_);
}

void JobActionFrame::request(CmdParms *record, const CmdMessage &sent, const CmdMessage &not_sent,
                             Refusal refusal) {
    // The results tested by name come before the range test, which takes in whatever lies at or
    // below DENIED.
    int result = remote_ ? sendRemoteCommand(record, cluster_) : command_->sendTransaction(record);
    // Out, and no answer: it may be done, and a second one may do it twice. Said under -q too.
    if (result == ZvJobActionCommand::ANSWER_LOST) {
        // "Hold command", "Cancel command", ...: what the sent line names.
        std::string what = sent.text;
        // "%1$s: Hold command has been sent..." is cut to "%1$s: Hold command", then loses the six
        // characters of the prefix, leaving "Hold command".
        size_t at = what.find(" has been sent");
        if (at != std::string::npos) what = what.substr(0, at);
        if (what.rfind("%1$s: ", 0) == 0) what = what.substr(6);
        dprintfx(D_ALWAYS | D_NOHEADER, 0,
                 "%s: %s was sent to the central manager; its answer was lost: check with zvq before "
                 "sending it again.\n",
                 MyName, what.c_str());
        exit(1);
    }
    // Some steps done and others refused: the skipped ones are named with why, and what was done
    // is a success.
    if (result == ZvJobActionCommand::PARTLY_DENIED) {
        if (!quiet_) {
            command_->printAnswerText();
            dprintfx(0x83, 0, sent.set, sent.number, sent.text, MyName);
        }
        exit(0);
    }
    // Refused steps, or a change its job queue daemon did not confirm: said, and not a success.
    if (result <= ZvJobActionCommand::DENIED) {
        // Under -q a refusal is told by the status alone; a change not known to be stored is said.
        if (!quiet_ || result == ZvJobActionCommand::UNCONFIRMED) command_->printAnswerText();
        exit(1);
    }
    if (result == 1) {
        if (!quiet_) dprintfx(0x83, 0, sent.set, sent.number, sent.text, MyName);
        exit(0);
    }
    // What gets here is neither a success nor a denial handled above. The permission text is
    // printed even under -q; only the not_sent line is held back.
    if (result == -1 && refusal == NOT_OWNER)
        dprintfx(
            0x83, 0, 1, 38,
            "%1$s: You are not authorized to issue this command. Only the owner of the job or the Zelvane "
            "administrator may issue the %2$s command.\n",
            MyName, MyName);
    else if (result == -1 && refusal == ADMIN_GROUP)
        dprintfx(
            0x83, 0, 8, 36,
            "%1$s: 2512-193 %2$s is enabled for this Zelvane cluster. Only members of the %3$s group %4$s "
            "are permitted to issue this command.\n",
            MyName, "CXSEC", "UNIX", admin_group_.c_str());
    if (!quiet_) dprintfx(0x83, 0, not_sent.set, not_sent.number, not_sent.text, MyName);
    // Why it could not be sent: the connection's error, as the queries tell it.
    if (!quiet_ && result == ZvJobActionCommand::NOT_SENT) zv_error(nullptr, 1);
    exit(1);
}
