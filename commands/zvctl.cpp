// zvctl: the control command. Of its keywords this program has purgeschedd so far: zvpurgeschedd
// run for the host named with -h; zvctl ends with its status.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "common/CtlPurgeSchedd.h"
#include "log/dprintf.h"

namespace {

CmdFrame *g_frame = nullptr;

void usage(int status) {
    fprintf(stderr, "%s: Usage: zvctl [-?] [-H] [-v] [-q] [-h hostname] purgeschedd\n", MyName);
    if (status) g_frame->exit(status);
}

[[noreturn]] void help() {
    usage(0);
    g_frame->exit(0);
}

}  // namespace

int main(int argc, char **argv) {
    CmdFrameOptions o;
    o.config_required = true;
    CmdFrame frame("zvctl", o);
    g_frame = &frame;
    frame.start(argc, argv, usage, help);
    std::string host, keyword;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!strcmp(a, "-h") && i + 1 < argc) {
            host = argv[++i];
        } else if (!strcmp(a, "-q")) {
            continue;
        } else if (a[0] == '-' || !keyword.empty()) {
            usage(1);
        } else {
            keyword = a;
        }
    }
    if (keyword.empty()) usage(1);
    if (keyword != "purgeschedd") {
        fprintf(stderr, "%s: the keyword %s is not available in this release.\n", MyName, keyword.c_str());
        frame.exit(1);
    }
    if (host.empty()) {
        dprintfx(0x83, 0, 8, 15, "%1$s: 2512-189 No schedd host was specified.\n", MyName);
        usage(1);
    }
    frame.exit(runPurgeSchedd(MyName, host));
}
