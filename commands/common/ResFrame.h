// The frame the reservation commands share (zvmkres, zvchres, zvrmres, zvqres, zvbind): the
// synopsis as their usage, the long help's start and end, the start with the configuration they
// cannot go without, and the options they read alike. Each program keeps its synopsis, the rest
// of its help, its own options and its call.
#ifndef ZV_COMMANDS_RESFRAME_H
#define ZV_COMMANDS_RESFRAME_H

#include "common/CmdFrame.h"
#include "common/ResCommon.h"

class ResFrame : public CmdFrame {
public:
    // synopsis: the usage; with_quiet: -q is an option; body: the long help after the options
    // every reservation command has.
    ResFrame(const char *name, const CmdMessage &synopsis, bool with_quiet, void (*body)());

    // CmdFrame's start (-?, -H and -v answered before the configuration is read; the other
    // options only after it), the process object, the output printer.
    void open(int argc, char **argv);

    // The synopsis; a status other than 0 ends the command with it.
    static void usage(int status);
    // The synopsis, the common options, the command's own; status 0.
    [[noreturn]] static void help();

    // The letter of the next word, the cursor moved past it; a word that is no option is a
    // usage error.
    char nextOption(char ***cursor);
    // -q (where it is one), -?, -H and -v; any other letter is a usage error.
    void commonOption(char letter);
    bool quiet() const { return quiet_; }

    // A list option's words: 2512-848 (for what and option, in its first form or not) and usage
    // when none follows; null, the list reader's message printed, when none could be collected.
    char **listArgument(char ***cursor, ListKind kind, const char *what, const char *option, bool first_form);
    // -h's list: 2512-250 and usage when none follows; else as listArgument.
    char **hostArgument(char ***cursor);

private:
    static ResFrame *current_;
    CmdMessage synopsis_;
    bool with_quiet_;
    void (*body_)();
    bool quiet_ = false;
};

#endif
