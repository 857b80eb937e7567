// zvsummary: reports on job history files through the library's summary.
#include <getopt.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "api/HistorySummary.h"
#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "config/ZvConfig.h"
#include "fwork/ApiProcess.h"
#include "log/dprintf.h"
#include "util/zvversion.h"

namespace {

// Turns the command line into a SummarySelection and runs the history summary over one or more
// files. main sets g_frame before anything can call usage or help, and getopt then drives the
// switch that fills the selection. lookup maps -r and -d words to bits, while dateRange reads the
// two-part dates and moves getopt's own optind past the words it takes. Defaults are filled in
// after the last option, then each file is summarized with the same selection, and the display
// comes once at the end. The first file that fails ends the run with status 1.
CmdFrame *g_frame = nullptr;

// Returns when status is 0 and ends the process otherwise; the code after usage(1) in dateRange
// relies on that.
void usage(int status) {
    dprintfx(
        0x83, 0, 16, 8,
        "%1$s: Usage: zvsummary [-?] [-H] [-v] [-x] [-l] [-s <MM/DD/YYYY> to <MM/DD/YYYY>] [-e <MM/DD/YYYY> "
        "to <MM/DD/YYYY>] [-g <group>] [-G <unixgroup>] [-a <allocated>] [-r <report>] [-j <jobname>] [-d "
        "<section>] [-c <class>] [-u <user>] [<filelist>]\n",
        MyName);
    dprintfx(0x83, 0, 16, 10, "Date can be specified as MM/DD/YYYY or as MM/DD/YY.\n");
    if (status) g_frame->exit(status);
}

// Ends the process itself, unlike usage(0), which is why the 'H' case in main needs no break.
[[noreturn]] void help() {
    dprintfx(
        0x83, 0, 16, 8,
        "%1$s: Usage: zvsummary [-?] [-H] [-v] [-x] [-l] [-s <MM/DD/YYYY> to <MM/DD/YYYY>] [-e <MM/DD/YYYY> "
        "to <MM/DD/YYYY>] [-g <group>] [-G <unixgroup>] [-a <allocated>] [-r <report>] [-j <jobname>] [-d "
        "<section>] [-c <class>] [-u <user>] [<filelist>]\n",
        MyName);
    dprintfx(0x83, 0, 15, 6, "%1$s\n", "");
    dprintfx(0x83, 0, 16, 9,
             "Options:\n"
             "\n"
             " -?  Provides a short usage message.\n"
             "\n"
             " -H  Provides extended help information.\n"
             "\n"
             " -v  Outputs the name of the command, release number, service level,\n"
             "     service level date, and operating system used to build the command.\n"
             "\n"
             " -x  Provides extended information. This option is meaningful only when used\n"
             "     with the -l option. You must enable the recording of accounting data\n"
             "     in order to collect information with the -x flag. To do this, specify\n"
             "     ACCT = A_ON A_DETAIL in your Zelva_config file.\n"
             "\n"
             " -l  Specifies that the long form of output is displayed.\n"
             "\n"
             " -s  Specifies the range of start date (queue date) for accounting data to be\n"
             "     included in this report. The format for entering date is either\n"
             "     MM/DD/YYYY (where MM is month, DD is day, YYYY is year), or is a string\n"
             "     of digits representing the number of seconds since 1970. The default is\n"
             "     to report all the data in the report.\n"
             "\n"
             " -e  Specifies the range of end date (completion date) for accounting data\n"
             "     to be included in this report. The format for entering date is either\n"
             "     MM/DD/YYYY (where MM is month, DD is day, YYYY is year), or is a string\n"
             "     of digits representing the number of seconds since 1970. The default is\n"
             "     to report all the data in the report.\n"
             "\n"
             " -u user\n"
             "\n"
             "     Specifies the user ID for whom accounting data is reported.\n"
             "\n"
             " -c class\n"
             "\n"
             "     Specifies the class for which the accounting data is reported.\n"
             "\n"
             " -g group\n"
             "\n"
             "     Specifies the Zelvane group for which the accounting data is \n"
             "     reported.\n"
             "\n"
             " -G unixgroup\n"
             "\n"
             "     Specifies the UNIX group for which the accounting data is reported.\n"
             "\n"
             " -a allocated\n"
             "\n"
             "     Specifies the hostname that was allocated to run the job(s). You can\n"
             "     specify host in short or long form.\n"
             "\n"
             " -r report\n"
             "\n"
             "     Specifies the report type. You can choose one or more of the following:\n"
             "\n"
             "        resource       : Provides CPU usage for all submitted jobs, including\n"
             "                         those that did not run. This is the default.\n"
             "        avgthroughput  : Provides average queue time, run time, and CPU time\n"
             "                         for jobs that ran for at least some period of time.\n"
             "        maxthroughput  : Provides maximum queue time, run time, and CPU time\n"
             "                         for jobs that ran for at least some period of time.\n"
             "        minthroughput  : Provides minimum queue time, run time, and CPU time\n"
             "                         for jobs that ran for at least some period of time.\n"
             "        throughput     : Selects all throughput reports.\n"
             "        numeric        : Reports CPU times in seconds rather than hours,\n"
             "                         minutes and seconds.\n"
             "\n"
             " -d section\n"
             "\n"
             "     Specifies the category (data section) for which you want to generate a\n"
             "     report. You can specify one or more of the following : user, group,\n"
             "     unixgroup, class, account, day, week, month, jobid, jobname, allocated, all.\n"
             "\n"
             " -j host.jobid\n"
             "\n"
             "     Specifies the job for which accounting data is reported. host is the\n"
             "     name of the machine to which the job was submitted. The default is the\n"
             "     local machine. jobid is the job ID assigned to the job when it was\n"
             "     submitted using the zvsubmit command. The entire host.jobid string is\n"
             "     required.\n"
             "\n"
             " filelist\n"
             "\n"
             "     Is a blank-delimited list of files containing the accounting data. \n"
             "     If not specified, the default is the local history file on the machine \n"
             "     from which the command was issued. \n"
             "     The command zvacctmrg can be used to combine history files \n"
             "     on different schedd machines into a single history file.\n"
             "\n");
    dprintfx(0x83, 0, 16, 10, "Date can be specified as MM/DD/YYYY or as MM/DD/YY.\n");
    g_frame->exit(0);
}

// One word accepted by -r or -d and the bits it switches on. A word may stand for several bits,
// and main ORs the results together.
struct Keyword {
    const char *word;
    int bits;
};
// Single reports are powers of two and the others are sums: throughput is 4 + 8 + 16 = 28, and all
// is 28 + 2 + 1 = 31, so it includes numeric. A new report needs a free bit and a place in the sum
// for all.
const Keyword kReports[] = {{"all", 31},          {"resource", 2},       {"throughput", 28},
                            {"avgthroughput", 4}, {"minthroughput", 16}, {"maxthroughput", 8},
                            {"numeric", 1}};
// Eleven sections with the bits 1 to 1024, so all is 2047. The default of 15 in main is user,
// group, class and account, 1 + 2 + 4 + 8, and must follow if these bits change.
const Keyword kSections[] = {{"all", 2047},  {"user", 1},       {"group", 2},     {"class", 4},
                             {"account", 8}, {"unixgroup", 16}, {"day", 32},      {"week", 64},
                             {"month", 128}, {"jobid", 256},    {"jobname", 512}, {"allocated", 1024}};

// The whole word must match, in upper or lower case: "Resource" is found, "res" is not. Since the
// table values are positive, -1 cannot be mistaken for one.
int lookup(const Keyword *table, size_t n, const char *w) {
    for (size_t i = 0; i < n; i++)
        if (strcasecmp(table[i].word, w) == 0) return table[i].bits;
    return -1;
}

// A date as MM/DD/YYYY, MM/DD/YY or seconds since 1970, at the time of day given (HHMMSS); -1
// when it is not one. text receives the time string.
long long convertDate(const char *arg, const char *time_of_day, std::string &text) {
    // Gives the caller's error message something to print when the argument cannot be split up:
    // "abc" as a start date is reported as 000000000000.
    text = std::string("000000") + time_of_day;
    // Must come before the digit test, which an empty string would pass, since both lengths are 0.
    if (!*arg) return -1;
    // A plain number is taken as seconds since 1970 and returned as it is, with time_of_day
    // ignored.
    if (strspn(arg, "0123456789") == strlen(arg)) {
        text = arg;
        return atoll(arg);
    }
    int mm = 0, dd = 0, yy = 0;
    char tail = 0;
    // The extra %c catches trailing characters: "01/02/2024x" yields four items and "01/02" two,
    // and both are refused.
    if (sscanf(arg, "%d/%d/%d%c", &mm, &dd, &yy, &tail) != 3) return -1;
    // Two-digit years fall between 1970 and 2069: 69 becomes 2069 and 70 becomes 1970.
    if (yy < 100) yy += yy < 70 ? 2000 : 1900;
    // The month has to be checked here. mktime would roll month 13 into the next January with the
    // day unchanged, and the day comparison at the end would not notice.
    if (mm < 1 || mm > 12 || dd < 1 || dd > 31) return -1;
    struct tm t {};
    t.tm_year = yy - 1900;
    t.tm_mon = mm - 1;
    t.tm_mday = dd;
    // Splits HHMMSS by division: 235959 gives 23, then 2359 % 100 = 59, then 59.
    int hms = atoi(time_of_day);
    t.tm_hour = hms / 10000;
    t.tm_min = hms / 100 % 100;
    t.tm_sec = hms % 100;
    // Lets mktime work out whether daylight saving time applies on that date; a fixed 0 would move
    // summer dates by an hour where it does.
    t.tm_isdst = -1;
    char buf[32];
    snprintf(buf, sizeof buf, "%02d%02d%04d%s", mm, dd, yy, time_of_day);
    text = buf;
    time_t v = mktime(&t);
    // mktime normalizes t in place, so a day the month does not have shows up as a changed
    // tm_mday. 02/30/2024 becomes March 1, and 1 != 30 refuses it, with text already set to
    // 02302024000000 for the message.
    if (v == static_cast<time_t>(-1) || t.tm_mday != dd) return -1;
    return static_cast<long long>(v);
}

// Called straight after getopt returned -s or -e: optarg is the first date and optind the word
// after it. bounds points at two slots, start and end. Without a following "to" the end slot is
// left as it was.
void dateRange(int argc, char **argv, long long *bounds) {
    std::string text;
    if (strcmp(optarg, "all") == 0) {
        bounds[0] = 0;
    } else {
        long long v = convertDate(optarg, "000000", text);
        // Dates before 1970 convert to negative values and are refused here together with
        // unreadable ones.
        if (v < 0) {
            dprintfx(0x83, 0, 16, 80,
                     "%1$s: 2512-125 Unable to convert \"%2$s = %3$s\" to a valid date/time format.\n",
                     MyName, "date", text.c_str());
            usage(1);
        }
        bounds[0] = v;
    }
    // getopt knows of one argument per option, so "to" and the second date are taken by hand. For
    // "-s 01/01/2024 to 01/31/2024 file", optind moves on by two and getopt resumes at file.
    if (optind < argc && strcmp(argv[optind], "to") == 0) {
        optind++;
        if (optind >= argc || !*argv[optind]) {
            dprintfx(0x83, 0, 16, 5, "%1$s: 2512-312 Missing date for -s or -e flag\n", MyName);
            usage(1);
        }
        const char *second = argv[optind];
        if (strcmp(second, "all") == 0) {
            // Stored without the order check, which 0 would fail against a later start date.
            bounds[1] = 0;
        } else {
            // The end runs to the last second of its day and the start begins at midnight, so the
            // same date given twice covers that whole day and passes the order check.
            long long v = convertDate(second, "235959", text);
            if (v < 0) {
                dprintfx(0x83, 0, 16, 80,
                         "%1$s: 2512-125 Unable to convert \"%2$s = %3$s\" to a valid date/time format.\n",
                         MyName, "date", text.c_str());
                usage(1);
            }
            if (v < bounds[0]) {
                dprintfx(0x83, 0, 16, 6, "%1$s: 2512-313 The date range specified is not valid.\n", MyName);
                usage(1);
            }
            bounds[1] = v;
        }
        // Steps over the second date; otherwise it would be left among the file names.
        optind++;
    }
}

}  // namespace

