/*
 * Tests the frame the commands share, from the options answered at start-up to the loop over
 * clusters and the reading of the configuration, and then the Zelva_CM file that names the active
 * central manager. Much of this ends the process or changes its environment, so it is run through
 * in_child(), which reports the exit status and the output. Tests that need a configuration go one
 * step further: the child executes this same program again with a filter for a single test. That
 * test skips itself unless an environment variable says it was started this way. The last tests
 * work on the file directly, in a temporary directory.
 */
#include "common/CmdFrame.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TestChild.h"
#include "TestLog.h"
#include "TestPaths.h"
#include "common/CmdArgs.h"
#include "fwork/ApiProcess.h"
#include "log/dprintf.h"
#include "store/CmRecord.h"

namespace {

struct Outcome {
    int status;
    std::string out;
};

// Runs fn in a child process and returns its exit status and standard output.
Outcome in_child(const std::function<void()> &fn) {
    // The value 99 is left for an fn that returned when it should have ended the process, so it
    // cannot be confused with the statuses the tests expect.
    zvtest::ChildOutput o = zvtest::child_output(1, [&] {
        fn();
        return 99;
    });
    return {o.status, o.out};
}

// Numbers the catalog does not hold, so that the test texts print.
void usage_fn(int status) {
    dprintfx(0x83, 0, 15, 9001, "%1$s: Usage: test [-?] [-H] [-v]\n", MyName);
    // With a status of 0 this returns, and ending the command is left to the frame.
    if (status) exit(status);
}
void help_fn() { dprintfx(0x83, 0, 15, 9002, "%1$s: long help\n", MyName); }

Outcome start_with(std::vector<std::string> args, CmdFrameOptions opts = CmdFrameOptions()) {
    // The arguments are captured by value, and the lambda is mutable because argv needs pointers
    // to characters that can be written.
    return in_child([args, opts]() mutable {
        setenv("ZV_SHARE_DIR", zvTestShareDir().c_str(), 1);
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        CmdFrame f("zvq", opts);
        f.start(static_cast<int>(args.size()), argv.data(), usage_fn, help_fn);
        // Reached only if start() returns, so 42 tells a command that went on from one that was
        // ended by start().
        f.exit(42);  // the command went on
    });
}

TEST(CmdFrame, InformationOptionsOnTheFirstArgument) {
    // Only the first two characters of the option count, so "-?x" and "-vfoo" work, and only in
    // the first argument: after "-u", "-v" is left to the command. The check for ASCII comes
    // before the options, which is why the last case ends with 1 and prints no version.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string starts;
    } cases[] = {
        {{"zvq", "-?x"}, 0, "zvq: Usage: test"},
        {{"zvq", "-H"}, 0, "zvq: long help"},
        {{"zvq", "-vfoo"}, 0, "zvq              1.0.0  "},
        {{"zvq", "-u", "-v"}, 42, ""},
        {{"zvq"}, 42, ""},
        {{"zvq", "-u", "b\xe9"},
         1,
         "zvq: 2512-297 The arguments of this command contain characters not in the ASCII"},
        {{"zv\xe9q", "-v"}, 1, "zvq: 2512-297"},
    };
    for (auto &c : cases) {
        Outcome o = start_with(c.args);
        EXPECT_EQ(o.status, c.status) << c.args.back();
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. An empty expected text matches any output.
        EXPECT_EQ(o.out.rfind(c.starts, 0), 0u) << o.out;
    }
    // Commands that look for "-?" in every word, the program name included, before their option loop.
    CmdFrameOptions scan;
    scan.info_on_first_argument = false;
    scan.usage_on_any_argument = true;
    // A word counts only if it begins with "-?": "x-?" lets the command go on, while "-?zvq" as
    // the program name gives the usage. "-v" goes on too, because the options on the first
    // argument are switched off here.
    struct ScanCase {
        std::vector<std::string> args;
        int status;
    } scans[] = {
        {{"zvq", "-c", "a", "-?"}, 0}, {{"-?zvq", "-c"}, 0}, {{"zvq", "-v"}, 42}, {{"zvq", "x-?"}, 42}};
    for (auto &c : scans) {
        Outcome o = start_with(c.args, scan);
        EXPECT_EQ(o.status, c.status) << c.args.back();
        if (c.status == 0) {
            // The name printed is the one given to CmdFrame, even where argv[0] is "-?zvq".
            EXPECT_EQ(o.out.rfind("zvq: Usage: test", 0), 0u) << o.out;
        }
    }
    Outcome v = start_with({"zvq", "-v"});
    EXPECT_NE(v.out.find("  110\n"), std::string::npos) << v.out;
}

