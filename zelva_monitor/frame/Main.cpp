// Main-window actions: the message log, its snapshot, the debug switches and the restart.
#include "Main.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Lists.h"
#include "log/dprintf.h"
#include "xzelva.h"

std::string Default_Log_File, Default_Snapshot_File, Self_Exe;

namespace {
std::string under_start(const char *name) {
    if (name && name[0] == '/') return name;
    return Startup_Dir + "/" + (name ? name : "");
}
}  // namespace

void message_logger(const char *name) {
    if (message_area.logging && message_area.log) fclose(message_area.log);
    message_area.log = nullptr;
    message_area.logging = 0;
    std::string full = under_start(name);
    message_area.log_name = full;
    Default_Log_File = full;
    FILE *f = fopen(full.c_str(), "a+");
    if (!f) {
        xzelva_dprintf(0x83, 1, 6, "%1$s: 2512-005 Open failed for file %2$s, errno = %3$ld\n", "xzelva",
                       full.c_str(), static_cast<long>(errno));
        return;
    }
    xzelva_dprintf(0x83, 33, 9, "Logging started to %s\n", full.c_str());
    message_area.log = f;
    message_area.logging = 1;
}

void snapshot_log(const char *name) {
    std::string path = under_start(name);
    FILE *f = fopen(path.c_str(), "w");
    if (!f) {
        xzelva_dprintf(0x83, 1, 6, "%1$s: 2512-005 Open failed for file %2$s, errno = %3$ld\n", "xzelva",
                       path.c_str(), static_cast<long>(errno));
        return;
    }
    Default_Snapshot_File = name ? name : "";
    std::string text = tkGetText(message_area.text);
    if (fprintf(f, "%s", text.c_str()) < 0)
        xzelva_dprintf(0x83, 1, 11, "%1$s: 2512-016 Unable to write file %2$s\n", "xzelva", path.c_str());
    fclose(f);
}

void Main_Init_Log(const char *logfile, const char *snapfile, bool logging) {
    if (logfile) Default_Log_File = logfile;
    if (snapfile) Default_Snapshot_File = snapfile;
    if (logging) message_logger(Default_Log_File.c_str());
}

void MainMessageNoLogging(Widget, XtPointer, XtPointer) {
    if (!message_area.log_name.empty())
        xzelva_dprintf(0x83, 33, 11, "Message logging to %s has stopped.\n", message_area.log_name.c_str());
    else
        xzelva_dprintf(0x83, 33, 10, "Message logging has stopped.\n");
    if (message_area.logging && message_area.log) fclose(message_area.log);
    message_area.log = nullptr;
    message_area.log_name.clear();
    message_area.logging = 0;
}

void MainDebugSet(Widget, XtPointer flag, XtPointer) {
    unsigned long long f = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(flag));
    if (DebugFlags & f) {
        xzelva_dprintf(D_ALWAYS, 0, 0, "Unsetting debug flag\n");
        DebugFlags &= ~f;
    } else {
        xzelva_dprintf(D_ALWAYS, 0, 0, "Setting debug flag\n");
        DebugFlags |= f;
    }
}

// The same program again, by its own path and never through a shell, with the debug menus.
void MainRestart(Widget, XtPointer, XtPointer) {
    pid_t pid = fork();
    if (pid > 0) exit(0);
    setsid();
    closefrom(3);
    std::string exe = Self_Exe.empty() ? std::string("/proc/self/exe") : Self_Exe;
    char arg0[] = "xzelva", debug[] = "-debug";
    const char *slash = strrchr(exe.c_str(), '/');
    std::string name = slash ? slash + 1 : exe;
    char *argv[] = {name.empty() ? arg0 : const_cast<char *>(name.c_str()), debug, nullptr};
    execv(exe.c_str(), argv);
    xzelva_dprintf(0x83, 33, 122, "2539-006 Could not execute command %s. errno=%d\n", exe.c_str(), errno);
    _exit(1);
}