int main(int argc, char **argv) {
    CmdFrameOptions o;
    o.null_printer = false;
    o.plain_lines = true;
    o.info_on_first_argument = false;
    o.usage_on_any_argument = true;
    CmdFrame frame("zvsummary", o);
    g_frame = &frame;
    frame.start(argc, argv, usage, help);

    SummarySelection sel;
    // Both masks start at 0 so that the code after the loop can tell whether -r or -d was given.
    sel.report_flags = 0;
    sel.section_flags = 0;
    int c;
    opterr = 1;
    // The string does not begin with a colon, so getopt reports a missing argument as '?', just
    // like an unknown option, and both reach the default case.
    while ((c = getopt(argc, argv, "H?vxlg:G:u:c:a:j:r:d:e:s:")) != -1) {
        switch (c) {
            case 'H':
                help();
            case 'v':
                zv_print_version(MyName);
                frame.exit(0);
            case 'x':
                sel.extended = true;
                break;
            case 'l':
                sel.long_form = true;
                break;
            case 'g':
                // A repeated -g, -G, -u, -c, -a or -j replaces the earlier value, whereas repeated
                // -r and -d options add up.
                sel.group = optarg;
                break;
            case 'G':
                sel.unix_group = optarg;
                break;
            case 'u':
                sel.user = optarg;
                break;
            case 'c':
                sel.job_class = optarg;
                break;
            case 'a': {
                sel.allocated = optarg;
                char domain[65] = "";
                // The size passed is one less than the buffer, which starts zeroed, so the name
                // stays terminated even if it fills the space. Linux reports an unset domain as
                // "(none)", which must not be appended to the host name.
                if (getdomainname(domain, sizeof domain - 1) == 0 && *domain && strcmp(domain, "(none)") != 0)
                    sel.allocated_full = std::string(optarg) + "." + domain;
                else
                    sel.allocated_full.clear();
                break;
            }
            case 'j':
                sel.job = optarg;
                break;
            case 'r': {
                int b = lookup(kReports, sizeof kReports / sizeof kReports[0], optarg);
                if (b < 0) {
                    dprintfx(
                        0x83, 0, 16, 4,
                        "%1$s: 2512-311 %2$s is not a valid option for the -r flag.\nValid options are: all, "
                        "resource, throughput, avgthroughput,\n minthroughput, maxthroughput, numeric.\n",
                        MyName, optarg);
                    frame.exit(1);
                }
                // "-r resource -r numeric" gives 2 | 1 = 3. One word is looked up per option, so a
                // comma-separated list is refused.
                sel.report_flags |= b;
                break;
            }
            case 'd': {
                int b = lookup(kSections, sizeof kSections / sizeof kSections[0], optarg);
                if (b < 0) {
                    dprintfx(
                        0x83, 0, 16, 7,
                        "%1$s: 2512-318 %2$s is not a valid option for the -d flag.\nValid options are: all, "
                        "user, group, class, account, unixgroup, day, week,\n month, jobid, jobname, "
                        "allocated.\n",
                        MyName, optarg);
                    frame.exit(1);
                }
                sel.section_flags |= b;
                break;
            }
            case 's':
                // dates holds four values: start and end for -s in the first two, start and end
                // for -e in the last two.
                dateRange(argc, argv, sel.dates);
                break;
            case 'e':
                dateRange(argc, argv, sel.dates + 2);
                break;
            default:
                usage(1);
        }
    }
    // 2 is the resource report, which the help text names as the default.
    if (!sel.report_flags) sel.report_flags = 2;
    if (!sel.section_flags) sel.section_flags = 15;

    // The local history file is named by the configuration.
    {
        // The braces end the life of kept right after create, before a report is produced.
        DefaultPrinterScope kept;
        ApiProcess::create(1);
    }

    // An empty first file name counts as none. The configuration is insisted on in this branch, so
    // named files can be summarized without that check.
    if (optind >= argc || !*argv[optind]) {
        frame.requireConfiguration();  // it names the history file
        if (HistorySummary::summarize("", sel) < 0) frame.exit(1);
    } else {
        for (int i = optind; i < argc; i++)
            if (HistorySummary::summarize(argv[i], sel) < 0) frame.exit(1);
    }
    // Called after the last file rather than per file, so the report covers them together. With -l
    // it is skipped.
    if (!sel.long_form) HistorySummary::display();
    frame.exit(0);
}
