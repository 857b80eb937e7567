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

#endif
