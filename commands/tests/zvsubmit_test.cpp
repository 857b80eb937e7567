// zvsubmit as a user runs it, against the real job queue daemon: the submitted lines, the job
// printer, the temporary file of standard input removed on every road, and its argument walk.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandsFixture.h"

using namespace zvtest;

namespace {

// Runs zvsubmit on job command files written for the test and checks its exit status and what it
// prints on each stream. SetUp writes a script and three command files, one of them with an error.
// A test that needs a daemon to take the job calls startSchedd before run; numbering then begins
// at zc1.1, which the expected texts rely on. The two parameterised classes reuse the same files,
// one for jobs read from standard input and one for the argument walk. Failed submissions are
// recognised by message 2512-051.
class ZvsubmitTest : public CommandsFixture {
protected:
    void SetUp() override {
        CommandsFixture::SetUp();
        if (IsSkipped()) return;
        std::ofstream(tmp / "job.sh") << "#!/bin/sh\necho hello\n";
        // A file made through a stream has no execute permission, so the script is given it here.
        chmod((tmp / "job.sh").c_str(), 0755);
        writeJcf("job.cmd", 1);
        writeJcf("three.cmd", 3);
        std::ofstream(tmp / "bad.cmd") << "# @ colour = red\n# @ queue\n";
    }
    // Writes one executable and queue pair per step, and each queue statement makes a step: steps
    // = 3 is what zvsubmit later reports as "3 job steps".
    void writeJcf(const std::string &name, int steps) {
        std::ofstream f(tmp / name);
        for (int i = 0; i < steps; i++) f << "# @ executable = " << (tmp / "job.sh") << "\n# @ queue\n";
    }
    // Names beginning with a dot are left out, which drops the directory's own two entries. A
    // directory that cannot be opened gives an empty list as well, so an empty result alone does
    // not prove that a file was there and was removed.
    std::vector<std::string> tempFiles() {
        std::vector<std::string> out;
        if (DIR *d = opendir((tmp / "t").c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.') out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }
    std::string stdinText() { return slurp(tmp / "job.cmd"); }
};

TEST_F(ZvsubmitTest, SubmitsAndSaysSo) {
    startSchedd();
    CommandResult r = run({"zvsubmit", "job.cmd"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << slurp(tmp / "log/SchedLog");
    EXPECT_EQ(r.out, "zvsubmit: The job \"zc1.1\" has been submitted.\n") << r.err;
    // The job queue daemon took it and told the central manager.
    EXPECT_TRUE(cm->waitFor(7));

    // The same daemon is still running, so the number goes on to 2, and to 3 for the next
    // submission.
    r = run({"zvsubmit", "three.cmd"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "zvsubmit: The job \"zc1.2\" with 3 job steps has been submitted.\n");

    r = run({"zvsubmit", "-q", "-P", "job.cmd"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("has been submitted"), std::string::npos);
    // rfind with position 0 can match only at the start, so this demands that the printout be the
    // first thing on standard output.
    EXPECT_EQ(r.out.rfind("---------- print_job        ----------\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Job::number               :3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Credential::uname         :" + user->user().name + "\n"), std::string::npos);
    EXPECT_NE(r.out.find("Step::isSerial            :TRUE \n"), std::string::npos);
    EXPECT_NE(r.out.find("TaskVars::executable      :" + (tmp / "job.sh") + "\n"), std::string::npos);
}

// One road that a job from standard input can take. A null cluster leaves -X out, and a status
// other than 0 also selects the failure message as the text to look for.
struct StdinCase {
    const char *name;
    bool schedd;          // the job queue daemon runs
    bool bad_file;        // the job command file has errors
    const char *cluster;  // -X names this cluster
    int status;
};

class ZvsubmitStdinTest : public ZvsubmitTest, public ::testing::WithParamInterface<StdinCase> {};

TEST_P(ZvsubmitStdinTest, TheStdinFileIsRemoved) {
    const StdinCase &c = GetParam();
    if (c.schedd) startSchedd();
    std::vector<std::string> args = {"zvsubmit", "-"};
    if (c.cluster) args = {"zvsubmit", "-X", c.cluster, "-", ""};
    // The second argument is what the command reads as its standard input, the faulty job command
    // file or the good one.
    CommandResult r = run(args, c.bad_file ? slurp(tmp / "bad.cmd") : stdinText());
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // The file's own name is not known beforehand, so the match stops after the directory. It also
    // shows that a temporary file was written, without which the empty directory at the end would
    // prove nothing.
    EXPECT_NE(r.err.find("zvsubmit: Stdin job command file written to \"" + (tmp / "t") + "/"),
              std::string::npos)
        << r.err;
    if (c.status)
        EXPECT_NE(r.err.find("2512-051 This job has not been submitted to Zelvane."), std::string::npos)
            << r.err;
    else
        EXPECT_EQ(r.out, "zvsubmit: The job \"zc1.1\" has been submitted.\n");
    EXPECT_TRUE(tempFiles().empty());
}

// One case succeeds and three fail at different points: on the file's contents, for want of a
// daemon, and on a cluster name. The temporary file has to be gone after each.
INSTANTIATE_TEST_SUITE_P(Roads, ZvsubmitStdinTest,
                         ::testing::Values(StdinCase{"Submitted", true, false, nullptr, 0},
                                           StdinCase{"BadFile", true, true, nullptr, 255},
                                           StdinCase{"NoJobQueueDaemon", false, false, nullptr, 255},
                                           StdinCase{"OtherCluster", true, false, "elsewhere", 255}),
                         [](const ::testing::TestParamInfo<StdinCase> &i) {
                             return std::string(i.param.name);
                         });

TEST_F(ZvsubmitTest, BadFileExplainsOnStandardError) {
    startSchedd();
    CommandResult r = run({"zvsubmit", "bad.cmd"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("colour"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2512-051"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

// A host name the administration file does not know is named as the cause.
TEST_F(ZvsubmitTest, AMachineUnknownToTheConfigurationIsNamed) {
    startSchedd();
    // Set after startSchedd, so the daemon is already up when the name changes and the command is
    // what meets the unknown host.
    extra_env = {"ZELVA_HOSTNAME=nodex"};
    CommandResult r = run({"zvsubmit", "job.cmd"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE((r.out + r.err)
                  .find("This machine's name \"nodex\" is not a machine of the administration file "
                        "(ZELVA_HOSTNAME gives it)."),
              std::string::npos)
        << r.out << r.err;
}

// Under backfill a step needs a wall-clock limit, its own or its class's: one without is refused
// before it is sent, so nothing is queued that the negotiator would only mark Not Run.
TEST_F(ZvsubmitTest, BackfillRefusesAStepWithoutAWallClockLimit) {
    startSchedd();
    std::ofstream(tmp / "Zelva_admin") << "limited: type = class\n    wall_clock_limit = 10:00\n";
    chmod((tmp / "Zelva_admin").c_str(), 0644);
    // Opened to append, so the fixture's settings stay and the two lines are added at the end. The
    // daemon was started before this change.
    std::ofstream(tmp / "Zelva_config", std::ios::app)
        << "SCHEDULER_TYPE = BACKFILL\nADMIN_FILE = " << (tmp / "Zelva_admin") << "\n";
    std::ofstream(tmp / "limited.cmd")
        << "# @ executable = " << (tmp / "job.sh") << "\n# @ class = limited\n# @ queue\n";
    // job.cmd names no class, so the message is expected to speak of No_Class, and of step 0 as
    // its first step.
    CommandResult r = run({"zvsubmit", "job.cmd"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(
        r.err.find("The step \"0\" gives no wall_clock_limit and its class \"No_Class\" gives no default "
                   "one; the BACKFILL scheduler takes only steps with a wall_clock_limit."),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("2512-051"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("has been submitted"), std::string::npos) << r.out;
    // The same submission with a class that has a limit goes through. Its number is zc1.1, which
    // shows that the refused job used none up.
    r = run({"zvsubmit", "limited.cmd"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "zvsubmit: The job \"zc1.1\" has been submitted.\n") << r.err;
}

// A job queue daemon that drains passes the job on to the next configured one.
TEST_F(ZvsubmitTest, ADrainingJobQueueDaemonPassesItOn) {
    std::string drained_addr = local_addr.substr(0, local_addr.rfind('.')) + ".4";
    TestPeer drained("za1", drained_addr);
    drained.leg(30, "GetJobid", TestPeer::fields(""), [](ZvStream &s, const PeerRecord &, int) {
        s.encode();
        // The refusal is an ordinary answer, a host and a number, with -1 in place of a job
        // number.
        string host("Drained");
        int number = -1;
        return s.route(host) && s.route(number) && s.endofrecord(true);
    });
    ASSERT_EQ(drained.listen(sport), sport);
    std::ofstream(tmp / "hosts", std::ios::app) << drained_addr << " za1\n";
    // za1 stands before zc1 so that the draining daemon is asked first; the other way round the
    // job would go straight to the real one.
    std::ofstream(tmp / "Zelva_admin") << "za1: type = machine\n  schedd_host = true\n"
                                       << "zc1: type = machine\n  schedd_host = true\n";
    chmod((tmp / "Zelva_admin").c_str(), 0644);
    // Has to come before the configuration is rewritten below, since that one says
    // SCHEDD_RUNS_HERE = false.
    startSchedd();
    // The commands' configuration: no job queue daemon here, the schedd hosts in order.
    std::string cfg = slurp(tmp / "Zelva_config");
    // The old text was read into cfg first, because opening the file here empties it. Its first
    // line is dropped and the new MACHINE_LIST, which adds za1, takes its place.
    std::ofstream(tmp / "Zelva_config")
        << "MACHINE_LIST = zc1 zcm za1\n"
        << cfg.substr(cfg.find('\n') + 1) << "ADMIN_FILE = " << (tmp / "Zelva_admin")
        << "\nSCHEDD_RUNS_HERE = false\n";
    ASSERT_GE(ZvConfig::load((tmp / "Zelva_config").c_str()), 0);
    CommandResult r = run({"zvsubmit", "job.cmd"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "zvsubmit: The job \"zc1.1\" has been submitted.\n");
    // The job's number alone would not show that za1 was tried; this does.
    EXPECT_TRUE(drained.waitFor(30));

    // With the only one drained, nothing takes the job.
    std::ofstream(tmp / "Zelva_admin") << "za1: type = machine\n  schedd_host = true\n";
    // The real daemon still runs, but the administration file no longer lists it as a schedd host,
    // so the job has nowhere to go.
    r = run({"zvsubmit", "job.cmd"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("drained"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2512-051"), std::string::npos) << r.err;
}

// err and out are pieces of text to be found in the stream, not the whole of it.
struct WalkCase {
    std::vector<std::string> args;
    int status;
    const char *err;  // on standard error
    const char *out;  // on standard output
};

class ZvsubmitWalkTest : public ZvsubmitTest, public ::testing::WithParamInterface<WalkCase> {};

// No daemon is started, so a case that got past the argument walk could not queue a job.
TEST_P(ZvsubmitWalkTest, ArgumentWalk) {
    std::vector<std::string> args = {"zvsubmit"};
    for (auto &a : GetParam().args) args.push_back(a);
    CommandResult r = run(args);
    EXPECT_EQ(r.status, GetParam().status) << r.out << r.err;
    EXPECT_NE(r.err.find(GetParam().err), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(GetParam().out), std::string::npos) << r.out;
}

// Status 1 goes with the usage text: no file, the unknown -k, ten arguments, -X without a file, or
// -X after the file. Asking for help with -? prints the usage too but ends with 0. Tests are named
// by index, c0, c1 and so on, since the arguments hold characters a test name may not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZvsubmitWalkTest,
    ::testing::Values(WalkCase{{}, 1, "Usage: zvsubmit", ""}, WalkCase{{"-q", "-v"}, 0, "", "zvsubmit"},
                      WalkCase{{"-k", "job.cmd"}, 1, "Usage: zvsubmit", ""},
                      WalkCase{
                          {"a", "b", "c", "d", "e", "f", "g", "h", "i", "job.cmd"}, 1, "Usage: zvsubmit", ""},
                      WalkCase{{"-X", "c1"}, 1, "Usage: zvsubmit", ""},
                      WalkCase{{"job.cmd", "-X", "c1"}, 1, "Usage: zvsubmit", ""},
                      WalkCase{{"-X", "c1", "-k", "job.cmd"}, 1, "Usage: zvsubmit", ""},
                      WalkCase{{"-?"}, 0, "Usage: zvsubmit", ""}, WalkCase{{"-H"}, 0, "cmdfile", ""},
                      // A list naming another cluster goes no further than the library.
                      WalkCase{{"-X", "c1", "c2", "job.cmd"}, 255, "2512-051", ""},
                      WalkCase{{"-X", "c1", "-q", "job.cmd"}, 255, "2512-051", ""}),
    [](const ::testing::TestParamInfo<WalkCase> &i) { return "c" + std::to_string(i.index); });

}  // namespace
