// zvrunscheduler: an administrator asks the central manager for a scheduling cycle now (with
// NEGOTIATOR_INTERVAL = 0 the negotiator runs none of its own).
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "api/ApiReport.h"
#include "api/ZvModify.h"
#include "api/zvapi.h"
#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "util/zvversion.h"

namespace {

void usage() {
    // Each piece holds a message set, a message number and the default text. Joined in order they
    // read " { -? | -H | -v | [-q ] }", so the blanks at the start of the pieces matter.
    const UsagePiece pieces[] = {{1, 42, " {"}, {1, 46, " -?"}, {1, 45, " |"}, {1, 44, " -H"},
                                 {1, 45, " |"}, {1, 47, " -v"}, {1, 45, " |"}, {1, 40, " ["},
                                 {1, 62, "-q"}, {1, 41, " ]"},  {1, 43, " }"}};
    PrintUsagePieces(pieces);
}

void help() {
    usage();
    PrintInfoOptions();
    dprintfx(0x83, 0, 1, 63, " -q  Specifies quiet mode: print no messages other than error messages.");
    dprintfx(3, 0, "\n");
}

}  // namespace

int main(int argc, char **argv) {
    CmdFrameOptions o;
    o.info_on_first_argument = false;
    o.usage_on_any_argument = true;
    CmdFrame frame("zvrunscheduler", o);
    // start() wants a usage callback that takes a status; the lambda drops it because usage() here
    // only prints.
    frame.start(
        argc, argv, [](int) { usage(); }, nullptr);
    bool quiet = false;
    int c;
    // Silences getopt's own complaint. An unknown letter comes back as '?' and goes to
    // infoOption() with -H and -v.
    opterr = 0;
    while ((c = getopt(argc, argv, "qvH")) != -1) {
        switch (c) {
            case 'q':
                quiet = true;
                break;
            default:
                frame.infoOption(c, usage, help);
        }
    }
    ZvError *error = nullptr;
    int rc = zv_run_scheduler(330, &error);
    // Tested before the general failure: here the request did go out, and the branch below would
    // say that it had not. Both end with status 1.
    if (rc == ZV_ANSWER_LOST) {
        zv_error(&error, 1);
        dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s: request was sent to Zelvane; its answer was lost.\n", MyName);
        frame.exit(1);
    }
    if (rc != 0) {
        zv_error(&error, 1);
        dprintfx(0x83, 0, 1, 66, "%1$s: request has not been sent to Zelvane.\n", MyName);
        frame.exit(1);
    }
    // Only this success line obeys -q; both failures above are printed in quiet mode too.
    if (!quiet) dprintfx(0x83, 0, 1, 65, "%1$s: request has been sent to Zelvane.\n", MyName);
    frame.exit(0);
}
