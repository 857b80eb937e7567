// The start-up every command shares: printers and the catalog, the character check, -?, -H and -v,
// the -X cluster loop, and the file that names the active central manager.
#ifndef ZV_COMMANDS_CMDFRAME_H
#define ZV_COMMANDS_CMDFRAME_H

#include <nl_types.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "log/Printer.h"
#include "text/zvstring.h"
#include "util/SimpleVector.h"

struct CmdFrameOptions {
    bool null_printer = true;     // a printer to /dev/null for noise the user must not see
    bool zv_out_printer = false;  // the output printer is a ZvPrinter (ZV_COMMAND_DEBUG applies)
    bool severe_printer = false;  // a printer on standard error with the severe flag
    bool severe_is_default = false;
    bool ascii_check = true;
    bool info_on_first_argument = true;  // -?, -H, -v looked at before anything else
    bool usage_on_any_argument = false;  // any word starting "-?" (the program name too) asks for usage
    bool config_required = false;        // without a configuration the command ends (status 1); it
                                         // answers -?, -H and -v first, wherever they stand
    bool plain_lines = false;            // no time stamp before any line it prints (a file reader's
                                         // own lines and the library's alike)
};

class ApiProcess;
class ZvQuery;

// A catalog entry and its default text; the program's name is its one argument.
struct CmdMessage {
    int set;
    int number;
    const char *text;
};

// 1 after the undocumented option "-DEBUG" (zvq, zvstatus, zvclass): their plain debug lines print.
extern int Cmd_Debug;

class CmdFrame {
public:
    using UsageFn = void (*)(int status);
    using HelpFn = void (*)();

    CmdFrame(const char *name, const CmdFrameOptions &opts);
    ~CmdFrame();
    CmdFrame(const CmdFrame &) = delete;
    CmdFrame &operator=(const CmdFrame &) = delete;

    // Printers, the character check and the information options. Returns only when the command
    // goes on; exits 0 after -?, -H or -v and 1 after a refused argument.
    void start(int argc, char **argv, UsageFn usage, HelpFn help);

    // The next pass of the -X loop: false when every cluster was visited. With no names one pass runs.
    bool nextCluster(const SimpleVector<string> &names, bool xGiven);

    // The command's process object with its configuration read, the reader's lines kept from the
    // user. Without a configuration it prints 2512-023 (once, however often it is asked) and the
    // command goes on, or ends with status 1 when the command needs one; a process object that
    // could not be set up ends the command with status 1 and no message.
    ApiProcess *apiProcess();
    // A message naming the configuration file and why, when it cannot be read as a regular file;
    // the command ends (status 1) when something else than a regular file is in its place.
    void requireConfiguration();
    // The same for the administration file the configuration names; the command ends (status 1)
    // when it cannot be read, since then no central manager is known to ask.
    void requireAdministrationFile();

    // The end of a getopt loop for a command whose usage and help take no status: -H the help and
    // -v the version (status 0), any other letter the usage (status 1).
    [[noreturn]] void infoOption(int letter, void (*usage)(), void (*help)());

    // Resets the default printer and gives up the printers.
    void finish();
    [[noreturn]] void exit(int status);

    Printer *nullPrinter() const { return null_; }
    Printer *outPrinter() const { return out_; }
    Printer *severePrinter() const { return severe_; }
    nl_catd catd() const { return catd_; }

private:
    CmdFrameOptions opts_;
    Printer *null_ = nullptr;
    Printer *out_ = nullptr;
    Printer *severe_ = nullptr;
    nl_catd catd_ = reinterpret_cast<nl_catd>(-1);
    int pass_ = 0;
    ApiProcess *api_ = nullptr;
};

// Makes during the default printer for the life of the object (null: keeps the one in force) and
// puts the earlier one back at its end, since the process object's set-up installs its own.
class DefaultPrinterScope {
public:
    explicit DefaultPrinterScope(Printer *during = nullptr);
    ~DefaultPrinterScope();
    DefaultPrinterScope(const DefaultPrinterScope &) = delete;
    DefaultPrinterScope &operator=(const DefaultPrinterScope &) = delete;

private:
    Printer *saved_;
};

// The check of the commands only an administrator may issue: without the CXSEC mechanism the caller
// must be a Zelvane administrator; with it the administrator group is read into admin_group. A
// refusal prints its message and ends the command with status 1.
void AdministratorCheck(CmdFrame &frame, ApiProcess *process, string &admin_group);

// A central manager's answer short of some job queue daemons' jobs (just started, or they have not
// sent them since): the library's line naming them, prefixed by the program's name. True when
// told: the command then fails, whatever it listed.
bool TellIncomplete(const char *name, const ZvQuery &q);

// The hosts of a command's list that the configuration does not hold (no machine stanza, not on
// the machine list) and that the answer did not list either (answered: the names it did), each
// named as not in the machine list. True when any was: the command then fails.
bool TellUnconfiguredHosts(const char *name, char **hosts, const std::vector<std::string> &answered = {});

// One piece of a synopsis from the catalog; text is what prints when the catalog lacks the entry.
struct UsagePiece {
    int set;
    int number;
    const char *text;
};
// "Usage: <name>", the pieces, a line end.
void PrintUsagePieces(std::span<const UsagePiece> pieces);
// The start of a long help: "Options:", -?, -H and -v, each entry followed by a blank line.
void PrintInfoOptions();

// The file "Zelva_CM" in dir: opened under a 022 creation mask, never through a symbolic link;
// null when dir is null or on failure.
FILE *OpenCmFile(const char *dir, const char *mode);

// The name of the active central manager written in dir/Zelva_CM: at most 256 bytes, a trailing
// line end dropped; null when the file cannot be read or holds no name. The caller frees it.
char *ReadCmRec(const char *dir);

// The central manager zvq asks: the one named in Zelva_CM in the local machine's log directory,
// else the cluster's first configured central manager; null when neither is known. The caller frees it.
char *active_central_manager();

#endif
