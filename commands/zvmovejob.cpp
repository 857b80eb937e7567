// zvmovejob: an administrator moves an idle job to another cluster.
#include "api/ZvMoveJob.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "api/zvapi.h"
#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "util/zvversion.h"

namespace {

// Moves one job to one cluster: main() reads -C and -j, both required, puts them in a single
// request and calls zv_move_job(). The usage text serves the frame, main() and help(), which
// prints it before its own lines. A different default printer is in force while the move runs, so
// the collected errors are printed after it.
void usage() {
    const UsagePiece pieces[] = {{1, 42, " {"},  {1, 46, " -?"},      {1, 45, " |"},
                                 {1, 44, " -H"}, {1, 45, " |"},       {1, 47, " -v"},
                                 {1, 45, " |"},  {1, 113, " -C"},     {1, 115, " cluster_name"},
                                 {1, 80, " -j"}, {1, 114, " job_id"}, {1, 43, " }"}};
    PrintUsagePieces(pieces);
}

void help() {
    usage();
    PrintInfoOptions();
    dprintfx(0x83, 0, 1, 63, " -q  Specifies quiet mode: print no messages other than error messages.");
    dprintfx(3, 0, "\n\n");
    dprintfx(0x83, 0, 1, 113, " -C");
    dprintfx(0x83, 0, 1, 115, " cluster_name");
    dprintfx(0x83, 0, 54, 1, "  Specifies a single cluster name that the job will be moved to.");
    dprintfx(3, 0, "\n\n");
    dprintfx(0x83, 0, 1, 80, " -j");
    dprintfx(0x83, 0, 1, 114, " job_id");
    dprintfx(0x83, 0, 54, 2, "  Specifies a job id to be moved.");
    dprintfx(3, 0, "\n");
}

}  // namespace

int main(int argc, char **argv) {
    CmdFrameOptions o;
    o.info_on_first_argument = false;
    o.usage_on_any_argument = true;
    o.severe_printer = true;
    CmdFrame frame("zvmovejob", o);
    frame.start(
        argc, argv, [](int) { usage(); }, nullptr);
    const char *cluster = nullptr, *job = nullptr;
    int c;
    // With this at 0 getopt() prints nothing itself; an unknown option, or -C or -j without its
    // value, arrives as '?' in the default case.
    opterr = 0;
    while ((c = getopt(argc, argv, "v?HC:j:")) != -1) {
        switch (c) {
            case 'C':
                cluster = optarg;
                break;
            case 'j':
                job = optarg;
                break;
            default:
                frame.infoOption(c, usage, help);
        }
    }
    if (!cluster || !job) {
        usage();
        frame.exit(1);
    }
    // The request borrows both strings from argv, so nothing has to be freed. If -C or -j was
    // repeated, the last one counts.
    ZvMoveJobRequest r;
    r.cluster_name = const_cast<char *>(cluster);
    r.job_id = const_cast<char *>(job);
    ZvMoveJobRequest *list[2] = {&r, nullptr};
    ZvError *error = nullptr;
    int rc;
    {
        // Only the library's own lines (the severe flag) print while the move runs.
        DefaultPrinterScope during(frame.severePrinter());
        rc = zv_move_job(330, &error, list);
    }
    // Called after the scope has closed, so that these messages do not go through the printer used
    // during the move, and on success as well as on failure.
    zv_error(&error, 1);
    frame.exit(rc == 0 ? 0 : 1);
}
