// One run of an installation exit: the program by argv as the administrator account, its
// standard input closed, its output and error drained together to their end, bounded in time.
#ifndef ZV_SCHEDD_EXITRUN_H
#define ZV_SCHEDD_EXITRUN_H

#include <vector>

#include "text/zvstring.h"

class ExitRun {
public:
    enum { RAN = 0, NOT_ACCESSIBLE = -1, NOT_STARTED = -2, TIMED_OUT = -3 };
    static constexpr unsigned int ANSWER_BYTES = 8192;
    static constexpr unsigned int ERROR_LOGGED = 4096;

    // label: what the exit's standard error is logged under ("Cluster Metric", ...).
    // args: the arguments after the program path.
    ExitRun(const string &label, const string &path, const std::vector<string> &args, bool read_answer);

    // Runs the exit within timeout seconds (0 or less: the configured EXIT_TIMEOUT). RAN when it
    // ended by itself; otherwise it counts as not run, errno() and text() say why.
    int run(int timeout = 0);

    // After RAN: the first line of the answer that is not empty (an answer only from the first
    // 8192 bytes), and how the program ended.
    bool hasAnswer() const { return has_answer_; }
    const string &answer() const { return answer_; }
    bool signaled() const { return signal_ != 0; }
    int termSignal() const { return signal_; }
    int coreDump() const { return core_; }  // 0 or 128
    int exitCode() const { return exit_code_; }
    int errnum() const { return errno_; }
    // Why it did not run (the time-out's text names the seconds).
    const string &text() const { return text_; }
    const string &errorOutput() const { return stderr_; }

    // Keeps the whole standard output and error, each up to bytes (a program whose output is the
    // answer, not a one-line exit); before run.
    void keepOutput(unsigned int bytes) { keep_ = bytes; }
    const string &output() const { return stdout_; }

    // The configured time-out in seconds.
    static int configuredTimeout();

private:
    string label_, path_;
    std::vector<string> args_;
    bool read_answer_;
    bool has_answer_ = false;
    string answer_, text_, stderr_, stdout_;
    unsigned int keep_ = 0;
    int signal_ = 0, core_ = 0, exit_code_ = 0, errno_ = 0;
};

#endif
