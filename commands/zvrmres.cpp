// zvrmres: cancels reservations by id ("all"), owner, group or machine.
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/ReservationCalls.h"
#include "api/zvapi.h"
#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "common/ResCommon.h"
#include "log/dprintf.h"
#include "util/zvversion.h"

namespace {

CmdFrame *g_frame = nullptr;

const char *kSynopsis =
    "Usage: %1$s { -? | -H | -v | [ -q ] { [ -u userlist ] [ -g grouplist ] [ -h hostlist ] | -R { all | "
    "reservationlist } } }\n";

void usage(int status) {
    dprintfx(0x83, 0, 48, 20, kSynopsis, MyName);
    if (status) g_frame->exit(status);
}

[[noreturn]] void help() {
    dprintfx(0x83, 0, 48, 20, kSynopsis, MyName);
    commonHelp(true);
    dprintfx(
        0x83, 0, 48, 21,
        " -u userlist\n     Specifies a blank-delimited list of user IDs.\n     "
        "Reservations "
        "owned by each of these users will be canceled.\n\n -g grouplist\n     Specifies a blank-delimited "
        "list "
        "of Zelvane groups.\n     Reservations owned by each of these groups will be canceled.\n\n -h "
        "hostlist\n"
        "     Specifies a blank-delimited list of machines. Reservations\n     that use one or more of these "
        "machines will be canceled.\n\n -R reservationlist\n -R all\n     Specifies a blank-delimited list "
        "of "
        "reservation IDs\n     to be canceled. A Zelvane administrator can specify the\n     reserved word "
        "\"all\" "
        "to cancel all reservations in the system.\n     Non-administrators can specify the reserved word "
        "\"all\" "
        "to\n     cancel all of the reservations that they own. Input for the\n     reservation IDs must be "
        "in the "
        "form [host.]rid[.r] where:\n     host - Is the name of the schedd machine to which the reservation\n"
        "            was submitted. The default is the local machine.\n     rid  - Is the ID assigned to the "
        "reservation when it was created.\n            A reservation ID is required.\n     r    - Indicates "
        "that "
        "this is a reservation ID. Optional.\n");
    g_frame->exit(0);
}

}  // namespace

int main(int argc, char **argv) {
    CmdFrameOptions o;
    // -?, -H and -v are answered before the configuration is read (config_required); the other
    // options only after it.
    o.info_on_first_argument = false;
    o.config_required = true;
    CmdFrame frame("zvrmres", o);
    g_frame = &frame;
    frame.start(argc, argv, usage, help);
    frame.apiProcess();
    Printer::setDefPrinter(frame.outPrinter());
    char **ids = nullptr, **users = nullptr, **hosts = nullptr, **groups = nullptr;
    bool quiet = false;
    char **cursor = argv + 1;
    while (*cursor) {
        char *w = *cursor++;
        if (w[0] != '-' || !w[1]) usage(1);
        int n = 0;
        switch (w[1]) {
            case 'u':
                if (missingWord(cursor)) {
                    noneSpecified("userlist", "-u", false);
                    usage(1);
                }
                free_list(users);
                users = takeList(&cursor, USER_LIST);
                if (!users) usage(1);
                break;
            case 'g':
                if (missingWord(cursor)) {
                    noneSpecified("grouplist", "-g", false);
                    usage(1);
                }
                free_list(groups);
                groups = takeList(&cursor, GROUP_LIST);
                if (!groups) usage(1);
                break;
            case 'h':
                if (missingWord(cursor)) {
                    dprintfx(0x83, 0, 14, 314,
                             "%1$s: 2512-250 No hostlist was specified. A hostlist is required with the -h "
                             "option.\n",
                             MyName);
                    usage(1);
                }
                free_list(hosts);
                hosts = takeList(&cursor, HOST_LIST);
                if (!hosts) usage(1);
                break;
            case 'R':
                if (ids) usage(1);
                if (*cursor && strcmp(*cursor, "all") == 0) {
                    ids = create_new_list("all");
                    cursor++;
                    break;
                }
                ids = missingWord(cursor) ? nullptr : GetStrings2(&cursor, &n);
                if (!ids || n == 0) {
                    noneSpecified("reservationlist", "-R", false);
                    usage(1);
                }
                break;
            case 'q':
                quiet = true;
                break;
            case '?':
                usage(0);
                frame.exit(0);
            case 'H':
                help();
            case 'v':
                zv_print_version(MyName);
                frame.exit(0);
            default:
                usage(1);
        }
    }
    if (!ids && !users && !hosts && !groups) usage(1);
    ZvError *error = nullptr;
    int rc = zv_remove_reservation(ZV_API_VERSION, &error, ids, users, hosts, groups);
    if (rc == 0) {
        if (!quiet)
            dprintfx(0x83, 0, 48, 1,
                     "%1$s: The request to remove reservations has been sent to the central manager.\n",
                     MyName);
    } else {
        zv_error(&error, 1);
        if (rc == -5)
            reportFailure("zv_remove_reservation()", rc);
        else
            dprintfx(0x83, 0, 45, 22, "%1$s: 2512-867 Unable to complete the request. %2$s returns %3$s.\n",
                     MyName, "zv_remove_reservation()", reservation_rc(rc));
    }
    free_list(ids);
    free_list(users);
    free_list(hosts);
    free_list(groups);
    frame.exit(rc < 0 ? 1 : 0);
}
