/*
 * Runs the start, the shared options and the list arguments of a reservation command. The
 * constructor records the object in current_, because usage and help are static, to be passed to
 * start as plain functions, and reach the synopsis and the help body through it. A ResFrame must
 * therefore exist before either is called, and a later one takes the place of the first.
 */
#include "common/ResFrame.h"

#include "common/CmdArgs.h"
#include "log/dprintf.h"
#include "util/zvversion.h"

namespace {
CmdFrameOptions resOptions() {
    CmdFrameOptions o;
    o.info_on_first_argument = false;
    o.config_required = true;
    return o;
}
}  // namespace

ResFrame *ResFrame::current_ = nullptr;

ResFrame::ResFrame(const char *name, const CmdMessage &synopsis, bool with_quiet, void (*body)())
    : CmdFrame(name, resOptions()), synopsis_(synopsis), with_quiet_(with_quiet), body_(body) {
    current_ = this;
}

void ResFrame::open(int argc, char **argv) {
    start(argc, argv, usage, help);
    apiProcess();
    Printer::setDefPrinter(outPrinter());
}

void ResFrame::usage(int status) {
    const CmdMessage &s = current_->synopsis_;
    dprintfx(0x83, 0, s.set, s.number, s.text, MyName);
    if (status) current_->exit(status);
}

void ResFrame::help() {
    const CmdMessage &s = current_->synopsis_;
    dprintfx(0x83, 0, s.set, s.number, s.text, MyName);
    commonHelp(current_->with_quiet_);
    current_->body_();
    current_->exit(0);
}

// The cursor must stand on a word, not on the closing null. A lone "-" is refused like a word
// without a dash.
char ResFrame::nextOption(char ***cursor) {
    char *w = *(*cursor)++;
    if (w[0] != '-' || !w[1]) usage(1);
    return w[1];
}

void ResFrame::commonOption(char letter) {
    switch (letter) {
        case 'q':
            if (!with_quiet_) usage(1);
            quiet_ = true;
            break;
        case '?':
            usage(0);
            exit(0);
        // help does not return, so control cannot run on into the version case.
        case 'H':
            help();
        case 'v':
            zv_print_version(MyName);
            exit(0);
        default:
            usage(1);
    }
}

char **ResFrame::listArgument(char ***cursor, ListKind kind, const char *what, const char *option,
                              bool first_form) {
    if (missingWord(*cursor)) {
        noneSpecified(what, option, first_form);
        usage(1);
    }
    return takeList(cursor, kind);
}

char **ResFrame::hostArgument(char ***cursor) {
    if (missingWord(*cursor)) {
        noHostList();
        usage(1);
    }
    return takeList(cursor, HOST_LIST);
}
