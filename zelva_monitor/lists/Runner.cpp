// Commands run in the background by argument vector, their output in the messages pane or a window.
#include "Runner.h"

#include <Xm/Form.h>
#include <Xm/PushB.h>
#include <Xm/Text.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "log/dprintf.h"
#include "xzelva.h"

// Starts programs from argument vectors with posix_spawn, without a shell, and brings their output
// back through pipes. tkSystem, tkSystemTo, tkPopen and tkCollect return at once: they hand the
// read end to the Xt event loop, whose callback takes one chunk per call and closes the pipe at
// its end. tkCapture instead blocks until the program is done. All of them go through spawn, and
// the parent must close its write end afterwards, or the end of the output would not be seen.
// env_change carries an environment change from tkSystemEnv down to child_environment. The popups
// at the end share text_window.
extern char **environ;

// Filled by submit_error_cb while a submit runs, shown in a window at the end of its error output,
// then emptied for the next one.
std::vector<std::string> errdetail_lines;
// Counts of windows opened by tkPopenStringsPopup and tkErrStringsPopup. Closing a window does not
// lower them.
int tk_output_windows = 0, tk_error_windows = 0;
std::vector<std::string> last_error_window_lines;
std::vector<std::string> last_details_lines;

namespace {

// The directory of the running program, asked of /proc once and then kept. A failed readlink
// leaves dir empty, so the next call tries again.
std::string own_directory() {
    static std::string dir;
    if (dir.empty()) {
        char b[PATH_MAX];
        // readlink does not terminate its result, so one byte is held back for the null.
        ssize_t n = readlink("/proc/self/exe", b, sizeof b - 1);
        if (n > 0) {
            b[n] = '\0';
            char *s = strrchr(b, '/');
            if (s) *s = '\0';
            dir = b;
        }
    }
    return dir;
}

// The system's own programs come from where they are installed; the rest from PATH.
std::string program_path(const std::string &name, bool &search) {
    search = false;
    // A name with a slash is a path already and is used as it stands.
    if (name.find('/') != std::string::npos) return name;
    if (name.compare(0, 2, "zv") == 0 && name != "zvtg") {
        // The configuration's BIN when it names one, else the interface's own directory.
        std::string d = runner_bin_dir.empty() ? own_directory() : runner_bin_dir;
        std::string p = d + "/" + name;
        // If the program is not executable there, the lookup falls through to a PATH search
        // instead of failing.
        if (!d.empty() && access(p.c_str(), X_OK) == 0) return p;
    }
    search = true;
    return name;
}

// Joins the arguments for messages only. Nothing is quoted, so the text must not be run as a
// command.
std::string command_text(const std::vector<std::string> &argv) {
    std::string t;
    for (const auto &a : argv) t += (t.empty() ? "" : " ") + a;
    return t;
}

// Null except while tkSystemEnv is inside tkSystem; the object belongs to the caller of
// tkSystemEnv.
const TkEnvChange *env_change = nullptr;

// Tells whether the requested change sets or unsets the variable of a "NAME=value" entry.
bool changed_name(const char *entry) {
    if (!env_change) return false;
    auto same = [entry](const std::string &name) {
        // The equals sign must follow the name directly, so "PATH" matches "PATH=/bin" but not
        // "PATHX=1". The character is read only after strncmp has shown the entry to be long
        // enough.
        return !strncmp(entry, name.c_str(), name.size()) && entry[name.size()] == '=';
    };
    for (const auto &n : env_change->unset)
        if (same(n)) return true;
    for (const auto &kv : env_change->set)
        if (same(kv.substr(0, kv.find('=')))) return true;
    return false;
}

// The child's environment: the interface's own, with the served cluster when there is one.
std::vector<char *> child_environment(std::vector<std::string> &store) {
    std::vector<char *> env;
    for (char **e = environ; e && *e; ++e) {
        if (!strncmp(*e, "ZV_CLUSTER_LIST=", 16) && app_data.XCluster) continue;
        if (changed_name(*e)) continue;
        env.push_back(*e);
    }
    // A change that names ZV_CLUSTER_LIST wins over the served cluster, even when it only unsets
    // the variable.
    if (app_data.XCluster && !changed_name("ZV_CLUSTER_LIST=")) {
        store.push_back(std::string("ZV_CLUSTER_LIST=") + app_data.XCluster);
        env.push_back(const_cast<char *>(store.back().c_str()));
    }
    // These pointers lead into env_change, others into environ and store, so all three must stay
    // put until the child is started.
    if (env_change)
        for (const auto &kv : env_change->set) env.push_back(const_cast<char *>(kv.c_str()));
    env.push_back(nullptr);
    return env;
}

// Has no destructor: whoever opens it closes both ends. After a plain close() of one end the
// number stays in fd, so close_all must not follow.
struct Pipe {
    int fd[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other programs. The copies that spawn makes on 1 and 2
    // do not carry the flag.
    bool open() { return pipe2(fd, O_CLOEXEC) == 0; }
    void close_all() {
        for (int &f : fd)
            if (f >= 0) {
                close(f);
                f = -1;
            }
    }
};

// Starts argv with standard input /dev/null and output and error on the given write ends; 0 or errno.
// An output file replaces the output descriptor; an error descriptor of -1 is /dev/null, of -2 the
// interface's own.
int spawn(const std::vector<std::string> &argv, int out, int err, pid_t *pid,
          const char *out_file = nullptr) {
    if (argv.empty()) return ENOENT;
    bool search = false;
    std::string prog = program_path(argv[0], search);
    std::vector<char *> av;
    for (const auto &a : argv) av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    std::vector<std::string> store;
    // Short strings keep their text inside the object, so a reallocation of store would invalidate
    // pointers already placed in env.
    store.reserve(2);
    std::vector<char *> env = child_environment(store);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child carries these actions out in the order they are added.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (out_file)
        posix_spawn_file_actions_addopen(&fa, 1, out_file, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    else
        posix_spawn_file_actions_adddup2(&fa, out, 1);
    if (err == -1)
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    else if (err >= 0)
        posix_spawn_file_actions_adddup2(&fa, err, 2);
    // Must stay last: it closes the pipe's original descriptors, which the dup2 actions above
    // still need as their source.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    // The error comes back as the return value, not in errno, which is why callers print rc.
    int rc = search ? posix_spawnp(pid, prog.c_str(), &fa, nullptr, av.data(), env.data())
                    : posix_spawn(pid, prog.c_str(), &fa, nullptr, av.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc;
}

// Queues the procedure on the event loop instead of calling it, so it runs after the starting
// function has returned, even when the start failed. The record is its client data and must live
// until then.
void run_completion(TkCompletion *c) {
    if (c && c->procedure) XtAppAddTimeOut(AppContext, 0, c->procedure, c);
}

// The text goes in as an argument, so percent signs in a program's output are not taken as a
// format.
void write_chunk(const char *chunk) { xzelva_dprintf(D_ALWAYS | D_NOHEADER, 0, 0, "%s", chunk); }

// Reads once per call, so a talkative program cannot hold up the window. Zero bytes or a real
// error ends the input.
void input_read_cb(XtPointer client, int *fd, XtInputId *id) {
    char buf[8193];
    ssize_t n = read(*fd, buf, sizeof buf - 1);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
        close(*fd);
        XtRemoveInput(*id);
        // In tkSystem the error pipe carries a null client, so only the end of the standard output
        // reports completion.
        run_completion(static_cast<TkCompletion *>(client));
        return;
    }
    buf[n] = '\0';
    write_chunk(buf);
}

void submit_error_cb(XtPointer, int *fd, XtInputId *id) {
    char buf[8193];
    ssize_t n = read(*fd, buf, sizeof buf - 1);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
        if (!errdetail_lines.empty()) {
            tkErrStringsPopup(errdetail_lines, "", 0);
            errdetail_lines.clear();
        }
        close(*fd);
        XtRemoveInput(*id);
        return;
    }
    buf[n] = '\0';
    write_chunk(buf);
    // Keeps the first 10 chunks, of up to 8192 bytes, not 10 lines. Later ones still reach the
    // messages pane.
    if (errdetail_lines.size() < 10) errdetail_lines.emplace_back(buf);
}

// Made by tkPopen for one command and deleted by popen_output_cb at the end of the output.
struct OutputRecord {
    std::vector<std::string> lines;
};

void popen_output_cb(XtPointer client, int *fd, XtInputId *id) {
    auto *rec = static_cast<OutputRecord *>(client);
    char buf[8193];
    ssize_t n = read(*fd, buf, sizeof buf - 1);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
        // A command that printed nothing opens no window.
        if (!rec->lines.empty()) tkPopenStringsPopup(rec->lines, "", 0);
        delete rec;
        close(*fd);
        XtRemoveInput(*id);
        return;
    }
    buf[n] = '\0';
    // Chunks may break in the middle of a line; text_window joins them without a separator, which
    // restores the text.
    rec->lines.emplace_back(buf);
}

// Beside the main window when the screen has room for it there, else over the main window's right
// part: never over its menus at the top left.
void place_beside_main(Widget shell) {
    if (!toplevel || !XtIsRealized(toplevel)) return;
    Position mx = 0, my = 0;
    Dimension mw = 0;
    XtVaGetValues(toplevel, XmNx, &mx, XmNy, &my, XmNwidth, &mw, nullptr);
    XtWidgetGeometry want{};
    XtQueryGeometry(shell, nullptr, &want);
    // 600 stands in when the shell states no preferred width.
    int width = (want.request_mode & CWWidth) ? want.width : 600;
    int screen = WidthOfScreen(XtScreen(toplevel));
    int x = mx + mw;
    // With a screen of 1280, a main window at 100 that is 900 wide and a new one of 600, 1000 +
    // 600 does not fit. The result is the smaller of 680 and 400, so 400. The lower bound of 0
    // keeps a very wide window's left edge on the screen.
    if (x + width > screen) x = std::max(0, std::min(screen - width, mx + static_cast<int>(mw) / 3));
    XtVaSetValues(shell, XmNx, static_cast<Position>(x), XmNy, my, nullptr);
}

// Builds and pops up a read-only text window with a Close button. destroy_on_close chooses between
// tkDestroy and tkClose; a caller that keeps the returned shell for later passes false.
Widget text_window(const char *name, bool destroy_on_close, const std::vector<std::string> &lines, int help) {
    Widget shell = tkBuildShell(name, destroy_on_close ? tkDestroy : tkClose);
    Widget form = XtVaCreateManagedWidget(name, xmFormWidgetClass, shell, nullptr);
    // Created before the text, whose bottom edge is attached to it.
    Widget close_b = XtVaCreateManagedWidget("Close", xmPushButtonWidgetClass, form, XmNbottomAttachment,
                                             XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, nullptr);
    XtAddCallback(close_b, XmNactivateCallback, destroy_on_close ? tkDestroy : tkClose, shell);
    // The ten settings below fill this array exactly; one more needs a larger one.
    Arg a[10];
    int n = 0;
    // XtSetArg is a macro that uses its first argument twice, so n is raised outside it.
    XtSetArg(a[n], XmNeditMode, XmMULTI_LINE_EDIT), ++n;
    XtSetArg(a[n], XmNeditable, False), ++n;
    XtSetArg(a[n], XmNcursorPositionVisible, False), ++n;
    XtSetArg(a[n], XmNrows, 20), ++n;
    XtSetArg(a[n], XmNcolumns, 80), ++n;
    XtSetArg(a[n], XmNtopAttachment, XmATTACH_FORM), ++n;
    XtSetArg(a[n], XmNleftAttachment, XmATTACH_FORM), ++n;
    XtSetArg(a[n], XmNrightAttachment, XmATTACH_FORM), ++n;
    XtSetArg(a[n], XmNbottomAttachment, XmATTACH_WIDGET), ++n;
    XtSetArg(a[n], XmNbottomWidget, close_b), ++n;
    Widget text = XmCreateScrolledText(form, const_cast<char *>("text"), a, static_cast<Cardinal>(n));
    XtManageChild(text);
    if (help >= 0)
        XtAddCallback(text, XmNhelpCallback, tkHelp, reinterpret_cast<XtPointer>(static_cast<long>(help)));
    std::string all;
    for (const auto &l : lines) all += l;
    XmTextSetString(text, const_cast<char *>(all.c_str()));
    // Placed before it is realized, so the window first appears at its final position.
    place_beside_main(shell);
    XtRealizeWidget(shell);
    XtPopup(shell, XtGrabNone);
    return shell;
}

Widget errdetails_shell = nullptr;

}  // namespace

