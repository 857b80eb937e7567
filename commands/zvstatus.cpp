// zvstatus: the machines of the cluster as the central manager sees them.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/ApiReport.h"
#include "api/ApiRoute.h"
#include "api/ZvQueryClusters.h"
#include "api/ZvQueryMachines.h"
#include "api/zvapi.h"
#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "common/UserFormat.h"
#include "common/ZvstatusRecords.h"
#include "config/MClusterPeers.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "config/ZvMachineConfig.h"
#include "fwork/ApiProcess.h"
#include "log/dprintf.h"
#include "model/core/spec_numbers.h"
#include "model/machine/ZvMachine.h"
#include "util/zvfile.h"
#include "util/zvversion.h"

namespace {

// Lets the free functions below end the command through the frame that lives in main(). main()
// sets it before it hands usage() and extended_usage() to start(), since both use it without a
// null test.
CmdFrame *g_frame = nullptr;

// Ends the command with the given status: 0 when the text was asked for with -?, 1 after a wrong
// command line. Callers rely on not getting control back.
void usage(int status) {
    dprintfx(0x83, 0, 15, 104,
             "%1$s: Usage: zvstatus [-?] [-H] [-v] [-R] [-F] [-l] [-C] [-X {cluster_list | all}] [-f "
             "category_list] "
             "[-r category_list] [-h hostlist | hostlist]\n",
             MyName);
    g_frame->exit(status);
}

[[noreturn]] void extended_usage() {
    // These lines become part of a format string, so each percent sign that is to be printed is
    // doubled: "%%sca" comes out as "%sca". A single one would be taken as a conversion.
    static const char *const lines[] = {
        "",
        "Options:",
        "",
        "-?  Provides a short usage message.",
        "",
        "-H  Provides extended help information.",
        "",
        "-v  Outputs the name of the command, release number, service level,",
        "service level date, and operating system used to build the command.",
        "",
        "-R  Displays status of consumable resources associated with",
        "selected machines.",
        "",
        "-F  Displays status of floating consumable resources associated with",
        "the Zelvane cluster.",
        "",
        "-l  Specifies that a long listing be generated for each machine for",
        "which status is requested.",
        "",
        "-a  Displays status of the the actual physical adapters on each machine.",
        "",
        "-C  Displays cluster information defined in the administration file.",
        "",
        "-X  List of clusters (or all) where zvstatus is to be executed.",
        "",
        "-f category_list",
        "",
        "Specifies that a short listing consisting of fields specified in",
        "category list be generated for each machine for which status is",
        "requested. Each category that you specify must be preceded by",
        "a percent sign. This flag allows you to create a customized",
        "version of the standard zvstatus listing. The category list is a",
        "blank delimited list and can be any combinations and permutations",
        "of the following categories:",
        "",
        "%%n     Machine Name",
        "%%sca   Schedd Availability",
        "%%sta   Startd Availability",
        "%%scs   State of the schedd daemon",
        "%%sts   State of the startd daemon",
        "%%inq   Number of jobs in the queue that are",
        "scheduled from this machine",
        "%%act   Number of jobs that the schedd has dispatched",
        "%%r     Number of jobs running on this machine",
        "%%l     Berkeley one-minute load average",
        "%%i     Number of seconds since keyboard or mouse",
        "activity was detected",
        "%%o     OpSys. Operating System",
        "%%a     Arch. Hardware Architecture",
        "%%v     Free virtual memory. Available swap space",
        "%%d     Available disk space in Zelvane execute directory",
        "%%m     Physical memory",
        "%%mt    Maximum number of Zelvane tasks allowed",
        "%%cpu   Number of CPUs on this machine",
        "%%cm    CustomMetric",
        "",
        "%%X     ClusterName",
        "",
        "-r category_list",
        "",
        "Specifies that a short raw listing consisting of fields",
        "specified in category list be generated for each machine for which",
        "status is requested. The supported categories of -r option are the",
        "same as those associated with the -f option.",
        "",
        "hostlist",
        "",
        "Is a blank-delimited list of machine names.",
        "",
        "NOTE: -C is mutually exclusive from -l, -f, -r, -F, -R, -a options.",
        "",
        "NOTE: -l, -f, -r, -F, -R options are mutually exclusive."};
    std::string text =
        "%1$s: Usage: zvstatus [-?] [-H] [-v] [-R] [-F] [-l] [-a] [-C] [-X {cluster_list | all}] [-f "
        "category_list] "
        "[-r category_list] [-h hostlist | hostlist]\n";
    // A line with text is indented by 16 blanks; an empty entry becomes a bare line break, without
    // trailing blanks.
    for (const char *l : lines) text += *l ? std::string(16, ' ') + l + "\n" : std::string("\n");
    text += "\n";
    dprintfx(0x83, 0, 15, 105, text.c_str(), MyName);
    g_frame->exit(0);
}

// One machine the cluster's machine_list names. It starts with present = 0, and main() sets that
// to 1 when a status record with the same name arrives; what is left at 0 may be reported as
// absent.
struct SummaryEntry {
    std::string name;
    int submit_only = 0, present = 0;
};
// Totals for one "arch/opsys" pair, added up in main() while the records are read and printed by
// DisplaySummary().
struct ArchEntry {
    std::string name;
    int machines = 0, jobs = 0, running = 0;
};

// The first central manager of the list, and the one that is serving. DisplaySummary() compares
// the two names, and when they differ it says that an alternate has taken over.
std::string g_central_manager, g_active_cm;
// Set anew in each pass that gets a cluster record: 1 when the negotiator interval in it is zero
// or negative.
int g_interval_disabled = 0;

// The pass asks another cluster: its scheduler is not compared with this configuration's.
bool g_remote_pass = false;

// A daemon that this cluster's configuration does not run on the machine is "None", not "Down":
// nothing is missing there.
// Another cluster's manager says it in the machine's record.
void markNotConfigured(ZvMachine *m, std::string &schedd_state, std::string &startd_state) {
    // Only "Down" can turn into "None", so a record where neither state is "Down" needs no look at
    // the configuration.
    if (schedd_state != "Down" && startd_state != "Down") return;
    bool schedd = m->schedd_runs_here(), startd = m->startd_runs_here();
    if (!g_remote_pass) {
        ZvMachineConfig *mc = ZvConfig::machine(m->name().c_str());
        // The local configuration does not know this machine, so nothing shows that a daemon is
        // left out on purpose, and "Down" stays.
        if (!mc) return;
        schedd = mc->schedd_runs_here;
        startd = mc->startd_runs_here;
    }
    // Each daemon is judged alone. With both states "Down" and only the startd configured to run,
    // the schedd becomes "None" and the startd remains "Down".
    if (!schedd && schedd_state == "Down") schedd_state = "None";
    if (!startd && startd_state == "Down") startd_state = "None";
}

// Prints the closing part of the listing: totals, central manager and scheduler, then the
// submit-only, absent and unlisted machines. It only reads what main() collected, so all records
// of the pass must have been counted before the call.
void DisplaySummary(std::vector<SummaryEntry> &summary, std::vector<ArchEntry> &arch,
                    std::vector<std::string> &not_on_list, const std::string &cluster_name,
                    ZvCluster *cluster) {
    int tm = 0, tj = 0, tr = 0;
    for (const ArchEntry &a : arch) {
        // main() puts "Unknown Arch" into the list before any record is read. The line is left out
        // unless some machine really fell into it.
        if (a.name == "Unknown Arch" && a.machines == 0) continue;
        dprintfx(0x83, 0, 15, 75, "%1$-22.22s  %2$5d machines  %3$5d  jobs  %4$5d  running\n", a.name.c_str(),
                 a.machines, a.jobs, a.running);
        tm += a.machines;
        tj += a.jobs;
        tr += a.running;
    }
    dprintfx(0x83, 0, 15, 76, "Total Machines          %1$5d machines  %2$5d  jobs  %3$5d  running\n", tm, tj,
             tr);
    NewLine();
    if (g_active_cm != g_central_manager) {
        dprintfx(0x83, 0, 33, 104, "The Central Manager is defined on %1$s, but is unusable\n",
                 g_central_manager.c_str());
        dprintfx(0x83, 0, 33, 105, "Alternate Central Manager is serving from %s\n", g_active_cm.c_str());
        NewLine();
    } else {
        dprintfx(0x83, 0, 15, 77, "The Central Manager is defined on %1$s\n\n", g_active_cm.c_str());
        char *name = nullptr;
        // The scheduler name comes back as allocated text that is freed at the end of this block.
        // When it cannot be read, the scheduler lines are left out.
        if (cluster && zv_get_data(cluster, ZV_DATA_CLUSTER_SCHEDULER_TYPE, &name) == 0 && name) {
            // The answer names the scheduler the negotiator runs; a switch in the configuration
            // that it has not applied yet is told on the next line.
            ZvCluster *mine = ZvConfig::this_cluster;
            // For another cluster, or without a local one, configured points at name itself. The
            // comparison then matches and only the plain message appears. As the two can share
            // memory, name must not be freed before the messages are out.
            const char *configured = mine && !g_remote_pass ? enum_to_string(mine->schedulerType()) : name;
            if (strcmp(configured, name) == 0) {
                dprintfx(0x83, 0, 15, 126, "The %1$s scheduler is in use\n\n", name);
            } else {
                dprintfx(D_ALWAYS | D_NOHEADER, 0, "The %s scheduler is in use\n", name);
                dprintfx(D_ALWAYS | D_NOHEADER, 0,
                         "The configuration names the %s scheduler; it is used once the negotiator "
                         "restarts\n\n",
                         configured);
            }
            free(name);
        }
    }
    if (g_interval_disabled) dprintfx(0x83, 0, 15, 6, "%1$s\n", "Negotiator interval has been disabled.");
    if (!cluster_name.empty()) {
        dprintfx(0x83, 0, 15, 150, "Cluster name is %1$s\n", cluster_name.c_str());
        NewLine();
    }
    std::vector<std::string> submit_only, absent;
    for (const SummaryEntry &e : summary) {
        // A submit-only machine is listed as such even if it sent no record, and is never called
        // absent as well. The active central manager is not called absent either, though it may
        // have no machine record.
        if (e.submit_only)
            submit_only.push_back(e.name);
        else if (!e.present && e.name != g_active_cm)
            absent.push_back(e.name);
    }
    if (!submit_only.empty()) {
        if (submit_only.size() == 1)
            dprintfx(0x83, 0, 15, 78, "The following machine is marked SUBMIT_ONLY\n");
        else
            dprintfx(0x83, 0, 15, 79, "The following machines are marked SUBMIT_ONLY\n");
        for (const std::string &n : submit_only) dprintfx(0x83, 0, 15, 6, "%1$s\n", n.c_str());
        NewLine();
    }
    if (!absent.empty()) {
        if (absent.size() == 1)
            dprintfx(0x83, 0, 15, 80, "The following machine is absent\n");
        else
            dprintfx(0x83, 0, 15, 81, "The following %1$d machines are marked absent\n",
                     static_cast<int>(absent.size()));
        for (const std::string &n : absent) dprintfx(0x83, 0, 15, 6, "%1$s\n", n.c_str());
        NewLine();
    } else {
        dprintfx(0x83, 0, 15, 2, "All machines on the machine_list are present.\n");
    }
    // These machines sent a record, but no summary entry had their name.
    if (!not_on_list.empty()) {
        NewLine();
        if (not_on_list.size() == 1)
            dprintfx(0x83, 0, 15, 83, "The following machine is present, but not on the machine_list.\n");
        else
            dprintfx(0x83, 0, 15, 84,
                     "The following %1$d machines are present, but not on the machine_list.\n",
                     static_cast<int>(not_on_list.size()));
        for (const std::string &n : not_on_list) dprintfx(0x83, 0, 15, 6, "%1$s\n", n.c_str());
    }
}

// The multi-cluster definitions the job queue daemons hold. Their answer is not read yet: every
// daemon asked is reported as unable to give it.
// One text of a multi-cluster record, printed through its message when the record has it.
void mclusterText(void *rec, int spec, int set, int num, const char *fmt) {
    // Prints nothing when the field cannot be read, and an empty value when it is read as null.
    // The text is freed here, so fmt must consist of one string conversion and its label.
    char *v = nullptr;
    if (zv_get_data(rec, spec, &v) != 0) return;
    dprintfx(0x83, 0, set, num, fmt, v ? v : "");
    free(v);
}

void printMClusterRecord(void *rec) {
    char *name = nullptr;
    if (zv_get_data(rec, ZV_DATA_MC_NAME, &name) == 0 && name)
        dprintfx(0x83, 0, 15, 138, "%1$s: type = cluster\n", name);
    free(name);
    // v is shared by the three numeric fields below. Each is printed only if its own read returned
    // 0, so a value left from the field before never shows up under the wrong label.
    int v = 0;
    if (zv_get_data(rec, ZV_DATA_MC_LOCAL, &v) == 0)
        dprintfx(0x83, 0, 15, 148, "\tLocal = %1$s\n", v ? "True" : "False");
    if (zv_get_data(rec, ZV_DATA_MC_INBOUND_PORT, &v) == 0)
        dprintfx(0x83, 0, 15, 139, "\tinbound_schedd_port = %1$d\n", v);
    if (zv_get_data(rec, ZV_DATA_MC_SECURE_PORT, &v) == 0)
        dprintfx(0x83, 0, 15, 156, "\tsecure_schedd_port = %1$d\n", v);
    mclusterText(rec, ZV_DATA_MC_SECURITY, 15, 157, "\tmulticluster_security = %1$s\n");
    mclusterText(rec, ZV_DATA_MC_SSL_CIPHERS, 15, 158, "\tssl_cipher_list = %1$s\n");
    mclusterText(rec, ZV_DATA_MC_INBOUND_HOSTS, 15, 140, "\tinbound_hosts = %1$s\n");
    mclusterText(rec, ZV_DATA_MC_OUTBOUND_HOSTS, 15, 141, "\toutbound_hosts = %1$s\n");
    mclusterText(rec, ZV_DATA_MC_INCLUDE_USERS, 15, 142, "\tinclude_users = %1$s\n");
    mclusterText(rec, ZV_DATA_MC_EXCLUDE_USERS, 15, 143, "\texclude_users = %1$s\n");
    mclusterText(rec, ZV_DATA_MC_INCLUDE_GROUPS, 15, 144, "\tinclude_groups = %1$s\n");
    mclusterText(rec, ZV_DATA_MC_EXCLUDE_GROUPS, 15, 145, "\texclude_groups = %1$s\n");
    mclusterText(rec, ZV_DATA_MC_INCLUDE_CLASSES, 15, 146, "\tinclude_classes = %1$s\n");
    mclusterText(rec, ZV_DATA_MC_EXCLUDE_CLASSES, 15, 147, "\texclude_classes = %1$s\n");
    dprintfx(3, 0, "\n");
}

// Serves -C: asks schedds for their multicluster records and prints them. Hosts named by the user
// are all asked; without them a list of candidates is built and asked in turn until one answers.
void ProcessClusterInfo(char **hosts) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    ZvMCluster *mc = cluster && cluster->multicluster_enabled ? cluster->getMCluster() : nullptr;
    if (!mc) {
        dprintfx(0x83, 0, 15, 137, "%1$s: No multicluster environment found.\n", MyName);
        return;
    }
    // The name is copied before rel_ref() gives back the reference that getMCluster() handed out;
    // mc is not touched after that.
    std::string local = mc->name.c_str();
    mc->rel_ref(nullptr);
    const char *env = getenv("ZV_CLUSTER_LIST");
    // An unset or empty ZV_CLUSTER_LIST means the local cluster. Any other name makes this a
    // remote request, which changes both the choice of schedds and the check of the answer.
    std::string requested = env && *env ? env : local;
    bool remote = requested != local;
    void *q = zv_query(8);
    if (!q) InternalErrors();
    std::vector<std::string> asked;
    // True when the candidates were chosen here. They stand in for one another, so one answer is
    // enough, whereas hosts given by the user are each asked.
    bool until_answered = !hosts;
    if (hosts) {
        for (char **h = hosts; *h; h++) asked.push_back(*h);
    } else {
        SimpleVector<string> machines;
        // Another cluster is reached through its inbound schedds, the own one through the outbound
        // list. If that local list cannot be had, this host is asked instead, provided the
        // configuration has an entry for it.
        int rc = remote ? getRemoteInboundScheddList(*cluster, requested.c_str(), machines)
                        : getLocalOutboundScheddList(*cluster, requested.c_str(), machines);
        for (int i = 0; i < machines.size(); i++) asked.push_back(machines[i].c_str());
        if (!remote && rc != 0 && ZvConfig::localMachine()) asked.push_back(ApiRoute::localHost());
    }
    // Without a schedd to ask, the query is released here, since the release at the end of the
    // function is not reached.
    if (asked.empty()) {
        dprintfx(0x83, 0, 15, 152, "%1$s: No Schedd host found for cluster \"%2$s\"\n\n", MyName,
                 requested.c_str());
        zv_deallocate(q);
        return;
    }
    for (const std::string &h : asked) {
        dprintfx(0x83, 0, 15, 151, "%1$s: Sending request to Schedd \"%2$s\" in cluster \"%3$s\"\n\n", MyName,
                 h.c_str(), requested.c_str());
        // Clears what the query still holds before the next request. The failure branch below goes
        // on to the next host without passing the zv_free_objs() at the end of the loop.
        zv_free_objs(q);
        if (zv_set_request(q, 1, nullptr, 0) != 0) InternalErrors();
        int count = 0, err = 0;
        // zv_get_objs() takes a writable char pointer, so it gets a private copy and the list
        // entry h stays constant.
        std::string host = h;
        void *rec = zv_get_objs(q, 1, &host[0], &count, &err);
        // A negative error other than -6 means this schedd gave no usable answer, and the next one
        // is tried. With -6, or an error that is not negative, a missing record means that no
        // multicluster environment was found, which counts as an answer.
        if (!rec && err < 0 && err != -6) {
            dprintfx(
                0x83, 0, 15, 135,
                "%1$s: 2512-302 Unable to retrieve multicluster information from Schedd \"%2$s\" in cluster "
                "\"%3$s\".\n",
                MyName, h.c_str(), requested.c_str());
            zv_error(nullptr, 1);
            continue;
        }
        if (!rec) {
            dprintfx(0x83, 0, 15, 137, "%1$s: No multicluster environment found.\n", MyName);
            zv_error(nullptr, 1);
        } else {
            char *first_name = nullptr;
            int first_local = 0;
            zv_get_data(rec, ZV_DATA_MC_NAME, &first_name);
            zv_get_data(rec, ZV_DATA_MC_LOCAL, &first_local);
            // When the first record is the schedd's own cluster, its name shows whom we reached.
            // If "east" was requested and that local record says "west", the mismatch is reported
            // and none of the records are printed.
            if (remote && first_local && first_name && requested != first_name) {
                dprintfx(
                    0x83, 0, 15, 155,
                    "%1$s: The requested schedd \"%2$s\" is in cluster \"%3$s\" not in cluster \"%4$s\".\n\n",
                    MyName, h.c_str(), first_name, requested.c_str());
            } else {
                // The first record is already in hand, so it is printed before zv_next_obj()
                // fetches another. printMClusterRecord() reads the name again for itself;
                // first_name is a separate text, freed below.
                for (; rec; rec = zv_next_obj(q)) printMClusterRecord(rec);
            }
            free(first_name);
        }
        zv_free_objs(q);
        // A schedd that failed has already left through continue, so only an answer, even "no
        // environment" or a wrong cluster, ends the search.
        if (until_answered) break;
    }
    zv_deallocate(q);
}

