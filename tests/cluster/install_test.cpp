// An installed tree set up as the README says: the configuration from the installed samples, the
// master started without -f, a user's hello.cmd, the job's output under the submitter's umask,
// configuration reloads followed by jobs that run and can be cancelled, and a starter without
// zvcheckpriv beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "Cluster.h"

using namespace zvcluster;

namespace {

// An unset and an empty ZV_PREFIX both give "", which SetUp turns into a skip.
std::string installedPrefix() {
    const char *p = getenv("ZV_PREFIX");
    return p && *p ? p : "";
}

// Replaces the first occurrence alone. If from is absent, the text comes back unchanged with no
// error, so a caller that depends on the change must check the result.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// SetUp prepares the cluster, its files and a user but starts no daemon. Each test calls
// startCluster itself, so it can first write the configuration again with its own lines, as the
// checkpriv test does.
class Install : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        prefix = installedPrefix();
        if (prefix.empty())
            GTEST_SKIP() << "ZV_PREFIX names no installed tree (ctest's install_tree sets it)";
        c.machines(1);
        ASSERT_TRUE(c.prepare(&why)) << why;
        // Written after prepare, so the files made from the samples are the ones in place when the
        // master starts.
        writeFromSamples();
        u = c.user("zvin");
        ASSERT_FALSE(u.name.empty());
    }
    void TearDown() override {
        // gtest runs TearDown even when SetUp skipped, so the two skip conditions are repeated
        // here: in those cases no cluster was prepared and there is nothing to stop.
        if (!Cluster::missing().empty() || prefix.empty()) return;
        EXPECT_TRUE(c.stopAll()) << c.listing();
        EXPECT_TRUE(c.leftovers().empty()) << c.listing();
    }

    std::string share() const { return prefix + "/share/zelvane"; }

    // The samples as they were installed, the machine's stanza renamed, then what this machine
    // on its loopback address needs (a later line wins).
    void writeFromSamples(const std::string &more = "") {
        Machine &m = c.machine(0);
        std::string admin = replaced(slurp(share() + "/Zelva_admin.sample"), "node1: type = machine",
                                     m.name + ": type = machine");
        // Fails here if the sample no longer holds the stanza line, since replaced would then have
        // returned the text as it was.
        ASSERT_NE(std::string::npos, admin.find(m.name + ": type = machine"));
        std::ofstream(c.dir() + "/Zelva_admin") << admin;
        std::ostringstream cfg;
        cfg << slurp(share() + "/Zelva_config.sample") << "\nRELEASEDIR = " << prefix
            << "\nHOSTS_FILE = " << c.dir() << "/hosts\nMUNGE_SOCKET = " << c.mungeSocket()
            << "\nMAIL_PROGRAM = " << c.dir() << "/mailer\nSTART_DAEMONS = true\nCOMM = " << m.comm()
            << "\nLOG = " << m.log() << "\nSPOOL = " << m.spool() << "\nEXECUTE = " << m.execute()
            << "\nNEGOTIATOR_INTERVAL = 1\nNEGOTIATOR_CYCLE_DELAY = 1\nPOLLING_FREQUENCY = 1\n"
            << "POLLS_PER_UPDATE = 1\nSCHEDD_INTERVAL = 5\nOUTBOUND_RETRY_BASE = 1\nOUTBOUND_RETRY_CAP = 1\n";
        for (const char *k :
             {"MASTER_STREAM_PORT", "MASTER_DGRAM_PORT", "NEGOTIATOR_STREAM_PORT", "COLLECTOR_STREAM_PORT",
              "SCHEDD_STREAM_PORT", "SCHEDD_STATUS_PORT", "STARTD_STREAM_PORT", "STARTD_DGRAM_PORT"})
            cfg << k << " = " << c.port(k) << "\n";
        // Comes last so that a test's own lines win over the sample and over the settings above.
        cfg << more;
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a daemon reads it.
        std::ofstream(c.configPath()) << cfg.str();
    }

    // The environment of the installed programs: no ZV_SHARE_DIR, they find their own catalog.
    std::vector<std::string> env() {
        // This is the whole environment of the started program; nothing is inherited from the
        // test. clusterProcesses looks for the ZELVA_CONFIG entry in exactly this form, so the two
        // must change together.
        return {"ZELVA_CONFIG=" + c.configPath(), "ZELVA_HOSTNAME=" + c.machine(0).name,
                "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    }

    // The cluster's processes of a program: those started with this cluster's configuration.
    std::vector<pid_t> clusterProcesses(const std::string &comm) {
        // The kernel cuts the name in /proc/<pid>/comm to 15 characters, so comm must be no longer
        // than that to match; "Zelva_starter" has 13.
        std::vector<pid_t> out;
        std::string want = "ZELVA_CONFIG=" + c.configPath();
        for (auto &e : std::filesystem::directory_iterator("/proc")) {
            pid_t p = atoi(e.path().filename().c_str());
            // Entries that are not processes, such as "self", convert to 0 and are passed over.
            if (p <= 0) continue;
            std::string name = slurp(e.path().string() + "/comm");
            if (!name.empty() && name.back() == '\n') name.pop_back();
            if (name != comm) continue;
            std::string environ = slurp(e.path().string() + "/environ");
            // The entries of environ are separated by NUL bytes. Turning these into newlines, with
            // one more put in front, lets the search match a whole entry: a configuration path
            // that merely begins with this one is not taken for it.
            for (char &ch : environ)
                if (ch == '\0') ch = '\n';
            if (("\n" + environ).find("\n" + want + "\n") != std::string::npos) out.push_back(p);
        }
        return out;
    }

    // "Zelva_master" without -f, as an administrator starts it: its exit code and output. The
    // detached master is then the machine's master (this process is its subreaper).
    int startDetached(std::string *out) {
        // The output goes to a file, which can be read once the started process has ended, even if
        // the detached master still holds it open.
        std::string file = c.dir() + "/start.out";
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            // A signal mask survives exec. Emptying it lets the master receive signals such as the
            // SIGHUP of the reload test, whatever the test process has blocked.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            std::vector<std::string> e = env();
            std::vector<char *> ev;
            // ev points into the strings of e, so e must stay unchanged until execle; the null
            // pointer ends the list.
            for (auto &s : e) ev.push_back(s.data());
            ev.push_back(nullptr);
            std::string prog = prefix + "/sbin/Zelva_master";
            execle(prog.c_str(), "Zelva_master", static_cast<char *>(nullptr), ev.data());
            // Reached when execle fails. _exit keeps the child from running the test program's
            // exit handlers.
            _exit(127);
        }
        int status = 0;
        childEnded(pid, &status);
        *out = slurp(file);
        std::vector<pid_t> masters = clusterProcesses("Zelva_master");
        // With no master or several found, the recorded pid stays as it was, and startCluster
        // checks it next.
        if (masters.size() == 1) c.machine(0).master = masters[0];
        // Death by a signal is reported above 200, for example 209 for SIGKILL, so it cannot pass
        // for the 0 or 1 the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
    }

    // The order matters: the start's exit code and output are checked before the pid, and both
    // waits must succeed before a test submits a job.
    void startCluster() {
        std::string out;
        ASSERT_EQ(0, startDetached(&out)) << out;
        ASSERT_NE(std::string::npos, out.find("CentralManager = " + c.machine(0).name)) << out;
        ASSERT_GT(c.machine(0).master, 0) << "no master runs after its start\n" << c.listing();
        ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the machine known", [&] { return c.machinesKnown(); }));
    }

    // zvsubmit of a file of the user's home under a umask; the job's id or "".
    std::string submitUnder(const char *mask, const std::string &file, std::string *out = nullptr) {
        int code = -1;
        // The shell sets the umask and then becomes zvsubmit through exec, so the exit code is
        // zvsubmit's own. The program and file arrive as $0 and $1 and are not parsed as shell
        // text.
        std::string text = c.runAs(
            u, 0,
            {"/bin/sh", "-c", std::string("umask ") + mask + " && exec \"$0\" \"$1\"", bin("zvsubmit"), file},
            &code);
        if (out) *out = text;
        std::smatch m;
        // The id is taken from between quotes, so output containing "zm1.7" in quotes gives zm1.7.
        // m refers into text, which must therefore outlive it.
        if (code != 0 || !std::regex_search(text, m, std::regex("\"(zm1\\.[0-9]+)\""))) return "";
        return m[1];
    }
    std::string bin(const char *p) const { return prefix + "/bin/" + p; }
    bool gone(const std::string &job) {
        int code = -1;
        std::string out = c.runAs(u, 0, {bin("zvq")}, &code);
        // A zvq that fails does not count as gone, otherwise an unreachable daemon would look like
        // a finished job. The ".0 " ends the id, so zm1.1 is not found in the line of zm1.11.
        return code == 0 && out.find(job + ".0 ") == std::string::npos;
    }
    std::string stateOf(const std::string &job) {
        // The added newline lets a job on the first line match at a line start too. The state is
        // the fifth word: a line "zm1.7.0 zvin 3/14 10:02 R" gives R, and an unlisted job gives
        // "".
        std::string out = "\n" + c.runAs(u, 0, {bin("zvq")});
        size_t at = out.find("\n" + job + ".0 ");
        if (at == std::string::npos) return "";
        std::stringstream line(out.substr(at + 1, out.find('\n', at + 1) - at - 1));
        std::string id, owner, date, time, st;
        line >> id >> owner >> date >> time >> st;
        return st;
    }
    static mode_t modeOf(const std::string &path) {
        struct stat st;
        // A missing file gives 0, which differs from the modes the tests expect.
        return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
    }

    Cluster c;
    // Stays empty when SetUp skips early; TearDown relies on that.
    std::string prefix;
    ClusterUser u;
};

