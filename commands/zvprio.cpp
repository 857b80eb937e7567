// zvprio: changes the user priority of job steps through the central manager, to a value (-p) or
// by an adjustment (+n, -n).
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "api/ZvJobActionCommand.h"
#include "api/ZvJobActionParms.h"
#include "common/JobActionFrame.h"
#include "log/dprintf.h"
#include "model/request/ZvPrioParms.h"

namespace {

// Turns a priority option and a job list into one ZvPrioParms record and hands it to the frame to
// send. JobActionFrame reads the arguments; main() gives it a callback for +n, -n and -p, which
// leaves its findings in prio_type and value. These are checked once readArguments() returns.
// usage() exits through g_frame, so that is set before any argument is read.
CmdFrame *g_frame = nullptr;

// Returns when status is 0. The calls made in this command pass 1 and count on not coming back.
void usage(int status) {
    dprintfx(0x83, 0, 13, 1,
             "%1$s: Usage: zvprio { -? | -H | -v | [-q] [-X <cluster_name>] [+<integer> | -<integer> | -p "
             "<priority>] <joblist> }\n",
             MyName);
    if (status) g_frame->exit(status);
}

void help() {
    dprintfx(0x83, 0, 13, 2,
             "%1$s: Usage: zvprio { -? | -H | -v | [-q] [-X <cluster_name>] [+<integer> | -<integer> | -p "
             "<priority>] <joblist> }\n\n"
             "Options:\n\n"
             " -?  Provides a short usage message.\n\n"
             " -H  Provides extended help information.\n\n"
             " -v  Outputs the name of the command, release number, service level,\n"
             "     service level date, and operating system used to build the command.\n\n"
             " -q  Specifies quiet mode: print no messages other than error messages.\n\n"
             " -X cluster_name\n"
             "     Is the name of the remote cluster that performs the request.\n\n"
             " +integer or -integer\n"
             "     Raises or lowers the current priority of the jobs by the integer.\n\n"
             " -p priority\n"
             "     Is the new absolute priority of the jobs. The valid range is 0 to 100\n"
             "     inclusive, 0 the lowest priority and 100 the highest.\n\n"
             " joblist\n"
             "     Is a blank-delimited list of jobs of the form host.jobid.stepid. The host\n"
             "     defaults to the local machine, jobid is required, and a missing stepid\n"
             "     means all steps of the job.\n",
             MyName);
}

// A signed 32-bit number of decimal digits (after an optional sign); false when it is none.
bool readInt32(const char *text, bool sign_allowed, int &value) {
    const char *p = text;
    if (sign_allowed && (*p == '+' || *p == '-')) p++;
    if (!*p) return false;
    for (const char *q = p; *q; q++)
        if (!isdigit(static_cast<unsigned char>(*q))) return false;
    // strtoll() reports overflow through errno and does not clear it on success, so an old value
    // has to be reset first. The INT limits then refuse "2147483648", which fits in a long long.
    errno = 0;
    long long v = strtoll(text, nullptr, 10);
    if (errno != 0 || v > INT_MAX || v < INT_MIN) return false;
    value = static_cast<int>(v);
    return true;
}

// +n or -n: the adjustment.
int adjustment(const char *a) {
    // Happens for "+ 5", where the blank makes the sign a word of its own.
    if (a[1] == '\0') {
        dprintfx(0x83, 0, 13, 5,
                 "%1$s: 2512-244 Blank space is not allowed between + or - sign and priority adjustment "
                 "specification.\n",
                 MyName);
        usage(1);
    }
    int v = 0;
    if (!readInt32(a, true, v)) usage(1);
    return v;
}

}  // namespace

int main(int argc, char **argv) {
    JobActionFrame frame("zvprio", usage, help);
    g_frame = &frame;
    ZvPrioCommand *command = frame.begin<ZvPrioCommand>(argc, argv);
    frame.requireSetUp();
    if (command->verifyConfig() != 0) {
        frame.configurationMissing();
        frame.exit(1);
    }

    // In prio_type, -1 means no priority option yet, 0 an absolute value from -p and 1 an
    // adjustment.
    int prio_type = -1, value = 0;
    JobActionFrame::Options options;
    options.words = JobActionFrame::STEPS;
    options.remote_missing = "%1$s: 2512-284 The remote cluster must be provided for the remote command.\n";
    options.plus_is_option = true;
    // True means that the word was handled here; false leaves it to the frame. *cursor points at
    // the word after a, which for -p is the value.
    options.own = [&](char *a, char ***cursor) {
        // A plus sign, or a dash without a known option letter after it, means an adjustment, so
        // "-z" also comes here and fails as a number. The last test is needed because strchr()
        // finds the terminating null character too, and a lone dash would pass for a known letter.
        if (a[0] == '+' || !strchr("qpX?Hv", a[1]) || a[1] == '\0') {
            if (prio_type != -1) usage(1);
            value = adjustment(a);
            prio_type = 1;
            return true;
        }
        if (a[1] != 'p') return false;
        // One priority option is allowed, so "-5 -p 50" is refused. The null test has to precede
        // readInt32(), which reads its text without checking the pointer.
        if (prio_type != -1 || !**cursor) usage(1);
        // Digits only; the range is left to the central manager.
        if (!readInt32(**cursor, false, value)) usage(1);
        prio_type = 0;
        (*cursor)++;
        return true;
    };
    frame.readArguments(argv, options);
    if (!frame.jobsGiven() || prio_type == -1) usage(1);
    char **steplist = nullptr, **joblist = nullptr;
    frame.stepAndJobLists(&steplist, &joblist);

    ZvPrioParms *record = ZvPrioParms::allocate();
    if (setZvPrioParms(record, prio_type, value, steplist, joblist) != 0) usage(1);
    frame.request(record, {13, 3, "%1$s: Priority command has been sent to the central manager.\n"},
                  {13, 4, "%1$s: 2512-243 Priority command has not been sent to the central manager.\n"},
                  JobActionFrame::NOT_OWNER);
}
