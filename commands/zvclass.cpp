// zvclass: the job classes the central manager knows, with their slots and limits.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/ZvQuery.h"
#include "api/zvapi.h"
#include "common/CmdArgs.h"
#include "common/CmdClass.h"
#include "common/CmdFrame.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/ApiProcess.h"
#include "log/dprintf.h"
#include "model/core/spec_numbers.h"
#include "util/SimpleVector.h"
#include "util/zvversion.h"

namespace {

CmdFrame *g_frame = nullptr;
int Verbose = 0;
char **Selected_Classes = nullptr;
ClassConstraintLists g_lists;

void usage(int status) {
    dprintfx(
        0x83, 0, 7, 1,
        "%1$s: Usage: zvclass [-?] [-H] [-v] [-l] [-X {cluster_list | all}] [-c classlist | classlist]\n",
        MyName);
    if (status) g_frame->exit(status);
}

[[noreturn]] void extended_usage() {
    dprintfx(0x83, 0, 7, 2,
             "%1$s: Usage: zvclass [-?] [-H] [-v] [-l] [-X {cluster_list | all}] [-c classlist | classlist]\n"
             "\n"
             "Options:\n"
             "\n"
             " -?  Provides a short usage message.\n"
             "\n"
             " -H  Provides extended help information.\n"
             "\n"
             " -v  Outputs the name of the command, release number, service level,\n"
             "     service level date, and operating system used to build the command.\n"
             "\n"
             " -l  Specifies that a long listing be generated for each class for\n"
             "     which status is requested. If -l is not specified, then the standard\n"
             "     listing is generated.\n"
             "\n"
             " -X  List of clusters (or all) where zvclass is to be executed.\n"
             "\n"
             " classlist\n"
             "\n"
             "     Is a blank-delimited list of classes for which you are requesting\n"
             "     status. If no class list is specified, all classes are queried.\n"
             "\n"
             "\n",
             MyName);
    g_frame->exit(0);
}

// Passes of the -X loop that got no answer, and those that did: the status is 1 when none did.
int g_unanswered = 0, g_answered = 0;

// One cluster's listing; false when the command is to end (status in *exit_status).
bool DisplayClassInformation(void *query, int *exit_status) {
    int obj_count = 0, err_code = 0;
    void *a_class = zv_get_objs(query, 2, nullptr, &obj_count, &err_code);
    const char *env = getenv("ZV_CLUSTER_LIST");
    // Nothing known yet is not no classes: said, and not a success.
    if (ZvQuery::notWhole(err_code)) {
        TellIncomplete(MyName, *static_cast<ZvQuery *>(query));
        ++g_unanswered;
        *exit_status = 1;
        return true;
    }
    if (err_code != 0 && err_code != -6) {
        if (!env || !*env) {
            dprintfx(0x83, 0, 1, 33, "%1$s: 2512-041 Failed to connect to Zelvane.\n", MyName);
            // Why: the connection's error.
            zv_error(nullptr, 1);
            *exit_status = 1;
            return false;
        }
        zv_error(nullptr, 1);
        dprintfx(D_ALWAYS | D_NOHEADER, 0, "%1$s: Failed to connect to Zelvane in %2$s.\n", "zvclass", env);
        ++g_unanswered;
        return true;
    }
    ++g_answered;
    if (!a_class) {
        *exit_status = 0;
        return false;
    }
    if (!Verbose) {
        dprintfx(0x83, 0, 7, 43, "Name                 MaxJobCPU     MaxProcCPU  Free   Max  Description\n");
        dprintfx(0x83, 0, 7, 44, "                    d+hh:mm:ss     d+hh:mm:ss Slots Slots\n");
        dprintfx(0x83, 0, 7, 54,
                 "--------------- -------------- -------------- ----- -----  ---------------------\n");
    }
    for (int i = 0; i < obj_count && a_class; i++, a_class = zv_next_obj(query)) {
        ClassRow row;
        ReadClassRow(a_class, row);
        g_lists.add(row.name, row.constraints);
        if (Verbose)
            DisplayClassLong(a_class, row);
        else
            dprintfx(0x83, 0, 7, 11, "%1$s\n",
                     FormatClassShortRecord(row.name, row.job_cpu, row.cpu, row.free_slots, row.max_slots,
                                            row.comment)
                         .c_str());
    }
    if (Selected_Classes)
        g_lists.displayForList(Selected_Classes);
    else
        g_lists.displayGlobal();
    // The free slots count only the steps of the daemons whose jobs are in.
    if (TellIncomplete(MyName, *static_cast<ZvQuery *>(query))) *exit_status = 1;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    CmdFrameOptions o;
    CmdFrame frame("zvclass", o);
    g_frame = &frame;
    frame.start(argc, argv, usage, extended_usage);
    SimpleVector<string> cluster_list;
    bool X = false, c_given = false;
    char **cursor = argv + 1;
    while (*cursor) {
        char *w = *cursor;
        if (w[0] != '-') {
            // A bare word starts the class list; a second list is refused.
            if (Selected_Classes) usage(1);
            Selected_Classes = GetStrings(&cursor);
            continue;
        }
        cursor++;
        switch (w[1]) {
            case 'l':
                Verbose = 1;
                break;
            case 'c':
                if (c_given || Selected_Classes) usage(1);
                c_given = true;
                Selected_Classes = GetStrings(&cursor);
                break;
            case 'X':
                X = true;
                frame.apiProcess();
                GetClusters(&cursor, ZvConfig::this_cluster, cluster_list);
                break;
            case 'D':
                if (strcmp(w, "-DEBUG") == 0) Cmd_Debug = 1;
                break;
            case '?':
                usage(0);
                frame.exit(0);
            case 'H':
                extended_usage();
            case 'v':
                zv_print_version(MyName);
                frame.exit(0);
            default:
                usage(1);
        }
    }
    frame.apiProcess();
    Printer::setDefPrinter(frame.outPrinter());
    int status = 0;
    int pass = 0;
    while (frame.nextCluster(cluster_list, X)) {
        if (pass++ > 0) dprintfx(D_ALWAYS | D_NOHEADER, 0, "\n\n");
        void *q = zv_query(6);
        if (!q) InternalErrors();
        int rc = Selected_Classes ? zv_set_request(q, 0x20, Selected_Classes, 0)
                                  : zv_set_request(q, 1, nullptr, 0);
        if (rc != 0) {
            zv_error(nullptr, 1);
            InternalErrors();
        }
        bool go_on = DisplayClassInformation(q, &status);
        zv_free_objs(q);
        zv_deallocate(q);
        if (!go_on) break;
    }
    free_list(Selected_Classes);
    if (g_unanswered > 0 && g_answered == 0) status = 1;
    if (!ApiProcess::theApiProcess || !ApiProcess::theApiProcess->configured()) status = 1;
    frame.exit(status);
}
