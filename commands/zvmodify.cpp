// zvmodify: changes one attribute of one queued job step through the central manager: its gang
// execution factor, consumable CPUs or memory, wall clock limits, class, account, system priority
// or preemptability.
#include "api/ZvModify.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/ApiReport.h"
#include "api/zvapi.h"
#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "model/request/ZvModifyParms.h"
#include "util/zvtext.h"
#include "util/zvversion.h"

namespace {

// Turns one command line into one modification record and sends it with zv_modify(). main()
// publishes its frame in g_frame before parsing, because usageExit() and invalid() leave through
// it. The getopt() loop counts the modifying options and keeps the last letter with its value;
// after it, exactly one such option and one job step must have been given. A second switch then
// maps the letter to a record type and a pointer to the value. The remote cluster travels
// separately, through the ZV_CLUSTER_LIST environment variable.
CmdFrame *g_frame = nullptr;
// putenv() keeps the pointer it is given and makes no copy, so the text has to outlive the -X
// case; a string local to that case would leave the environment pointing at freed memory.
std::string clusterName;

void usage() {
    // The pieces print in this order, with brackets and bars as entries of their own. A new
    // modifying option has to be added here, in help(), in the getopt() string, in both switches
    // of main() and in the list of incompatible options.
    const UsagePiece pieces[] = {{1, 42, " {"},
                                 {1, 46, " -?"},
                                 {1, 45, " |"},
                                 {1, 44, " -H"},
                                 {1, 45, " |"},
                                 {1, 47, " -v"},
                                 {1, 45, " |"},
                                 {1, 40, " ["},
                                 {1, 62, " -q"},
                                 {1, 41, " ]"},
                                 {1, 40, " ["},
                                 {38, 27, " -X cluster_name"},
                                 {1, 41, " ]"},
                                 {1, 42, " {"},
                                 {38, 5, " -x execution_factor"},
                                 {1, 45, " |"},
                                 {38, 6, " -c consumable_cpus"},
                                 {1, 45, " |"},
                                 {38, 7, " -m consumable_real_memory"},
                                 {1, 45, " |"},
                                 {38, 12, " -W wclimit_add_min"},
                                 {1, 45, " |"},
                                 {38, 13, " -C job_class"},
                                 {1, 45, " |"},
                                 {38, 14, " -a account_no"},
                                 {1, 45, " |"},
                                 {38, 23, " -s q_sysprio"},
                                 {1, 45, " |"},
                                 {38, 18, " -p {preempt|nopreempt}"},
                                 {1, 43, " }"},
                                 {1, 64, " jobstep"},
                                 {1, 43, " }"}};
    PrintUsagePieces(pieces);
}

[[noreturn]] void usageExit(int status) {
    usage();
    g_frame->exit(status);
}

void help() {
    usage();
    dprintfx(0x83, 0, 1, 58, "Options:");
    dprintfx(3, 0, "\n\n");
    // Prints a heading and, if desc is not null, a description, each followed by a blank line.
    // With a null desc the two numbers before it are unused.
    auto entry = [](int hs, int hn, const char *heading, int ds, int dn, const char *desc) {
        dprintfx(0x83, 0, hs, hn, "%s", heading);
        dprintfx(3, 0, "\n\n");
        if (desc) {
            dprintfx(0x83, 0, ds, dn, "%s", desc);
            dprintfx(3, 0, "\n\n");
        }
    };
    entry(1, 60, " -?  Provides a short usage message.", 0, 0, nullptr);
    entry(1, 59, " -H  Provides extended help information.", 0, 0, nullptr);
    entry(1, 106,
          " -v  Outputs the name of the command, release number, service level,\n"
          "     service level date, and operating system used to build the command.",
          0, 0, nullptr);
    entry(1, 63, " -q  Specifies quiet mode: print no messages other than error messages.", 0, 0, nullptr);
    entry(38, 27, " -X cluster_name", 38, 28, "     The job step is modified in the remote cluster named.");
    entry(38, 5, " -x execution_factor", 38, 8,
          "     For gang scheduling only. Valid values are 1 through 3, and 99\n"
          "     (the step runs alone on its nodes).");
    entry(38, 6, " -c consumable_cpus", 38, 9,
          "     Resets the CPU resource requirement of the step: any integer equal to\n"
          "     or greater than 0, following the rules of the resources keyword of the\n"
          "     job command file.");
    entry(38, 7, " -m consumable_real_memory", 38, 10,
          "     Resets the real memory requirement of the step. No units: megabytes\n"
          "     are assumed. Any integer greater than 0.");
    entry(38, 12, " -W wclimit_add_min", 38, 15,
          "     Minutes added to both the hard and the soft wall clock limits: any\n"
          "     integer greater than 0. Effective only if a limit is set and not already\n"
          "     exceeded; a last-minute change may not succeed even when it appears to.");
    entry(38, 13, " -C job_class", 38, 16, "     Resets the job class name.");
    entry(38, 14, " -a account_no", 38, 17, "     Resets the account number.");
    entry(38, 23, " -s q_sysprio", 38, 24,
          "     For backfill scheduling only. Modifies the system priority of the step.");
    entry(38, 18, " -p preempt|nopreempt", 38, 19,
          "     For backfill scheduling only. Marks the step preemptable or not.");
    dprintfx(0x83, 0, 38, 11,
             " jobstep\n\n"
             "     The job step to modify, host.jobid.stepid. The host defaults to the\n"
             "     local machine; jobid and stepid are required.\n");
}

// Refuses null, empty text and any sign, but sets no limit on length, so range is left to the
// callers. The cast matters: isdigit() is undefined for a negative char value other than EOF.
bool digitsOnly(const char *s) {
    if (!s || !*s) return false;
    for (; *s; s++)
        if (!isdigit(static_cast<unsigned char>(*s))) return false;
    return true;
}

[[noreturn]] void invalid(const char *arg, const char *what) {
    dprintfx(0x83, 0, 1, 32, "%1$s: 2512-040 Invalid input specified: \"%2$s\" is not valid for \"%3$s\".\n",
             MyName, arg, what);
    dprintfx(0x83, 0, 1, 66, "%1$s: request has not been sent to Zelvane.\n", MyName);
    g_frame->exit(1);
}

// A signed 32-bit number in text; false when the text is none or does not fit.
bool toInt32(const char *s, int &v) {
    // One leading minus is skipped for the digit check only; atoi64() gets the whole text. A plus
    // sign, a lone minus and null are refused. "-2147483648" fits and "2147483648" does not, and v
    // keeps its old value whenever the answer is false.
    const char *p = s && *s == '-' ? s + 1 : s;
    if (!digitsOnly(p)) return false;
    long long x = atoi64(s);
    if (x > 2147483647LL || x < -2147483648LL) return false;
    v = static_cast<int>(x);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    CmdFrameOptions o;
    o.info_on_first_argument = false;
    o.usage_on_any_argument = true;
    CmdFrame frame("zvmodify", o);
    g_frame = &frame;
    frame.start(
        argc, argv, [](int) { usage(); }, nullptr);

    // count and last cover just the options that modify something; -q and -X leave them alone.
    // Several options can share ival or text because a command line with more than one modifying
    // option is refused before the values are used.
    int count = 0;
    char last = 0;
    int ival = 0;
    long long memory = 0;
    std::string text;
    bool quiet = false;
    int c;
    // Silences the messages of getopt() itself. An unknown option or a missing argument comes back
    // as '?', the same value as a real -?, and goes to frame.infoOption().
    opterr = 0;
    while ((c = getopt(argc, argv, "qv?Hx:c:m:W:C:a:s:X:p:")) != -1) {
        switch (c) {
            case 'x':
            case 'c':
                count++;
                last = static_cast<char>(c);
                // digitsOnly() comes first to keep out negative numbers, which toInt32() alone
                // would accept.
                if (!digitsOnly(optarg) || !toInt32(optarg, ival))
                    invalid(optarg, c == 'x' ? "execution_factor" : "ConsumableCpus");
                break;
            case 'm':
                count++;
                last = 'm';
                // Memory has a 64-bit variable of its own, so 4294967296 is not refused for its
                // size as it would be with -c.
                if (!digitsOnly(optarg)) invalid(optarg, "ConsumableMemory");
                memory = atoi64(optarg);
                break;
            case 'W':
                count++;
                last = 'W';
                // Not checked here: the central manager extends nothing by fewer than one minute.
                ival = static_cast<int>(strtol(optarg, nullptr, 10));
                break;
            case 'C':
            case 'a':
                count++;
                last = static_cast<char>(c);
                text = optarg;
                break;
            case 's':
                count++;
                last = 's';
                // A minus sign is allowed here: getopt() takes the next word as the argument even
                // if it starts with a dash, so "-s -5" gives -5.
                if (!toInt32(optarg, ival)) invalid(optarg, "q_sysprio");
                break;
            case 'p':
                count++;
                last = 'p';
                if (strcasecmp(optarg, "nopreempt") == 0)
                    ival = 0;
                else if (strcasecmp(optarg, "preempt") == 0)
                    ival = 1;
                else
                    invalid(optarg, "Preemptable");
                break;
            case 'q':
                quiet = true;
                break;
            case 'X':
                if (strcasecmp(optarg, "all") == 0 || strcasecmp(optarg, "any") == 0) {
                    dprintfx(
                        0x83, 0, 1, 123,
                        "%1$s: The reserved word \"%2$s\" is not a valid value for -X for this command.\n",
                        MyName, optarg);
                    usageExit(1);
                }
                clusterName = std::string("ZV_CLUSTER_LIST=") + optarg;
                putenv(const_cast<char *>(clusterName.c_str()));
                break;
            default:
                frame.infoOption(c, usage, help);
        }
    }
    // Repeating one option counts too, so "-c 2 -c 3" is refused. The message names the option
    // that came last: "-c 2 -m 500" complains about -m.
    if (count > 1) {
        char letter[2] = {last, 0};
        dprintfx(
            0x83, 0, 1, 31,
            "%1$s: 2512-039 The %2$s option is not compatible with any of the following options: %3$s.\n",
            MyName, letter, "-x, -c, -m, -W, -C, -a, -s, -p");
        usageExit(1);
    }
    // After the loop optind is the index of the first operand, so exactly one word must remain.
    // For "zvmodify -c 2 h.12.0" argc is 4 and optind is 3, which passes; a second job step makes
    // argc 5 and is refused.
    if (optind >= argc || optind != argc - 1) usageExit(1);
    if (count == 0) {
        dprintfx(3, 0, "%s: An option for a modification request was not found.\n", MyName);
        usageExit(1);
    }

    // The first member selects the attribute and with it the type behind the pointer: long long
    // for 2, text for 4 and 5, int for the others. The two must be kept in step. The pointers lead
    // to locals of main(), which outlive the call.
    ZvModifyRequest record{0, nullptr};
    switch (last) {
        case 'x':
            record = {0, &ival};
            break;
        case 'c':
            record = {1, &ival};
            break;
        case 'm':
            record = {2, &memory};
            break;
        case 'W':
            record = {3, &ival};
            break;
        case 'C':
            record = {4, const_cast<char *>(text.c_str())};
            break;
        case 'a':
            record = {5, const_cast<char *>(text.c_str())};
            break;
        case 'p':
            record = {6, &ival};
            break;
        // count is 1 at this point, so a letter not listed above can only be 's'.
        default:  // 's'
            record = {7, &ival};
    }
    ZvModifyRequest *records[] = {&record, nullptr};
    char *steps[] = {argv[optind], nullptr};
    ZvError *error = nullptr;
    int result = zv_modify(330, &error, records, steps);
    static char empty[] = "ZV_CLUSTER_LIST=";
    // Runs with or without -X and before the result is examined, so the paths below share it. The
    // variable stays defined but empty. The array is static because putenv() keeps the pointer,
    // which must remain valid while the process exits.
    putenv(empty);
    if (result != 0) {
        // Made but not confirmed is not "not sent": the explanation says what is not known, as the
        // command's own line.
        if (result == ZvModifyParms::NOT_CONFIRMED) {
            fprintf(stdout, "%s: ", MyName);
            zv_error(&error, 1);
            frame.exit(1);
        }
        zv_error(&error, 1);
        // A lost answer must be kept apart from the general failure below, which says that nothing
        // was sent. The change may have been made, and repeating a -W request could add its
        // minutes a second time.
        if (result == ZV_ANSWER_LOST) {
            dprintfx(D_ALWAYS | D_NOHEADER, 0,
                     "%s: request was sent to Zelvane; its answer was lost: check with zvq before sending it "
                     "again.\n",
                     MyName);
            frame.exit(1);
        }
        dprintfx(0x83, 0, 1, 66, "%1$s: request has not been sent to Zelvane.\n", MyName);
        frame.exit(1);
    }
    if (!quiet) dprintfx(0x83, 0, 1, 65, "%1$s: request has been sent to Zelvane.\n", MyName);
    frame.exit(0);
}