// Reports options that cannot go together and ends the command through usage(1). Both texts share
// one message number and differ only in whether -a is named.
void exclusive(bool with_a) {
    if (with_a)
        dprintfx(
            0x83, 0, 15, 107,
            "%1$s: 2512-298 The -l, -a, -r, -f, -R, -F options of this command are mutually exclusive.\n",
            MyName);
    else
        dprintfx(0x83, 0, 15, 107,
                 "%1$s: 2512-298 The -l, -r, -f, -R, -F options of this command are mutually exclusive.\n",
                 MyName);
    usage(1);
}

}  // namespace

int main(int argc, char **argv) {
    CmdFrameOptions o;
    o.severe_printer = true;
    CmdFrame frame("zvstatus", o);
    g_frame = &frame;
    frame.start(argc, argv, usage, extended_usage);
    // The query object is built while the severe printer is the default one, and the normal output
    // printer is put in place right after. Creating it outside these two calls would run its
    // constructor under another printer.
    Printer::setDefPrinter(frame.severePrinter());
    ZvQueryMachines *machines = new ZvQueryMachines;
    Printer::setDefPrinter(frame.outPrinter());
    ApiProcess *proc = frame.apiProcess();
    if (!proc->configured()) frame.exit(1);

    bool l = false, a = false, f = false, r = false, R = false, F = false, C = false, X = false, h = false,
         M = false, not_named = false;
    // Selects the output: 0 standard list, 1 long (-l), 2 formatted (-f), 3 raw (-r), 4 adapters
    // (-a), 5 resources (-R), 6 for -M, 7 floating resources (-F). The query loop and the switch
    // after it go by this number.
    int view = 0;
    char **hosts = nullptr;
    SimpleVector<string> cluster_list;
    int format_codes[32] = {};
    int format_count = 0;
    char **cursor = argv + 1;
    while (*cursor) {
        char *w = *cursor;
        // A bare word starts a host list, which GetHosts() reads while moving the cursor. A second
        // list is refused: in "-h m1 -l m2" the hosts are already set when m2 is reached.
        if (w[0] != '-') {
            if (hosts) usage(1);
            hosts = GetHosts(&cursor);
            continue;
        }
        cursor++;
        // Only the letter after the dash counts, so "-long" acts as "-l". A lone "-" has the
        // closing zero here and falls to the usage text.
        switch (w[1]) {
            case 'l':
                if (f || r || R || F) exclusive(true);
                l = true;
                view = 1;
                break;
            case 'a':
                if (l || f || r || R || F) exclusive(true);
                a = true;
                view = 4;
                break;
            case 'f':
            case 'r': {
                bool is_f = w[1] == 'f';
                if (is_f ? (l || a || r || R || F) : (l || f || R || F)) exclusive(is_f);
                (is_f ? f : r) = true;
                view = is_f ? 2 : 3;
                int n = 0;
                int rc = GetUserFormatList(zvstatusFormatTable(), &cursor, format_codes, 32, &n);
                // Holds the count to the 32 places of format_codes, since the display functions
                // get this count with the array: n = 40 gives 32.
                format_count = n > 32 ? 32 : n;
                if (rc != 0) usage(1);
                // A list that was read without error but yields no category gets its own message
                // before the usage text.
                if (n == 0) {
                    dprintfx(0x83, 0, 15, 88,
                             "%1$s: 2512-296 An invalid category associated with -f or -r option has been "
                             "specified.\n",
                             MyName);
                    usage(1);
                }
                break;
            }
            case 'R':
                if (l || a || r || f || F) exclusive(true);
                R = true;
                view = 5;
                break;
            case 'M':
                if (l || a || r || f || F) exclusive(true);
                M = true;
                view = 6;
                break;
            case 'F':
                if (l || a || r || f || R) exclusive(true);
                F = true;
                view = 7;
                break;
            // Only noted here. Its conflicts with the other options are tested in the cluster
            // loop, so it does not matter whether -C comes before or after them.
            case 'C':
                C = true;
                break;
            case 'X':
                X = true;
                GetClusters(&cursor, ZvConfig::this_cluster, cluster_list);
                break;
            case 'h':
                h = true;
                // -h replaces a host list given earlier: "m1 -h m2" asks for m2 alone.
                free_list(hosts);
                hosts = GetHosts(&cursor);
                // Decided: a bare word after a finished -h list ends the command with the usage.
                if (*cursor && (*cursor)[0] != '-') usage(1);
                break;
            case 'D':
                if (strcmp(w, "-DEBUG") == 0) Cmd_Debug = 1;
                break;
            case '?':
                usage(0);
                break;
            case 'H':
                // No break is needed, as extended_usage() is declared noreturn.
                extended_usage();
            case 'v':
                zv_print_version(MyName);
                frame.exit(0);
            default:
                usage(1);
        }
    }
    (void)h;
    (void)M;
    // The display code reads this global, so it has to be set before any record is shown.
    if (ZvConfig::this_cluster) zvstatus_scheduler_type = ZvConfig::this_cluster->scheduler_type;
    // The options are checked first: a wrong one is reported whatever the configuration lacks.
    if (ZvConfig::this_cluster && ZvConfig::this_cluster->central_managers.size() > 0)
        g_central_manager = ZvConfig::this_cluster->central_managers[0].c_str();
    // Until a cluster record says otherwise, the configured manager is taken as the serving one.
    g_active_cm = g_central_manager;
    if (g_central_manager.empty()) {
        // A file that is not there names no central manager either: the file is what to tell.
        frame.requireConfiguration();
        // Both checks come before the message below, so that text is left for an administration
        // file that is there but names no manager.
        frame.requireAdministrationFile();
        dprintfx(0x83, 0, 15, 86,
                 "%1$s: 2512-294 The central manager is not defined in the Zelvane administration file.\n",
                 MyName);
        frame.exit(1);
    }

    // Stays empty when there is no multicluster definition. The name is copied before the
    // reference is given back.
    std::string local_cluster;
    if (ZvConfig::this_cluster)
        if (ZvMCluster *mc = ZvConfig::this_cluster->getMCluster()) {
            local_cluster = mc->name.c_str();
            mc->rel_ref(nullptr);
        }
    // Index into cluster_list, kept in step with nextCluster(). With "east" and "west" listed, the
    // first pass has index 0 and the second 1; without a list the size is 0 and the pass uses the
    // local name.
    int pass = 0;
    bool stop = false;
    // A script must tell "no machines" from "no cluster": the status is 1 when no pass got an answer.
    int answered = 0, unanswered = 0;
    bool not_ready = false;
    while (!stop && frame.nextCluster(cluster_list, X)) {
        std::string cluster_name = pass < cluster_list.size() ? cluster_list[pass].c_str() : local_cluster;
        // A cluster from the -X list that is the local one is not remote, so its machines are
        // still compared with the local configuration.
        bool remote = pass < cluster_list.size() && cluster_name != local_cluster;
        g_remote_pass = remote;
        pass++;
        if (C) {
            if (l || a || r || f || R || F) {
                dprintfx(0x83, 0, 15, 136, "%1$s: 2512-303 Invalid option specified with -C.\n", MyName);
                usage(1);
            }
            ProcessClusterInfo(hosts);
            // ProcessClusterInfo() returns no result, so a -C pass counts as answered even when no
            // schedd gave a record.
            ++answered;
            continue;
        }
        // One machine query serves all passes; the objects of the previous cluster are dropped
        // before it is used again.
        machines->freeObjs();
        // The cluster record comes from this query and is used up to the summary. Each way out of
        // the pass therefore frees cq only after its last use of cluster.
        ZvQueryClusters *cq = static_cast<ZvQueryClusters *>(zv_query(3));
        if (!cq || zv_set_request(cq, 1, nullptr, 0) != 0) InternalErrors();
        int ccount = 0, cerr = 0;
        ZvCluster *cluster = static_cast<ZvCluster *>(zv_get_objs(cq, 2, nullptr, &ccount, &cerr));
        if (!cluster) {
            // For a remote cluster the user knows the cluster name, so that is named; for the
            // local one the message names the manager host.
            if (X && remote)
                dprintfx(0x83, 0, 15, 154,
                         "%1$s: 2512-304 An error occurred while receiving data from the %2$s daemon in "
                         "cluster %3$s.\n",
                         MyName, "Zelva_negotiator", cluster_name.c_str());
            else
                dprintfx(0x83, 0, 15, 112,
                         "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon on host "
                         "%3$s.\n",
                         MyName, "Zelva_negotiator", proc->centralManager().c_str());
            zv_error(nullptr, 1);
            zv_deallocate(cq);
            // A silent cluster does not end the run. The loop goes on to the next one, and the
            // count decides about the exit status at the end.
            ++unanswered;
            continue;
        }
        if (ccount != 1) {
            dprintfx(
                0x83, 0, 15, 109,
                "%1$s: 2512-300 Program encountered an error while processing data received from the central "
                "manager.\n",
                MyName);
            zv_error(nullptr, 1);
            zv_deallocate(cq);
            break;
        }
        g_interval_disabled = cluster->negotiator_interval <= 0;
        // The manager named in the record wins over the one the process contacted. If the record
        // lists "cm1" first and says "cm2" is active, the summary reports cm1 as unusable and cm2
        // as the alternate.
        if (!cluster->active_cm_name.empty()) {
            g_active_cm = cluster->active_cm_name.c_str();
            if (cluster->central_managers.size() > 0)
                g_central_manager = cluster->central_managers[0].c_str();
        } else if (!proc->centralManager().empty()) {
            g_active_cm = proc->centralManager().c_str();
        }
        if (F) {
            if (hosts) {
                dprintfx(0x83, 0, 15, 108,
                         "%1$s: 2512-299 If -F option is specified then a host list can not be specified.\n",
                         MyName);
                usage(1);
            }
        }
        // Floating resources are part of the cluster record, so this view ends its pass without
        // asking for machines at all.
        if (F) {
            ++answered;
            ProcessClusterResourceInfo(cluster);
            zv_free_objs(cq);
            zv_deallocate(cq);
            continue;
        }
        // The summary compares the answer with the complete machine_list. With a host list, every
        // machine not asked for would look absent, so it is then left out, as it is for views
        // other than the standard and -f ones.
        bool summary_wanted = (view == 0 || view == 2) && !hosts;
        std::vector<SummaryEntry> summary;
        if (summary_wanted) {
            for (int i = 0; i < cluster->machine_list.size(); i++) {
                const char *n = cluster->machine_list[i].c_str();
                // The local configuration does not describe another cluster's machines, so they
                // are entered by name alone and none is marked submit-only.
                if (remote) {
                    summary.push_back(SummaryEntry{n, 0, 0});
                    continue;
                }
                ZvMachineConfig *mc = ZvConfig::machine(n);
                // A listed machine without a configuration entry gets no summary entry. It is
                // therefore not reported absent, and if it does send a record it ends up among
                // those not on the list.
                if (!mc) {
                    if (Cmd_Debug)
                        dprintfx(D_ALWAYS | D_NOHEADER, 0,
                                 "Cannot locate machine %s in configuration file.\n", n);
                    continue;
                }
                // Prefers the name held in the configuration entry, because records are matched by
                // exact name later on.
                summary.push_back(SummaryEntry{mc->name.empty() ? n : mc->name.c_str(), mc->submit_only, 0});
            }
        }
        // The list is global and would otherwise carry over from the previous cluster. It is
        // filled again only for the views that use it.
        schedule_by_resources_list.clear();
        if (l || a || R) GetScheduleByResourcesList(cluster);
        int filter = (l || a || R) ? 0 : 1;
        // With a host list the request carries the names; without one it asks for all machines and
        // passes null.
        int rc = hosts ? machines->setRequest(0x40, hosts, filter, 0)
                       : machines->setRequest(1, nullptr, filter, 0);
        if (rc < 0) {
            if (Cmd_Debug)
                dprintfx(D_ALWAYS | D_NOHEADER, 0, "ZvQueryMachines::setRequest() failed. error code = %d\n",
                         rc);
            InternalErrors();
        }
        int count = 0, err = 0;
        ZvMachine *m = static_cast<ZvMachine *>(machines->getObjs(2, nullptr, &count, &err));
        // Nothing known yet is not nothing there: said, and not a success.
        if (!m && ZvQuery::notWhole(err)) {
            TellIncomplete(MyName, *machines);
            ++answered;
            not_ready = true;
            zv_free_objs(cq);
            zv_deallocate(cq);
            continue;
        }
        // No record has three causes here: a failed query, named hosts the configuration does not
        // hold, or simply nothing to report. Only the last leaves the exit status alone.
        if (!m) {
            // The error -6 is kept out of the failures: it is treated as an answer without
            // machines, as for the schedds under -C.
            if (err < 0 && err != -6) {
                dprintfx(0x83, 0, 15, 112,
                         "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon on host "
                         "%3$s.\n",
                         MyName, "Zelva_negotiator", g_active_cm.c_str());
                zv_error(nullptr, 1);
                ++unanswered;
            } else if (!remote && TellUnconfiguredHosts(MyName, hosts)) {
                // A machine the configuration does not hold has no status: named, and a failure.
                ++answered;
                not_named = true;
            } else {
                ++answered;
                dprintfx(0x83, 0, 15, 5, "%1$s: There is currently no machine status to report.\n", MyName);
            }
            zv_free_objs(cq);
            zv_deallocate(cq);
            continue;
        }
        ++answered;
        // Listed, but the job counts are not whole yet: said, and not a success.
        if (TellIncomplete(MyName, *machines)) not_ready = true;
        if (count == 0) {
            dprintfx(0x83, 0, 15, 5, "%1$s: There is currently no machine status to report.\n", MyName);
            zv_free_objs(cq);
            zv_deallocate(cq);
            continue;
        }
        std::vector<MACH_STATUS_SHORT *> records;
        // Seeded with the unknown entry, so that it comes first in the summary whenever it has
        // machines.
        std::vector<ArchEntry> arch{ArchEntry{"Unknown Arch", 0, 0, 0}};
        std::vector<std::string> not_on_list;
        // One record reused for every machine of the long listing; CreateMachStatusLong() fills it
        // again before each display.
        MACH_STATUS_LONG long_record;
        std::vector<std::string> listed_names;
        // Stops at the announced count or at the first null, whichever comes first, so a short
        // answer does not lead to a null record.
        for (int i = 0; i < count && m; i++, m = static_cast<ZvMachine *>(machines->nextObj())) {
            // Kept for every view, since the check for unconfigured hosts after the loop needs the
            // names that were really listed.
            listed_names.push_back(m->name().c_str());
            if (view == 1) {
                DisplayLongFormat(nullptr);
                CreateMachStatusLong(m, &long_record, cluster_name, cluster);
                // Must stand between filling and showing the record, as it rewrites the two daemon
                // states in place.
                markNotConfigured(m, long_record.schedd_state, long_record.state);
                DisplayLongFormat(&long_record);
                continue;
            }
            // Like the long listing, this view prints at once, in the order of the answer. Nothing
            // is added to records, so the sort and the final switch have no work for either.
            if (view == 4) {
                DisplayAdapterLongFormat(nullptr);
                DisplayAdapterLongFormat(m);
                continue;
            }
            // Allocated one by one because the list is sorted and displayed through pointers. They
            // are deleted after the last display.
            MACH_STATUS_SHORT *s = new MACH_STATUS_SHORT;
            CreateMachStatusShort(m, s, cluster_name);
            markNotConfigured(m, s->schedd_state, s->startd_state);
            if (summary_wanted) {
                bool found = false;
                for (SummaryEntry &e : summary)
                    if (e.name == s->name) {
                        e.present = 1;
                        found = true;
                        break;
                    }
                // No entry of the machine_list has this name. The record is still shown and
                // counted in the totals.
                if (!found) not_on_list.push_back(s->name);
                // Only a record lacking both values is unknown. "x86_64" with "Linux" gives
                // "x86_64/Linux", while an empty arch with "Linux" gives "/Linux", an entry of its
                // own.
                std::string key = s->arch.empty() && s->opsys.empty() ? std::string("Unknown Arch")
                                                                      : s->arch + "/" + s->opsys;
                auto it =
                    std::find_if(arch.begin(), arch.end(), [&](const ArchEntry &e) { return e.name == key; });
                if (it == arch.end()) {
                    arch.push_back(ArchEntry{key, 0, 0, 0});
                    // push_back() may move the vector's storage, which makes the old iterator
                    // invalid, so it is taken again from the new end.
                    it = arch.end() - 1;
                }
                it->machines++;
                it->jobs += s->inq;
                it->running += s->running;
            }
            records.push_back(s);
        }
        // Puts the machines in the order set by Name_Comp, whatever order the manager sent them
        // in.
        std::sort(records.begin(), records.end(), Name_Comp);
        switch (view) {
            case 0:
                // The flags are worked out from the full set of records, so this has to precede
                // the first display call, the one with null included.
                Set_ShortFormat_Flags(records);
                DisplayShortFormat(nullptr);
                for (const MACH_STATUS_SHORT *s : records) DisplayShortFormat(s);
                break;
            case 2:
                Set_F_FORMAT_Flags(records);
                DisplayUser_F_Format(format_codes, format_count, nullptr);
                for (const MACH_STATUS_SHORT *s : records)
                    DisplayUser_F_Format(format_codes, format_count, s);
                break;
            case 3:
                // The raw view has neither the flags step nor the opening call with null that the
                // -f view makes; it goes straight to the records.
                for (const MACH_STATUS_SHORT *s : records)
                    DisplayUser_R_Format(format_codes, format_count, s);
                break;
            case 5:
                DisplayMachineResourceView(records);
                break;
            case 6:
                DisplayMCMView(records);
                break;
            default:
                break;
        }
        // The totals and present marks are complete only after the record loop, and cluster is
        // still needed, so the summary stands between the loop and the release of cq.
        if (summary_wanted) {
            NewLine();
            DisplaySummary(summary, arch, not_on_list, cluster_name, cluster);
        }
        for (MACH_STATUS_SHORT *s : records) delete s;
        // Only the local configuration can tell which named hosts are unknown, so a remote pass
        // skips the check. A hit makes the whole command fail even though the other hosts were
        // listed.
        if (!remote && TellUnconfiguredHosts(MyName, hosts, listed_names)) not_named = true;
        zv_free_objs(cq);
        zv_deallocate(cq);
    }
    free_list(hosts);
    machines->freeObjs();
    delete machines;
    // Clusters that did not answer cause status 1 only if none did: one silent and one answering
    // give 0, two silent give 1. Incomplete data or an unconfigured host in a single pass is
    // enough for 1.
    frame.exit((unanswered > 0 && answered == 0) || not_ready || not_named ? 1 : 0);
}