// The window of the last tkStringsPopup. The next call destroys it before building another, so
// there is at most one.
Widget details_shell = nullptr;
// While empty, programs whose names start with "zv" are looked for in the interface's own
// directory.
std::string runner_bin_dir;

// Gives no arguments when no cluster is named, so the result can be appended to a command
// unconditionally.
std::vector<std::string> x_option_args() {
    std::vector<std::string> v;
    if (app_data.XCluster && *app_data.XCluster) {
        v.emplace_back("-X");
        v.emplace_back(app_data.XCluster);
    }
    return v;
}

// Unlike mkargv it does not split at newlines, which stay part of the word. Quotes have no special
// meaning.
std::vector<std::string> split_words(const char *text) {
    std::vector<std::string> out;
    const char *p = text ? text : "";
    while (*p) {
        while (*p == ' ' || *p == '\t') ++p;
        const char *s = p;
        while (*p && *p != ' ' && *p != '\t') ++p;
        if (p > s) out.emplace_back(s, static_cast<size_t>(p - s));
    }
    return out;
}

void tkSystem(const std::vector<std::string> &argv, TkCompletion *done) {
    std::string cmd = command_text(argv);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) {
        xzelva_dprintf(0x83, 33, 117, "2539-001 Could not open input file (/dev/null) for pipe input.\n");
        xzelva_dprintf(0x83, 33, 118, "2539-002 %s was not executed.\n", cmd.c_str());
        return;
    }
    close(null);  // the child opens its own
    Pipe out, err;
    if (!out.open()) {
        xzelva_dprintf(0x83, 33, 119, "2539-003 Could not create stdout pipe from %s, errno = %d\n",
                       cmd.c_str(), errno);
        xzelva_dprintf(0x83, 33, 118, "2539-002 %s was not executed.\n", cmd.c_str());
        return;
    }
    if (!err.open()) {
        xzelva_dprintf(0x83, 33, 120, "2539-004 Could not create stderr pipe from %s, errno = %d\n",
                       cmd.c_str(), errno);
        xzelva_dprintf(0x83, 33, 118, "2539-002 %s was not executed.\n", cmd.c_str());
        out.close_all();
        return;
    }
    pid_t pid;
    int rc = spawn(argv, out.fd[1], err.fd[1], &pid);
    // The child has its own copies. While the parent held these open, read would not return 0 and
    // the completion would not run.
    close(out.fd[1]);
    close(err.fd[1]);
    if (rc != 0) {
        xzelva_dprintf(0x83, 33, 122, "2539-006 Could not execute command %s. errno=%d\n", cmd.c_str(), rc);
        close(out.fd[0]);
        close(err.fd[0]);
        run_completion(done);
        return;
    }
    // The completion follows the end of the standard output, which may come before the last error
    // text has been read.
    XtAppAddInput(AppContext, out.fd[0], reinterpret_cast<XtPointer>(XtInputReadMask), input_read_cb, done);
    bool submit = false;
    if (!argv.empty()) {
        const char *s = strrchr(argv[0].c_str(), '/');
        // Compares the last path component, so "/opt/bin/zvsubmit" counts as well as "zvsubmit".
        submit = !strcmp(s ? s + 1 : argv[0].c_str(), "zvsubmit");
    }
    XtAppAddInput(AppContext, err.fd[0], reinterpret_cast<XtPointer>(XtInputReadMask),
                  submit ? submit_error_cb : input_read_cb, nullptr);
}

