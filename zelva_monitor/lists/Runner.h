// Commands the interface runs: never through a shell, always in the background.
#ifndef ZV_XZELVA_RUNNER_H
#define ZV_XZELVA_RUNNER_H

#include <X11/Intrinsic.h>

#include <string>
#include <vector>

// A caller's record whose procedure runs once the command's standard output has ended; callers put
// it first in their own record and free that in the procedure.
struct TkCompletion {
    XtTimerCallbackProc procedure;
};

void tkSystem(const std::vector<std::string> &argv, TkCompletion *done);
void tkPopen(const std::vector<std::string> &argv);
// The same for a child whose environment differs from the interface's: the names in unset are left
// out and the "NAME=value" entries of set added. The interface's own environment stays as it is.
struct TkEnvChange {
    std::vector<std::string> unset, set;
};
void tkSystemEnv(const std::vector<std::string> &argv, TkCompletion *done, const TkEnvChange &change);
// A command whose standard output and error, joined, are collected as lines (each with its line
// end) for the caller's procedure, which runs once both have ended; the record comes first.
struct TkCollected {
    TkCompletion done;
    std::vector<std::string> lines;
    std::string partial;
};
void tkCollect(const std::vector<std::string> &argv, TkCollected *record);
void tkStringsPopup(const std::vector<std::string> &lines, const char *title, int help);
void tkErrStringsPopup(const std::vector<std::string> &lines, const char *title, int help);
void tkPopenStringsPopup(const std::vector<std::string> &lines, const char *title, int help);

// Where a command's standard error and output go besides the read pipe: the interface's own
// redirections, standing for "2>&1", "2>/dev/null", "> F" and ">/dev/null ".
struct CmdOutput {
    enum Err { ERR_PIPE, ERR_JOIN, ERR_NULL, ERR_OWN } err = ERR_PIPE;
    std::string file;  // empty: the pipe; else opened for writing, truncated, 0666 under the umask
};
// In the background: standard error to the messages pane, standard output to out.file when given.
void tkSystemTo(const std::vector<std::string> &argv, const CmdOutput &out, TkCompletion *done);
// Runs argv, reads its standard output to the end in pieces of at most size characters (a line
// ends a piece), then waits for the child; the error output follows err (ERR_PIPE: the
// interface's own standard error).
std::vector<std::string> tkCapture(const std::vector<std::string> &argv, size_t size,
                                   CmdOutput::Err err = CmdOutput::ERR_OWN);
// Whether the system's program is where the interface would run it from.
bool zv_program_installed(const char *name);

// "-X" and the served cluster, or nothing.
std::vector<std::string> x_option_args();
// A text typed or taken from a resource: words at blanks, nothing quoted or expanded.
std::vector<std::string> split_words(const char *text);

// Where the system's programs are installed (the configuration's BIN); empty: the interface's own
// directory.
extern std::string runner_bin_dir;
// What the tests read back.
extern int tk_output_windows, tk_error_windows;
extern std::vector<std::string> errdetail_lines;
extern std::vector<std::string> last_error_window_lines;
extern std::vector<std::string> last_details_lines;
extern Widget details_shell;  // the window tkStringsPopup shows, while it is there

#endif