TEST_F(Install, FromItsSamplesTheMasterDetachesAndHelloRuns) {
    startCluster();
    std::string hello = slurp(share() + "/hello.cmd");
    ASSERT_NE(std::string::npos, hello.find("# @ queue")) << hello;
    c.writeFile(u, "hello.cmd", hello);
    std::string out;
    std::string job = submitUnder("022", "hello.cmd", &out);
    ASSERT_FALSE(job.empty()) << out << c.listing();
    std::string result = c.home(u) + "/hello.out";
    ASSERT_TRUE(c.waitFor("hello.out and the job gone", [&] {
        return slurp(result).find("hello from " + u.name) != std::string::npos && gone(job);
    }));
    EXPECT_EQ(0644, modeOf(result));
    // A second start finds the daemons running: the refusal, status 1.
    std::string again;
    // startDetached may overwrite the recorded master, so it is put back afterwards for TearDown
    // to stop the right process.
    Machine saved = c.machine(0);
    EXPECT_EQ(1, startDetached(&again)) << again;
    EXPECT_NE(std::string::npos, again.find("Zelvane not started.")) << again;
    c.machine(0).master = saved.master;
}

// mask is what the submitter sets, mode the permissions expected on both output files, and shown
// what umask prints inside the job.
struct UmaskCase {
    const char *mask;
    mode_t mode;
    const char *shown;
};

