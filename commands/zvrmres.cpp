// zvrmres: cancels reservations by id ("all"), owner, group or machine.
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/ReservationCalls.h"
#include "api/zvapi.h"
#include "common/CmdArgs.h"
#include "common/ResFrame.h"
#include "log/dprintf.h"

namespace {

// The %1$s takes the command name. ResFrame gets this text together with the numbers 48 and 20,
// and helpText() below uses 48 and 21.
const char *kSynopsis =
    "Usage: %1$s { -? | -H | -v | [ -q ] { [ -u userlist ] [ -g grouplist ] [ -h hostlist ] | -R { all | "
    "reservationlist } } }\n";

void helpText() {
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
}

}  // namespace

// The options fill four independent lists, and one zv_remove_reservation() call takes them all. A
// list whose option was not given stays null.
int main(int argc, char **argv) {
    ResFrame frame("zvrmres", {48, 20, kSynopsis}, true, helpText);
    frame.open(argc, argv);
    char **ids = nullptr, **users = nullptr, **hosts = nullptr, **groups = nullptr;
    // One cursor walks argv up to its closing null. nextOption() and the argument readers get its
    // address, so each of them leaves it at the word the next turn starts from.
    char **cursor = argv + 1;
    while (*cursor) {
        char letter = frame.nextOption(&cursor);
        int n = 0;
        switch (letter) {
            case 'u':
                // A repeated -u, -g or -h replaces the earlier list, so the old one is freed
                // first. On the first use free_list() gets null.
                free_list(users);
                users = frame.listArgument(&cursor, USER_LIST, "userlist", "-u", false);
                if (!users) frame.usage(1);
                break;
            case 'g':
                free_list(groups);
                groups = frame.listArgument(&cursor, GROUP_LIST, "grouplist", "-g", false);
                if (!groups) frame.usage(1);
                break;
            case 'h':
                free_list(hosts);
                hosts = frame.hostArgument(&cursor);
                if (!hosts) frame.usage(1);
                break;
            case 'R':
                // Unlike the other lists, -R may be given only once; a second one ends in the
                // usage text.
                if (ids) frame.usage(1);
                // The reserved word must match exactly and takes up one word only. After "-R all
                // r1" the cursor stands on r1, which the next turn reads as an option.
                if (*cursor && strcmp(*cursor, "all") == 0) {
                    ids = create_new_list("all");
                    cursor++;
                    break;
                }
                // When the word is missing, GetStrings2() is not called and n keeps its 0, so both
                // cases meet in the test below.
                ids = missingWord(cursor) ? nullptr : GetStrings2(&cursor, &n);
                if (!ids || n == 0) {
                    noneSpecified("reservationlist", "-R", false);
                    frame.usage(1);
                }
                break;
            default:
                frame.commonOption(letter);
        }
    }
    // At least one list is required; without this stop the call below would go out with four
    // nulls.
    if (!ids && !users && !hosts && !groups) frame.usage(1);
    ZvError *error = nullptr;
    // The order here is ids, users, hosts, groups, which differs from the order in the synopsis.
    // The lists must stay allocated until this call returns.
    int rc = zv_remove_reservation(ZV_API_VERSION, &error, ids, users, hosts, groups);
    reportSkipped();
    if (rc == 0) {
        // Quiet mode drops only the success message; the failure branch reports regardless of it.
        if (!frame.quiet())
            dprintfx(0x83, 0, 48, 1,
                     "%1$s: The request to remove reservations has been sent to the central manager.\n",
                     MyName);
    } else {
        zv_error(&error, 1);
        if (rc == -5)
            reportFailure("zv_remove_reservation()", rc);
        else
            notCompleted(45, "zv_remove_reservation()", rc);
    }
    free_list(ids);
    free_list(users);
    free_list(hosts);
    free_list(groups);
    frame.exit(rc < 0 ? 1 : 0);
}
