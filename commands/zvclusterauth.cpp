// zvclusterauth: root makes this cluster's key, its certificate and the directory of the other
// clusters' certificates for the connections between clusters; the library does the work.
#include "api/ZvClusterAuth.h"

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

void usage() {
    const UsagePiece pieces[] = {{1, 42, " {"},  {1, 46, " -?"}, {1, 45, " |"},
                                 {1, 44, " -H"}, {1, 45, " |"},  {1, 47, " -v"},
                                 {1, 45, " |"},  {1, 116, "-k"}, {1, 43, " }"}};
    PrintUsagePieces(pieces);
}

void help() {
    usage();
    PrintInfoOptions();
    dprintfx(3, 0, " ");
    dprintfx(0x83, 0, 1, 116, "-k");
    dprintfx(0x83, 0, 54, 5,
             "  Creates a public and private key, a security certificate, and a directory\n"
             "     for authorized keys.");
    dprintfx(3, 0, "\n");
}

}  // namespace

int main(int argc, char **argv) {
    CmdFrameOptions o;
    o.info_on_first_argument = false;
    o.usage_on_any_argument = true;
    o.severe_printer = true;
    o.zv_out_printer = true;  // the error printer then passes only the library's severe lines
    CmdFrame frame("zvclusterauth", o);
    frame.start(
        argc, argv, [](int) { usage(); }, nullptr);
    int keys = 0;
    int c;
    opterr = 0;
    while ((c = getopt(argc, argv, "v?Hk")) != -1) {
        switch (c) {
            case 'k':
                keys++;
                break;
            default:
                frame.infoOption(c, usage, help);
        }
    }
    if (keys != 1) {
        usage();
        frame.exit(1);
    }
    frame.apiProcess();
    ZvClusterAuthRequest r{0};
    ZvClusterAuthRequest *request[] = {&r, nullptr};
    ZvError *error = nullptr;
    int rc;
    {
        DefaultPrinterScope during(frame.severePrinter());
        rc = zv_cluster_auth(330, &error, request);
    }
    zv_error(&error, 1);
    frame.exit(rc == 0 ? 0 : 1);
}
