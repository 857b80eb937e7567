// zvbind: binds job steps to a reservation (-R), or unbinds them from whatever reservation they
// are bound to or ask for (-r).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/ReservationCalls.h"
#include "api/zvapi.h"
#include "common/CmdArgs.h"
#include "common/ResFrame.h"
#include "log/dprintf.h"

namespace {

// Turns the command line into one ZV_BindRequest and sends it with a single zv_bind call. The
// words are walked by hand: a word without a dash starts the step list, and a dash word sets the
// direction or goes to the frame's common options. Nothing is sent until exactly one of -r and -R
// has been seen and the list has at least one step. The return code then selects the message, and
// a negative one gives exit status 1.
const char *kSynopsis = "Usage: %1$s { -? | -H | -v | [ -q ] { -r | -R reservation_id } jobsteplist }\n";

void helpText() {
    dprintfx(0x83, 0, 46, 21,
             " -r  Specifies unbind operation.\n"
             "\n"
             "     The list of job steps will be unbound from whichever reservation\n"
             "     they are currently bound to or whichever reservation they\n"
             "     request to bind to.\n"
             "\n"
             " -R reservation_id\n"
             "     Specifies a reservation ID to which the job steps will be bound.\n"
             "     Input for reservation ID takes the form [host.]rid[.r] where:\n"
             "     host - Is the name of the schedd machine to which the reservation\n"
             "            was submitted. The default is the local machine.\n"
             "     rid  - Is the ID assigned to the reservation when it was created.\n"
             "            A reservation ID is required.\n"
             "     r    - Indicates that this is a reservation ID. Optional.\n"
             "\n"
             " jobsteplist\n"
             "     A blank-delimited list of job steps to be bound to the\n"
             "     reservation or unbound from their respective reservations. The name\n"
             "     of each job step should be in the form [host.]jobid[.stepid] where:\n"
             "     host   - Is the name of the machine to which the job was\n"
             "              submitted. The default is the local machine.\n"
             "     jobid  - Is the job ID assigned to the job when it was submitted.\n"
             "              A jobid is required.\n"
             "     stepid - Is the step ID assigned to the job step when it was\n"
             "              submitted.\n"
             "              The default is that all steps of the job will be bound\n"
             "              or unbound.\n");
}

}  // namespace

int main(int argc, char **argv) {
    ResFrame frame("zvbind", {46, 20, kSynopsis}, true, helpText);
    frame.open(argc, argv);
    char **steps = nullptr;
    std::string rid;
    bool unbind = false, bind = false;
    // The walk ends at the null pointer that closes argv, so argc is not needed here.
    char **cursor = argv + 1;
    while (*cursor) {
        char *w = *cursor;
        if (w[0] != '-') {
            // A later list takes the place of an earlier one.
            free_list(steps);
            int n = 0;
            // The call itself moves the cursor past the words it takes, so the loop goes on
            // without a step of its own. In "zc1.5 zc1.6 -r" both ids form the list and the next
            // turn sees -r.
            steps = GetStrings2(&cursor, &n);
            continue;
        }
        cursor++;
        // The letter alone picks the option: -rx is -r.
        if (!w[1]) frame.usage(1);
        switch (w[1]) {
            case 'R':
                // Cleared first, so that a second -R with no id is refused instead of keeping the
                // id of the first.
                rid.clear();
                if (!missingWord(cursor)) rid = *cursor++;
                // The library completes the id and refuses one that is none.
                if (rid.empty()) {
                    dprintfx(
                        0x83, 0, 47, 2,
                        "%1$s: 2512-881 The ID of an existing reservation must be provided when binding job "
                        "steps to a reservation.\n",
                        MyName);
                    frame.usage(1);
                }
                bind = true;
                break;
            case 'r':
                unbind = true;
                break;
            default:
                frame.commonOption(w[1]);
        }
    }
    // True when neither option was given and also when both were; a request has one direction.
    if (bind == unbind) frame.usage(1);
    if (!steps || !steps[0]) {
        dprintfx(0x83, 0, 47, 1,
                 "%1$s: 2512-880 A list of job steps must be specified when binding to or unbinding from a "
                 "reservation.\n",
                 MyName);
        frame.usage(1);
    }
    ZV_BindRequest request;
    // The request borrows the list and the id without copying them here, so steps and rid must
    // stay untouched until zv_bind has returned.
    request.jobsteplist = steps;
    // An unbind names no reservation and passes null. The cast is there because the field takes a
    // plain char pointer, while c_str gives a const one.
    request.reservation_id = bind ? const_cast<char *>(rid.c_str()) : nullptr;
    request.unbind = unbind ? 1 : 0;
    ZvError *error = nullptr;
    int rc = zv_bind(ZV_API_VERSION, &error, &request);
    // Comes before the result is told, whether the call succeeded or failed.
    reportSkipped();
    if (rc == 0) {
        // Quiet mode drops the success message alone; the failure branch does not ask for it.
        if (frame.quiet()) {
        } else if (bind) {
            dprintfx(0x83, 0, 46, 1,
                     "%1$s: Request to bind job steps to reservation %2$s has been sent to Zelvane.\n",
                     MyName, rid.c_str());
        } else {
            dprintfx(0x83, 0, 46, 2,
                     "%1$s: Request to unbind job steps from their respective reservations has been sent to "
                     "Zelvane.\n",
                     MyName);
        }
    } else {
        // The library's own error text goes first, and the command's summary of the result
        // follows.
        zv_error(&error, 1);
        if (rc == -8) {
            // Made at the central manager, not known to be stored: said as such, not as a failure.
            fprintf(stderr,
                    "%s: The central manager changed the bindings, but a job queue daemon did not confirm "
                    "storing them in time: they may be lost if the central manager ends first. Please use "
                    "zvq to check whether the request has been granted.\n",
                    MyName);
        } else if (rc == -5) {
            dprintfx(
                0x83, 0, 45, 29,
                "%1$s: 2512-874 %2$s returns %3$s. Please use %4$s to check whether the request has been "
                "granted.\n",
                MyName, "zv_bind()", reservation_rc(rc), "zvq");
        } else {
            notCompleted(45, "zv_bind()", rc);
            // Both directions share notCompleted and differ in the closing message, as only a bind
            // has a reservation to name.
            if (bind)
                dprintfx(
                    0x83, 0, 47, 3,
                    "%1$s: 2512-882 Bind request failed. The job steps are not bound to reservation %2$s.\n",
                    MyName, rid.c_str());
            else
                dprintfx(
                    0x83, 0, 47, 4,
                    "%1$s: 2512-883 Unbind request failed. The job steps have not been unbound from their "
                    "respective reservations.\n",
                    MyName);
        }
    }
    // Freed after the last use by the request; a null list cannot get this far.
    free_list(steps);
    // The codes -8 and -5 count as failures here too, so a script sees status 1 although the
    // bindings may have been changed.
    frame.exit(rc < 0 ? 1 : 0);
}