TEST_F(Install, OutputUnderTheSubmittersUmask) {
    startCluster();
    // Files start from 0666, so 022 leaves 0644 and 077 leaves 0600. The last row expects a mask
    // of 000 to reach the job as 0022, not unchanged.
    const UmaskCase cases[] = {{"022", 0644, "0022"}, {"077", 0600, "0077"}, {"000", 0644, "0022"}};
    for (const auto &k : cases) {
        std::string name = std::string("mask") + k.mask;
        // The job prints its umask to both streams, so the output and error files each get content
        // and a mode to check.
        c.writeFile(u, name + ".cmd",
                    "#!/bin/sh\n# @ output = " + name + ".out\n# @ error = " + name +
                        ".err\n# @ queue\numask\numask >&2\necho \"active $ZELVA_ACTIVE\"\n");
        std::string out;
        std::string job = submitUnder(k.mask, name + ".cmd", &out);
        ASSERT_FALSE(job.empty()) << out;
        std::string result = c.home(u) + "/" + name + ".out";
        ASSERT_TRUE(c.waitFor(name + ".out and the job gone", [&] {
            return slurp(result).find(k.shown) != std::string::npos && gone(job);
        })) << slurp(result);
        EXPECT_EQ(k.mode, modeOf(result)) << k.mask;
        EXPECT_EQ(k.mode, modeOf(c.home(u) + "/" + name + ".err")) << k.mask;
        // The release level in the job's environment: four numbers.
        EXPECT_TRUE(
            std::regex_search(slurp(result), std::regex("\nactive [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+\n")))
            << slurp(result);
    }
}