void tkSystemEnv(const std::vector<std::string> &argv, TkCompletion *done, const TkEnvChange &change) {
    // The pointer is needed only while the child is being started, so change may go away once this
    // call returns.
    env_change = &change;
    tkSystem(argv, done);
    env_change = nullptr;
}

void tkSystemTo(const std::vector<std::string> &argv, const CmdOutput &out, TkCompletion *done) {
    if (out.file.empty()) {
        tkSystem(argv, done);
        return;
    }
    std::string cmd = command_text(argv);
    Pipe err;
    if (!err.open()) {
        xzelva_dprintf(0x83, 33, 120, "2539-004 Could not create stderr pipe from %s, errno = %d\n",
                       cmd.c_str(), errno);
        xzelva_dprintf(0x83, 33, 118, "2539-002 %s was not executed.\n", cmd.c_str());
        return;
    }
    pid_t pid;
    // The output descriptor of -1 is ignored, because spawn opens the named file in its place and
    // truncates it.
    int rc = spawn(argv, -1, err.fd[1], &pid, out.file.c_str());
    close(err.fd[1]);
    if (rc != 0) {
        xzelva_dprintf(0x83, 33, 122, "2539-006 Could not execute command %s. errno=%d\n", cmd.c_str(), rc);
        close(err.fd[0]);
        run_completion(done);
        return;
    }
    // The error output's end is the command's end here.
    XtAppAddInput(AppContext, err.fd[0], reinterpret_cast<XtPointer>(XtInputReadMask), input_read_cb, done);
}

