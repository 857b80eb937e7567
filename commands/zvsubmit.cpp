// zvsubmit: submits one job command file (or standard input) through the library's submit call.
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/JobManagement.h"
#include "api/zvapi.h"
#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "common/JobPrinter.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "model/job/Job.h"
#include "stream/ZvError.h"
#include "util/zvversion.h"

namespace {

// Turns a command line into one submit call and reports what came of it. main publishes its frame
// through g_frame so that usage and listOption can end the process, then reads the words into
// Flags, a file name and a cluster list. Standard input is first copied to a temporary file, so
// the library is handed a file name in that case too. The cluster list travels in the environment
// variable ZV_CLUSTER_LIST, which must be set before zv_submit_xtnd runs. What is left in result
// becomes the exit status.
CmdFrame *g_frame = nullptr;

// With status 0 it returns, and the caller must exit itself. A nonzero status ends the process
// through g_frame, so code after usage(1) counts on not being reached.
void usage(int status) {
    dprintfx(0x83, 0, 2, 1,
             "%1$s: Usage: zvsubmit [-H] [-?] [-v] [-q] [-X {cluster_list | any}] [<cmdfile> | -]\n", MyName);
    if (status) g_frame->exit(status);
}

void help() {
    dprintfx(0x83, 0, 2, 138,
             "%1$s: Usage: zvsubmit [-H] [-?] [-v] [-q] [-X {cluster_list | any}] [<cmdfile> | -]\n\n"
             "Options:\n\n"
             " -H  Provides extended help information.\n\n"
             " -?  Provides a short usage message.\n\n"
             " -v  Outputs the name of the command, release number, service level,\n"
             "     service level date, and operating system used to build the command.\n\n"
             " -q  Specifies quiet mode: print no messages other than error messages.\n\n"
             " -X {cluster_list | any}\n"
             "     Is a blank-delimited list of cluster names or the reserved word any.\n"
             "     A single cluster name submits the job to that cluster. Several names\n"
             "     submit it to one of them, chosen by the installation exit CLUSTER_METRIC;\n"
             "     any submits it to any cluster defined by that exit.\n\n"
             " cmdfile\n"
             "     Is the name of the job command file containing Zelvane commands.\n\n"
             " -   Specifies that the commands of the job command file are read from\n"
             "     standard input. End the input with Control-D (end of file).\n\n"
             "zvsubmit submits a job to Zelvane to be dispatched based upon the job\n"
             "requirements in the job command file.\n\n"
             "Both Zelvane jobs and NQS jobs can be submitted. An NQS job command file\n"
             "holds the shell script to be submitted to the NQS node.\n",
             MyName);
}

// Looks at two characters at most: "-" matches, and so does a word that goes on after a blank or
// newline, such as "- x", while "-q" does not.
bool isStdinWord(const char *a) { return a[0] == '-' && (a[1] == '\0' || a[1] == ' ' || a[1] == '\n'); }

struct Flags {
    bool stdin_flag = false, quiet = false, print = false, remote = false;
};

// An option met inside the -X list; true when it was one.
void listOption(const char *a, Flags &f) {
    // Tested before the switch, where a lone "-" has the terminator as a[1] and would end in
    // usage(1).
    if (isStdinWord(a)) {
        f.stdin_flag = true;
        return;
    }
    switch (a[1]) {
        case 'P':
            f.print = true;
            return;
        case 'q':
            f.quiet = true;
            return;
        case 'H':
            help();
            g_frame->exit(0);
        case '?':
            usage(0);
            g_frame->exit(0);
        default:
            // A second -X lands here too, so a command line can hold one list.
            usage(1);
    }
}

}  // namespace