// After a change of the configuration (or none) and SIGHUP, the prestarted starter takes the
// next job: it runs, and one that runs is cancelled, gone with its starter.
TEST_F(Install, ReloadThenJobsRunAndCancel) {
    startCluster();
    c.writeFile(u, "echo.cmd",
                "#!/bin/sh\n# @ output = echo.out\n# @ error = echo.err\n# @ queue\necho ran\n");
    c.writeFile(u, "long.cmd",
                "#!/bin/sh\n# @ output = /dev/null\n# @ error = /dev/null\n# @ queue\nexec sleep 600\n");
    // An empty touched means that SIGHUP is sent with no file changed.
    struct Reload {
        const char *name;
        std::string touched;
    };
    const Reload rows[] = {{"the configuration file", c.configPath()},
                           {"the administration file", c.dir() + "/Zelva_admin"},
                           {"nothing", ""}};
    int round = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        if (!r.touched.empty()) {
            struct stat st;
            ASSERT_EQ(0, stat(r.touched.c_str(), &st));
            // Only the modification time moves, by 10 seconds in the first round and 11 in the
            // second; the contents stay the same. It must happen before the signal.
            struct utimbuf t = {st.st_atime, st.st_mtime + 10 + round};
            ASSERT_EQ(0, utime(r.touched.c_str(), &t));
        }
        ASSERT_EQ(0, kill(c.machine(0).master, SIGHUP));
        ASSERT_TRUE(c.logHas(0, "MasterLog", "Received SIGHUP", 30));
        std::string result = c.home(u) + "/echo.out";
        // The previous round's file already contains "ran", so without its removal the wait below
        // could succeed on old output.
        unlink(result.c_str());
        std::string out;
        std::string job = submitUnder("022", "echo.cmd", &out);
        ASSERT_FALSE(job.empty()) << out;
        ASSERT_TRUE(c.waitFor("the job after the reload to run",
                              [&] { return slurp(result).find("ran") != std::string::npos && gone(job); }));
        std::string longer = submitUnder("022", "long.cmd", &out);
        ASSERT_FALSE(longer.empty()) << out;
        // Waiting for R makes the cancel hit a running step, not one still queued.
        ASSERT_TRUE(c.waitFor("the long job running", [&] { return stateOf(longer) == "R"; }));
        int code = -1;
        std::string cancel = c.runAs(u, 0, {bin("zvcancel"), longer}, &code);
        EXPECT_EQ(0, code) << cancel;
        ASSERT_TRUE(c.waitFor("the cancelled job gone with its starter", [&] {
            // One prestarted starter waits for the next step.
            return gone(longer) && clusterProcesses("Zelva_starter").size() <= 1;
        }));
        round++;
    }
}

// zvctl purgeschedd runs the installed zvpurgeschedd (the commands' directory, not the daemons'):
// on a job queue daemon the central manager has not fenced off, the purge's own refusal.
TEST_F(Install, ZvctlPurgescheddRunsTheInstalledProgram) {
    startCluster();
    int code = -1;
    std::vector<std::string> e = env();
    std::string out = runProgram({bin("zvctl"), "-h", c.machine(0).name, "purgeschedd"}, e, &code);
    // This text would mean zvctl looked for the program in the wrong directory; the refusal
    // checked next shows that the purge itself ran.
    EXPECT_EQ(std::string::npos, out.find("No such file or directory")) << out;
    EXPECT_NE(std::string::npos, out.find("has not fenced off the target schedd")) << out;
}

// A starter without zvcheckpriv in its directory rejects the step, says why, and ends.
TEST_F(Install, NoCheckprivBesideTheStarter) {
    std::string alone = c.dir() + "/alone";
    std::filesystem::create_directories(alone);
    // The starter is copied alone, so a program it looks for in its own directory is not there.
    std::filesystem::copy_file(prefix + "/sbin/Zelva_starter", alone + "/Zelva_starter");
    chmod(alone.c_str(), 0755);
    // Rewrites the configuration before the daemons start. With no starter prestarted, the last
    // wait can ask for none at all, where the reload test allows one.
    writeFromSamples("STARTER = " + alone + "/Zelva_starter\nPRESTARTED_STARTERS = 0\n");
    startCluster();
    c.writeFile(u, "echo.cmd",
                "#!/bin/sh\n# @ output = echo.out\n# @ error = echo.err\n# @ queue\necho ran\n");
    std::string out;
    std::string job = submitUnder("022", "echo.cmd", &out);
    ASSERT_FALSE(job.empty()) << out;
    ASSERT_TRUE(c.waitFor("the rejection's line", [&] {
        // The line is accepted from any of the three logs. Its errno 2 is ENOENT, no such file.
        std::string all = c.log(0, "SchedLog") + c.log(0, "StarterLog") + c.log(0, "StartLog");
        return all.find("Cannot fork process for check privilege program. errno=2") != std::string::npos;
    }));
    int code = -1;
    std::string cancel = c.runAs(u, 0, {bin("zvcancel"), job}, &code);
    EXPECT_EQ(0, code) << cancel;
    ASSERT_TRUE(c.waitFor("the job gone and no starter left",
                          [&] { return gone(job) && clusterProcesses("Zelva_starter").empty(); }));
    // Checked after the job and its starters are gone, so no late output can be missed.
    EXPECT_EQ(std::string::npos, slurp(c.home(u) + "/echo.out").find("ran"))
        << "the step ran without its check";
}

}  // namespace