// Blocks the calling thread until the program ends. An empty result means either no output or a
// failed start. size must be at least 1, or the splitting loop would not advance.
std::vector<std::string> tkCapture(const std::vector<std::string> &argv, size_t size, CmdOutput::Err err) {
    std::vector<std::string> lines;
    Pipe out;
    if (!out.open()) return lines;
    pid_t pid;
    // -1 sends the error output to /dev/null, and -2 leaves the interface's own in place.
    int efd = err == CmdOutput::ERR_JOIN ? out.fd[1] : err == CmdOutput::ERR_NULL ? -1 : -2;
    int rc = spawn(argv, out.fd[1], efd, &pid);
    close(out.fd[1]);
    if (rc != 0) {
        close(out.fd[0]);
        return lines;
    }
    std::string all;
    char buf[8192];
    // Everything is read before the wait below: a child stuck on a full pipe would not exit.
    for (;;) {
        ssize_t n = read(out.fd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        all.append(buf, static_cast<size_t>(n));
    }
    close(out.fd[0]);
    // Only this child is waited for; the event loop reaps the others.
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    size_t at = 0;
    while (at < all.size()) {
        size_t nl = all.find('\n', at);
        size_t end = nl == std::string::npos ? all.size() : nl + 1;
        // Newlines stay on their lines, and longer lines are cut: with size 4, "abcdef\nxy" gives
        // "abcd", "ef\n" and "xy".
        size_t len = std::min(end - at, size);
        lines.push_back(all.substr(at, len));
        at += len;
    }
    return lines;
}

bool zv_program_installed(const char *name) {
    bool search = false;
    std::string p = program_path(name, search);
    // A program that could be found only through PATH counts as not installed.
    return !search && access(p.c_str(), X_OK) == 0;
}

void tkPopen(const std::vector<std::string> &argv) {
    std::string cmd = command_text(argv);
    Pipe out;
    if (!out.open()) return;
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid;
    // Only the standard output is collected; the error output is dropped as with a read pipe.
    int rc = spawn(argv, out.fd[1], null >= 0 ? null : out.fd[1], &pid);
    if (null >= 0) close(null);
    close(out.fd[1]);
    if (rc != 0) {
        xzelva_dprintf(0x83, 33, 122, "2539-006 Could not execute command %s. errno=%d\n", cmd.c_str(), rc);
        close(out.fd[0]);
        return;
    }
    XtAppAddInput(AppContext, out.fd[0], reinterpret_cast<XtPointer>(XtInputReadMask), popen_output_cb,
                  new OutputRecord);
}

namespace {
// Turns chunks into whole lines, holding an unfinished one in partial between calls. Reads of "ab"
// and "c\nd" give the line "abc\n" and leave "d", which is added at the end of the output.
void collect_cb(XtPointer client, int *fd, XtInputId *id) {
    auto *rec = static_cast<TkCollected *>(client);
    char buf[8192];
    ssize_t n = read(*fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
        if (!rec->partial.empty()) rec->lines.push_back(rec->partial);
        rec->partial.clear();
        close(*fd);
        XtRemoveInput(*id);
        // done is part of the record, so the caller must keep the record until the completion has
        // run.
        run_completion(&rec->done);
        return;
    }
    rec->partial.append(buf, static_cast<size_t>(n));
    size_t e;
    while ((e = rec->partial.find('\n')) != std::string::npos) {
        rec->lines.push_back(rec->partial.substr(0, e + 1));
        rec->partial.erase(0, e + 1);
    }
}
}  // namespace

// Collects standard and error output together in the caller's record. The completion is also
// queued when the pipe or the start fails, so its procedure must cope with a record that received
// nothing.
void tkCollect(const std::vector<std::string> &argv, TkCollected *record) {
    Pipe out;
    if (!out.open()) {
        run_completion(&record->done);
        return;
    }
    pid_t pid;
    int rc = spawn(argv, out.fd[1], out.fd[1], &pid);
    close(out.fd[1]);
    if (rc != 0) {
        xzelva_dprintf(0x83, 33, 122, "2539-006 Could not execute command %s. errno=%d\n",
                       command_text(argv).c_str(), rc);
        close(out.fd[0]);
        run_completion(&record->done);
        return;
    }
    XtAppAddInput(AppContext, out.fd[0], reinterpret_cast<XtPointer>(XtInputReadMask), collect_cb, record);
}

void tkStringsPopup(const std::vector<std::string> &lines, const char *title, int help) {
    if (details_shell) XtDestroyWidget(details_shell);
    details_shell = text_window("details", false, lines, help);
    if (title && *title) XtVaSetValues(details_shell, XmNtitle, title, nullptr);
    last_details_lines = lines;
}

void tkErrStringsPopup(const std::vector<std::string> &lines, const char *, int help) {
    if (errdetails_shell) XtDestroyWidget(errdetails_shell);
    errdetails_shell = text_window("errdetails", false, lines, help);
    ++tk_error_windows;
    last_error_window_lines = lines;
}

// Each call opens a window of its own that is destroyed on closing, so no pointer to it is kept.
void tkPopenStringsPopup(const std::vector<std::string> &lines, const char *, int help) {
    text_window("details", true, lines, help);
    ++tk_output_windows;
}
