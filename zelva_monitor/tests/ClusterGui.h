// The interface against a real cluster, as the tests drive it: a user's interface in a child, the
// lines of steps selected, prompts answered, the messages pane read.
#ifndef ZV_XZELVA_CLUSTERGUI_H
#define ZV_XZELVA_CLUSTERGUI_H

// clang-format off
#include <Xm/Xm.h>
#include <Xm/List.h>
#include <Xm/SelectioB.h>
// clang-format on

#include <fcntl.h>
#include <grp.h>
#include <libgen.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/cluster/Cluster.h"
#include "../actions/Actions.h"
#include "../frame/xzelva.h"
#include "../lists/Lists.h"
#include "../lists/Runner.h"
#include "Click.h"
#include "GuiDriver.h"

namespace zvgui {

using namespace zvcluster;

inline std::string pane() { return tkGetText(message_area.text); }
inline void clear_pane() { tkAddText(&message_area, nullptr, 0); }

// The state column of a step in zvq's listing, run by this process; "" when it is not listed.
inline std::string state_of(const std::vector<std::string> &env, const std::string &step) {
    return Cluster::stateInListing(runProgram({binDir() + "/zvq"}, env), step);
}

// The job pane's line of a step, after a fresh query; -1 when it is not listed.
inline int line_of(const std::string &step) {
    JobRefreshNow();
    for (size_t i = 0; i < cmd_ProcList.size(); ++i) {
        const Proc *p = cmd_ProcList[i];
        std::string tail = "." + std::to_string(p->job_number) + "." + std::to_string(p->step_number);
        if (step.size() > tail.size() && step.compare(step.size() - tail.size(), tail.size(), tail) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

// Selects exactly the given lines of a pane, as the user's extended selection makes them.
inline void select_positions(Widget list, const std::vector<int> &at) {
    XmListDeselectAllItems(list);
    unsigned char policy = 0;
    XtVaGetValues(list, XmNselectionPolicy, &policy, nullptr);
    XtVaSetValues(list, XmNselectionPolicy, XmMULTIPLE_SELECT, nullptr);
    for (int p : at)
        if (p >= 0) XmListSelectPos(list, p + 1, False);
    XtVaSetValues(list, XmNselectionPolicy, policy, nullptr);
}

// Selects exactly the lines of the given steps in the job pane (none for an empty list).
inline void select_steps(const std::vector<std::string> &steps) {
    std::vector<int> at;
    for (auto &s : steps) at.push_back(line_of(s));
    select_positions(job_status, at);
}

// Selects exactly the machines' lines in the machines pane, after a fresh query.
inline void select_machines(const std::vector<std::string> &names) {
    HostRefreshNow();
    std::vector<int> at;
    for (auto &n : names)
        for (size_t i = 0; i < cmd_StatusList.size(); ++i)
            if (cmd_StatusList[i]->name == n) at.push_back(static_cast<int>(i));
    select_positions(machine_status, at);
}

// An entry fired as the user's click, under the prompt setting given; the question it opens
// answered Yes.
inline void fire_and_confirm(const char *name, bool prompt, const std::string &what) {
    app_data.prompt = prompt ? True : False;
    action_question = nullptr;
    fire(name);
    if (!prompt) return;
    if (!action_question) return GuiDriver::fail(what + ": no question");
    XtCallCallbacks(action_question, XmNokCallback, nullptr);
}

// The interface, in a child, as user u (root when u is null) on the cluster's machine m: the
// cluster's environment, a TMPDIR of its own, the installed programs, the resources given as
// arguments; fn runs once the panes are filled.
inline std::string interface_as(Cluster &c, GuiDriver &x, const ClusterUser *u,
                                const std::function<void()> &fn, const std::vector<std::string> &args = {},
                                size_t m = 0) {
    std::string home = u ? c.home(*u) : c.dir(), tmp = home + "/tmp." + (u ? u->name : "root");
    mkdir(tmp.c_str(), 0700);
    if (u) {
        // The server's cookie becomes the user's.
        std::string auth = x.authFile();
        std::vector<char> d(auth.begin(), auth.end());
        d.push_back('\0');
        if (chmod(dirname(d.data()), 0711) != 0 || chown(auth.c_str(), u->uid, u->gid) != 0 ||
            chown(tmp.c_str(), u->uid, u->gid) != 0)
            return "cannot hand the display to the user\n";
    }
    auto env = c.env(c.machine(m));
    return GuiDriver::inChild([&] {
        for (auto &e : env) putenv(strdup(e.c_str()));
        setenv("HOME", home.c_str(), 1);
        setenv("TMPDIR", tmp.c_str(), 1);
        if (u && (setgroups(0, nullptr) != 0 || setgid(u->gid) != 0 || setuid(u->uid) != 0 ||
                  chdir(home.c_str()) != 0))
            return GuiDriver::fail("cannot become the user");
        static std::vector<std::string> words;
        words = args;
        words.insert(words.begin(), "xzelva");
        static std::vector<char *> argv;
        argv.clear();
        for (auto &w : words) argv.push_back(const_cast<char *>(w.c_str()));
        argv.push_back(nullptr);
        xzelva_setup(static_cast<int>(words.size()), argv.data(), false, nullptr);
        app_data.prompt = False;
        JobRefreshNow();
        HostRefreshNow();
        fn();
    });
}

// Signals to a daemon of the cluster (root's) asked by an interface that runs as a user: a thread
// of the test's own process sends them. Made before the interface's child starts.
class DaemonSignaller {
public:
    explicit DaemonSignaller(pid_t pid) : pid_(pid) {
        if (pipe2(fds_, O_CLOEXEC) != 0) return;
        thread_ = std::thread([this] {
            int sig = 0;
            while (read(fds_[0], &sig, sizeof sig) == static_cast<ssize_t>(sizeof sig)) kill(pid_, sig);
        });
    }
    ~DaemonSignaller() {
        if (fds_[1] >= 0) close(fds_[1]);
        if (thread_.joinable()) thread_.join();
        if (fds_[0] >= 0) close(fds_[0]);
        kill(pid_, SIGCONT);
    }
    DaemonSignaller(const DaemonSignaller &) = delete;
    DaemonSignaller &operator=(const DaemonSignaller &) = delete;
    // From the interface's child: true once the signal has taken (stopped, going again, gone).
    bool send(int sig) {
        if (fds_[1] < 0 || write(fds_[1], &sig, sizeof sig) != static_cast<ssize_t>(sizeof sig)) return false;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(zvtest::scaled_seconds(30));
        for (;;) {
            char st = state();
            if (sig == SIGSTOP   ? Cluster::threadsStopped(pid_)
                : sig == SIGCONT ? st != 'T'
                                 : st == 0 || st == 'Z')
                return true;
            if (std::chrono::steady_clock::now() > end) return false;
            usleep(20000);
        }
    }

private:
    // The state letter of /proc/<pid>/stat; 0 when the process is gone.
    char state() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string line;
        if (!std::getline(in, line)) return 0;
        size_t close_paren = line.rfind(')');
        return close_paren != std::string::npos && close_paren + 2 < line.size() ? line[close_paren + 2] : 0;
    }
    pid_t pid_;
    int fds_[2] = {-1, -1};
    std::thread thread_;
};

// The cluster's settings every case shares: one step at a time, the interface's programs the
// installed ones (a build tree may be root's alone), an empty administration file.
inline void common_settings(Cluster &c, int machines = 1) {
    c.machines(machines);
    for (int i = 0; i < machines; ++i) c.machine(static_cast<size_t>(i)).stanza = "\tMAX_STARTERS = 1\n";
    FILE *admin = fopen((c.dir() + "/admin").c_str(), "w");
    if (admin) fclose(admin);
    c.set("ADMIN_FILE = " + c.dir() + "/admin");
    c.set("BIN = " + binDir());
}

// A job of u's that waits for "<name>.go" in u's home; its step id.
inline std::string waiting_job(Cluster &c, const ClusterUser &u, const std::string &name,
                               const std::string &extra = "") {
    std::string file = name + ".cmd";
    c.writeFile(u, file,
                "#!/bin/sh\n# @ job_name = " + name + "\n# @ output = /dev/null\n# @ error = /dev/null\n" +
                    extra + "# @ queue\nwhile [ ! -e \"$HOME/" + name + ".go\" ]; do sleep 0.2; done\n");
    std::string out, id = c.submit(u, 0, file, &out);
    EXPECT_FALSE(id.empty()) << out;
    return id + ".0";
}

}  // namespace zvgui

#endif