int main(int argc, char **argv) {
    CmdFrameOptions o;
    o.null_printer = false;
    o.severe_printer = true;
    o.severe_is_default = true;
    o.ascii_check = false;
    o.info_on_first_argument = false;
    CmdFrame frame("zvsubmit", o);
    // Must be set before frame.start, which is handed usage, and usage reaches the frame through
    // this pointer.
    g_frame = &frame;
    frame.start(argc, argv, usage, help);

    // -v has a pass of its own, so it wins over the argument count check and over bad options
    // elsewhere in the line. The word after -p is stepped over and cannot be taken for -v.
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-p") == 0) {
            i++;
            continue;
        }
        if (strncmp(argv[i], "-v", 2) == 0) {
            Printer::setDefPrinter(frame.outPrinter());
            zv_print_version(MyName);
            frame.exit(0);
        }
    }
    // One to nine words are accepted, and the names in an -X list count towards the nine.
    if (argc - 1 > 9 || argc - 1 == 0) usage(1);
    // Wipes a value inherited from the caller's environment, so that without -X no cluster list
    // reaches the library.
    setenv("ZV_CLUSTER_LIST", "", 1);

    Flags f;
    const char *file = nullptr;
    std::string cluster_value;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a[0] != '-') {
            // With several plain words the last one stands: "a b" submits b.
            file = a;
            continue;
        }
        if (isStdinWord(a)) {
            f.stdin_flag = true;
            continue;
        }
        switch (a[1]) {
            case 'q':
                f.quiet = true;
                continue;
            case 'P':
                f.print = true;
                continue;
            case '?':
                usage(0);
                frame.exit(0);
            case 'H':
                help();
                frame.exit(0);
            case 'X':
                // This case alone leaves the switch for the list code below; the others go on to
                // the next word or end the process.
                break;
            default:
                usage(1);
        }
        // The -X list: names up to the last argument, which is the job command file.
        f.remote = true;
        cluster_value = "ZV_CLUSTER_LIST=";
        int c = i + 1;
        if (c >= argc) break;
        if (argv[c][0] == '-') {
            file = argv[c];
            break;
        }
        bool cand_is_option = false;
        int counted = 0;
        // For "-X c1 c2 job.cmd" the loop adds "c1 ", then "c2 ", then finds no word after job.cmd
        // and takes that as the file.
        for (;;) {
            int next = c + 1;
            if (next >= argc || argv[next][0] == '\0') {
                // With a single word after -X nothing was counted and file becomes null, which
                // ends in usage(1) below unless standard input was asked for.
                file = counted == 0 ? nullptr : argv[c];
                break;
            }
            // A word is added once another is known to follow it, which keeps the last word out of
            // the list. cand_is_option keeps options out as well.
            if (!cand_is_option) cluster_value += std::string(argv[c]) + " ";
            c = next;
            cand_is_option = argv[c][0] == '-';
            if (cand_is_option) listOption(argv[c], f);
            counted++;
        }
        break;
    }

    char *tmp_name = nullptr;
    if (!file && !f.stdin_flag) usage(1);
    // Without a configuration no job queue daemon can be found: the file is named, with why.
    frame.requireConfiguration();
    // Done after the options are read, so "-" wins over a file name given beside it. A non-null
    // tmp_name also marks the file for removal at the end.
    if (f.stdin_flag) {
        tmp_name = write_stdin();
        if (!tmp_name) frame.exit(-1);
        if (!f.quiet)
            dprintfx(0x83, 0, 2, 2, "%1$s: Stdin job command file written to \"%2$s\".\n", MyName, tmp_name);
        file = tmp_name;
    }

    int result = -1;
    JobManagement *jm = nullptr;
    Job *job = nullptr;
    ZvError *error = nullptr;
    // The string starts with the prefix in both cases, so skipping the prefix length below stays
    // inside it.
    std::string env_value = cluster_value.empty() ? std::string("ZV_CLUSTER_LIST=") : cluster_value;
    bool refused = false;
    if (f.remote) {
        const char *v = env_value.c_str() + strlen("ZV_CLUSTER_LIST=");
        if (setenv("ZV_CLUSTER_LIST", v, 1) != 0) {
            Printer::setDefPrinter(frame.severePrinter());
            dprintfx(0x83, 0, 2, 178, "%1$s: 2512-372 Error processing the -X flag.\n", MyName);
            // result stays -1, so the submit is skipped and the "not submitted" message follows.
            refused = true;
        }
    }
    if (!refused) result = zv_submit_xtnd(file, &jm, &job, nullptr, nullptr, 10, nullptr, &error, 1);

    Printer::setDefPrinter(frame.severePrinter());
    // Tested apart from result, so a submit that worked can still print messages. -q drops the
    // first explain call but not the second.
    if (error) {
        if (!f.quiet) {
            Printer::setDefPrinter(frame.outPrinter());
            error->explain(0, D_ALWAYS | D_NOHEADER);
        }
        Printer::setDefPrinter(frame.severePrinter());
        error->explain(1, D_ALWAYS | D_NOHEADER);
        delete error;
    }
    // -2: a daemon took the job and its last answer was lost; the library's explanation says the
    // job may be queued, and "not submitted" could be untrue.
    if (result == 0 && jm && jm->remote()) {
        // The job goes on to the other cluster: each leg answers, the other cluster's last.
        int final_rc = jm->remoteAnswers([&](const std::string &text) {
            Printer::setDefPrinter(frame.outPrinter());
            // The text goes through "%s" so that a percent sign in it is not read as a format.
            dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s", text.c_str());
        });
        Printer::setDefPrinter(frame.severePrinter());
        if (final_rc == JobManagement::UNKNOWN_OUTCOME) {
            dprintfx(
                D_ALWAYS | D_NOHEADER, 0,
                "%s: The outcome of job %s.%d is unknown: the other cluster gave no final answer in time.\n",
                MyName, job ? job->schedd_host.c_str() : "", job ? job->job_no : 0);
            result = JobManagement::UNKNOWN_OUTCOME;
        } else if (final_rc != 0) {
            dprintfx(0x83, 0, 2, 19, "%1$s: 2512-051 This job has not been submitted to Zelvane.\n", MyName);
            // Whatever nonzero code the other cluster gave, the exit status is 1.
            result = 1;
        }
    } else if (result != 0 && result != -2) {
        dprintfx(0x83, 0, 2, 19, "%1$s: 2512-051 This job has not been submitted to Zelvane.\n", MyName);
    } else {
        // job can still be null here, so both outputs test it first.
        if (f.print && job) print_job(job);
        if (!f.quiet && job) {
            Printer::setDefPrinter(frame.outPrinter());
            if (job->stepCount() < 2)
                dprintfx(0x83, 0, 2, 4, "%1$s: The job \"%2$s.%3$d\" has been submitted.\n", MyName,
                         job->schedd_host.c_str(), job->job_no);
            else
                dprintfx(0x83, 0, 2, 3,
                         "%1$s: The job \"%2$s.%3$d\" with %4$d job steps has been submitted.\n", MyName,
                         job->schedd_host.c_str(), job->job_no, job->stepCount());
        }
    }
    if (jm) {
        jm->destroy();
        delete jm;
    }
    // Removes the copy made from standard input; a file the user named leaves tmp_name null and is
    // left alone.
    if (tmp_name) rm_temp_file(tmp_name);
    frame.exit(result);
}