TEST(CmdFrame, ClusterLoopSetsTheEnvironmentAndBanner) {
    // The loop sets ZV_CLUSTER_LIST in the environment, so it runs in a child to leave that of the
    // other tests alone.
    Outcome o = in_child([] {
        CmdFrame f("zvstatus", CmdFrameOptions());
        char *argv[] = {const_cast<char *>("zvstatus"), nullptr};
        f.start(1, argv, usage_fn, help_fn);
        SimpleVector<string> names;
        names[0] = string("c1");
        names[1] = string("c2");
        while (f.nextCluster(names, true)) printf("pass %s\n", getenv("ZV_CLUSTER_LIST"));
        // With no cluster named there is still exactly one pass, for the local cluster. No banner
        // is asked for, and the variable is left set but empty.
        SimpleVector<string> none;
        int passes = 0;
        while (f.nextCluster(none, false)) ++passes;
        printf("local passes %d env '%s'\n", passes, getenv("ZV_CLUSTER_LIST"));
        f.exit(0);
    });
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out,
              "=================== Cluster c1 ====================================\n\npass c1\n"
              "=================== Cluster c2 ====================================\n\npass c2\n"
              "local passes 1 env ''\n");
}

// Run in a fresh copy of this program, so that no configuration read by another test is in force.
TEST(CmdFrame, ConfigurationChild) {
    if (!getenv("ZV_CMDFRAME_CHILD")) GTEST_SKIP() << "runs only inside the configuration tests below";
    CmdFrame f("zvclass", CmdFrameOptions());
    char *argv[] = {const_cast<char *>("zvclass"), nullptr};
    f.start(1, argv, usage_fn, help_fn);
    ApiProcess *p = f.apiProcess();
    // Prints 0 both when there is no process object and when it has no configuration.
    printf("went on, configured %d\n", p && p->configured() ? 1 : 0);
    f.exit(0);
}

Outcome run_configuration_child(const std::string &config) {
    return in_child([config] {
        // Set in the child only, so the environment of the test program itself does not change.
        setenv("ZELVA_CONFIG", config.c_str(), 1);
        setenv("ZV_CMDFRAME_CHILD", "1", 1);
        // Executing the program anew gives it fresh static data, which a fork alone would not.
        // Status 98 appears only if that fails.
        execl("/proc/self/exe", "test_commands", "--gtest_filter=CmdFrame.ConfigurationChild",
              static_cast<char *>(nullptr));
        _exit(98);
    });
}

TEST(CmdFrame, MissingConfigurationIsReportedAndTheCommandGoesOn) {
    Outcome o = run_configuration_child("/nonexistent/Zelva_config");
    EXPECT_EQ(o.status, 0);
    // The message and the line that follows it are matched as one text, so nothing may be printed
    // between them.
    EXPECT_NE(o.out.find("zvclass: 2512-023 Could not obtain configuration data.\nwent on, configured 0\n"),
              std::string::npos)
        << o.out;
    EXPECT_EQ(o.out.find("Cannot read the configuration file"), std::string::npos)
        << "the reader's own line: " << o.out;
}

// The configuration reader reports bad lines for the daemons' logs; a user running a command never
// sees them on standard output.
TEST(CmdFrame, ConfigurationReadersLinesStayOffStandardOutput) {
    zvtest::TempDir tmp("zvcfgq");
    std::string cfg = tmp.path() + "/Zelva_config";
    // The first line is not a setting and the second refers to a name that nothing defines; the
    // checks below look for traces of both. The file still counts as a configuration, hence
    // "configured 1".
    std::ofstream(cfg) << "just words\nX = $(NOWHERE)\nSCHEDULER_TYPE = 1\n";
    Outcome o = run_configuration_child(cfg);
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("went on, configured 1\n"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("line 1"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("NOWHERE"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("2512-023"), std::string::npos) << o.out;
}

// Run in a fresh copy of this program with its own configuration; prints what zvq would ask.
TEST(CmFile, ActiveCentralManagerChild) {
    if (!getenv("ZV_CMFILE_CHILD"))
        GTEST_SKIP() << "runs only inside ActiveCentralManagerFromFileOrConfiguration";
    ASSERT_TRUE(ApiProcess::create(1)->configured());
    char *name = nullptr;
    {
        // The log covers only the lookup, so lock traces from reading the configuration above do
        // not mix with those printed here.
        zvtest::TestLog tl(D_ALWAYS | D_LOCKING);
        name = active_central_manager();
        // The local machine's record is looked up under the registry's lock, traced as such.
        for (const std::string &l : tl.matching("MachineSync")) printf("trace %s", l.c_str());
    }
    printf("cm '%s'\n", name ? name : "(null)");
    free(name);
    // _exit does not write out buffered output, so it has to be flushed first. Leaving this way
    // also skips the test framework's closing report.
    fflush(stdout);
    _exit(0);
}

TEST(CmFile, ActiveCentralManagerFromFileOrConfiguration) {
    zvtest::TempDir tmp("zvcmcfg");
    const std::string dir = tmp.path();
    std::ofstream(dir + "/Zelva_config") << "LOG = " << dir << "\nADMIN_FILE = " << dir << "/Zelva_admin\n";
    // This is the manager expected whenever Zelva_CM gives no name.
    std::ofstream(dir + "/Zelva_admin") << "cmprimary: type = machine\n   central_manager = true\n";
    auto ask = [&] {
        return in_child([&] {
            setenv("ZELVA_CONFIG", (dir + "/Zelva_config").c_str(), 1);
            setenv("ZV_CMFILE_CHILD", "1", 1);
            execl("/proc/self/exe", "test_commands", "--gtest_filter=CmFile.ActiveCentralManagerChild",
                  static_cast<char *>(nullptr));
            _exit(98);
        });
    };
    struct Case {
        const char *content;  // null: no Zelva_CM
        const char *line;
    } cases[] = {
        {nullptr, "cm 'cmprimary'\n"},
        {"cm2.example.com", "cm 'cm2.example.com'\n"},
        {"", "cm 'cmprimary'\n"},  // an empty file names no manager: the configured one is asked
        {"cm3.example.com\n", "cm 'cm3.example.com'\n"},
    };
    for (auto &c : cases) {
        // Each case starts without the file; for the first there is nothing to remove, which does
        // no harm.
        unlink((dir + "/Zelva_CM").c_str());
        if (c.content) std::ofstream(dir + "/Zelva_CM") << c.content;
        Outcome o = ask();
        EXPECT_EQ(o.status, 0);
        EXPECT_NE(o.out.find(c.line), std::string::npos) << o.out;
        // This has to match the traced function name character by character, spacing included.
        const char *fn = "static Machine* Machine::find_machine(char*)";
        size_t a = o.out.find(std::string("LOCK: (") + fn + ") Attempting to lock MachineSync for write.");
        size_t g = o.out.find(std::string(fn) + " : Got MachineSync write lock.");
        size_t r = o.out.find(std::string("LOCK: (") + fn + ") Releasing lock on MachineSync.");
        // The three traces must appear in the order attempt, grant, release. The tests against
        // npos are needed because it is the largest value: without them a missing release would
        // still satisfy g < r.
        EXPECT_TRUE(a != std::string::npos && g != std::string::npos && r != std::string::npos && a < g &&
                    g < r)
            << o.out;
    }
}

TEST(CmFile, NameOfTheActiveCentralManager) {
    zvtest::TempDir tmp("zvcm");
    const std::string &dir = tmp.path();
    // A file that is empty or holds only a line end gives no name, the same as no file at all. A
    // line end after a name is removed.
    struct Case {
        const char *content;  // null: no file
        const char *name;     // null: no name
    } cases[] = {
        {nullptr, nullptr},
        {"", nullptr},
        {"\n", nullptr},
        {"cm1.example.com", "cm1.example.com"},
        {"cm1.example.com\n", "cm1.example.com"},
    };
    for (auto &c : cases) {
        std::string path = dir + "/Zelva_CM";
        unlink(path.c_str());
        if (c.content) std::ofstream(path) << c.content;
        char *name = ReadCmRec(dir.c_str());
        if (!c.name) {
            EXPECT_EQ(name, nullptr) << "(none)";
        } else {
            ASSERT_NE(name, nullptr) << c.content;
            EXPECT_STREQ(name, c.name);
        }
        // The name belongs to the caller; freeing the null of a nameless case does nothing.
        free(name);
    }
    // Of a record of 300 characters, the name keeps 256.
    std::string big(300, 'a');
    std::ofstream(dir + "/Zelva_CM") << big;
    char *name = ReadCmRec(dir.c_str());
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(strlen(name), 256u);
    free(name);
    EXPECT_EQ(ReadCmRec(nullptr), nullptr);
    // The file is not handed on to the programs that are started.
    FILE *fp = OpenCmFile(dir.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    // With this flag the descriptor is closed when the process executes another program.
    EXPECT_NE(fcntl(fileno(fp), F_GETFD) & FD_CLOEXEC, 0);
    fclose(fp);
}

}  // namespace

// What the central manager writes, zvq reads: the name alone, mode 0644 whatever the mask.
TEST(CmFile, RecordWrittenByTheManagerIsReadByTheCommands) {
    zvtest::TempDir tmp("zvcm");
    const std::string &dir = tmp.path();
    std::string path = dir + "/Zelva_CM";
    // With this mask, a file created with mode 0644 would end up as 0600, so the check below shows
    // that the mode is set regardless of it. The old mask is put back at once, as it applies to
    // the whole process.
    mode_t old = umask(077);
    ASSERT_EQ(write_cm_rec(dir.c_str(), "cmprimary.example.com"), 0);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::ifstream f(path, std::ios::binary);
    // The whole content is compared, so a line end added after the name would fail here.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()),
              "cmprimary.example.com");
    ASSERT_EQ(write_cm_rec(dir.c_str(), "cm2"), 0);  // a shorter name leaves nothing of the longer one
    char *name = ReadCmRec(dir.c_str());
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "cm2");
    free(name);
    int entries = 0;
    DIR *d = opendir(dir.c_str());
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') entries++;
    closedir(d);
    EXPECT_EQ(entries, 1);  // no temporary file left beside it

    ASSERT_EQ(remove_cm_rec(dir.c_str()), 0);
    EXPECT_EQ(ReadCmRec(dir.c_str()), nullptr);
    EXPECT_EQ(remove_cm_rec(dir.c_str()), 0);  // nothing to remove is not a failure
    EXPECT_EQ(write_cm_rec(nullptr, "cm"), -1);
}

// A link planted as Zelva_CM is neither followed by the readers nor written through.
TEST(CmFile, ALinkInPlaceOfTheRecordIsRefused) {
    zvtest::TempDir tmp("zvcm");
    const std::string &dir = tmp.path();
    std::string target = dir + "/elsewhere";
    // The target holds a text of its own, so a write that went through the link would show.
    std::ofstream(target) << "planted";
    ASSERT_EQ(symlink(target.c_str(), (dir + "/Zelva_CM").c_str()), 0);
    EXPECT_EQ(ReadCmRec(dir.c_str()), nullptr);
    // Opening for append is refused as well as reading.
    EXPECT_EQ(OpenCmFile(dir.c_str(), "a"), nullptr);
    // The write succeeds by putting a file in the link's place, leaving the target untouched.
    ASSERT_EQ(write_cm_rec(dir.c_str(), "cm1"), 0);
    std::ifstream f(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()), "planted");
    // The reader refused the link above, so getting a name now shows that Zelva_CM is no longer
    // one.
    char *name = ReadCmRec(dir.c_str());
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "cm1");
    free(name);
}
