// The parser over real files, with the administration file's class, user and group stanzas.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "TempDir.h"
#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"
#include "jcf/JcfParser.h"
#include "jcf/JcfValue.h"
#include "jcf/Keytab.h"
#include "jcf/zvparseM.h"
#include "model/job/AdapterReq.h"
#include "model/job/ClusterFile.h"
#include "model/job/ClusterInfo.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskVars.h"
#include "model/job/ZvLimit.h"
#include "model/machine/RSetReq.h"
#include "model/tests/model_support.h"
#include "stream/ZvError.h"

namespace {

// Name of the account that runs the tests. SetUp writes it into the administration text as a user
// stanza, and the first test compares it with the job's credential, so both sides have to come
// from this one lookup. getpwuid hands back storage it may reuse; returning a std::string copies
// the name out. A uid with no password entry gives an empty name.
std::string me() {
    struct passwd *pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

// Gives a test its own directory, program and installed configuration, and holds the results of
// the latest parse. Tests call parse() and then read job_ and parser_ through the helpers below. A
// second parse() in one test replaces both, so Step, Node and Task pointers taken from the earlier
// job must not be used after it.
class JcfParserTest : public ::testing::Test {
protected:
    // A fatal assertion here makes gtest skip the test body, so no test runs without its
    // directory. The steps build on each other: the directory gives prog_ its path, and the
    // configuration is installed before any test can parse.
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        dir_ = tmp_.path();
        prog_ = dir_ + "/prog";
        write(prog_, "#!/bin/sh\necho hi\n");
        // An ofstream creates a file without execute permission, so the mode that makes prog a
        // runnable program is set here.
        chmod(prog_.c_str(), 0755);
        // The priorities 7, 3 and 5 for class, user and group differ from each other and from the
        // default 0, so a value taken from the wrong stanza shows up. The user stanza is what
        // leads a step that names no class or group to small and grp1. Limits are written hard
        // first: cpu_limit 2:00:00, 1:00:00 means 7200 seconds hard and 3600 soft.
        std::string admin =
            "default: type = class\n"
            "    priority = 0\n"
            "small: type = class\n"
            "    priority = 7\n"
            "    cpu_limit = 2:00:00, 1:00:00\n"
            "    wall_clock_limit = 10:00:00\n"
            "    ckpt_dir = /ckpt/small\n"
            "default: type = user\n"
            "    priority = 0\n" +
            me() +
            ": type = user\n"
            "    default_class = small\n"
            "    default_group = grp1\n"
            "    priority = 3\n"
            "grp1: type = group\n"
            "    priority = 5\n";
        // The fixture keeps no pointer to the generation after install() and does not delete it.
        // Each test builds and installs a new one, so the class, user and group values a test sees
        // are those of the text above.
        ConfigGeneration *g = new ConfigGeneration();
        g->loadText("", admin.c_str(), "node1");
        ZvConfig::install(g);
    }
    // Frees the job of the last parse; after a failed one job_ is null and the delete does
    // nothing. A test must therefore not delete job_ itself.
    void TearDown() override { delete job_; }

    // Replaces the whole content of the file. The stream is closed when it goes out of scope, so
    // the text is on disk before the caller goes on to parse it.
    void write(const std::string &path, const std::string &text) {
        std::ofstream o(path);
        o << text;
    }

    // Parses text written to job.cmd; the job stays in job_.
    int parse(const std::string &text, JcfParser **keep = nullptr) {
        // The same name is used for each parse, which is why the expected messages can all begin
        // with "job.cmd".
        write(dir_ + "/job.cmd", text);
        // The file is given relative to submit_cwd, not to the directory the tests run in. This is
        // why messages say "job.cmd" while a step that runs the file itself expects the full path
        // under dir_. The job number and the host are arbitrary values that the first test looks
        // for in the job.
        JcfParser::Options o;
        o.file = "job.cmd";
        o.submit_cwd = dir_.c_str();
        o.job_no = 12;
        o.schedd_host = "sched1";
        // The parser is a member and not a local because messages() and errorCount() are read
        // after parse() has returned, on failures above all.
        parser_.reset(new JcfParser(o));
        delete job_;
        // Cleared before the parse so that a failing one cannot leave the deleted job here: the
        // error tests expect null, and TearDown would otherwise delete the old job a second time.
        job_ = nullptr;
        int rc = parser_->parse(&job_);
        if (keep) *keep = parser_.get();
        return rc;
    }

    // Joins the texts in the order the parser holds them, with nothing added between them. Tests
    // search it for fragments and print it when an assertion fails. It reads parser_, so a parse()
    // has to come first.
    std::string allMessages() const {
        std::string s;
        for (const auto &m : parser_->messages()) s += m.text.c_str();
        return s;
    }

    // Counts from 0 and walks the list afresh on each call, so calls do not disturb one another.
    // An index past the last step gives null, since dynamic_cast passes a null pointer through.
    JobStep *step(int n) {
        UiLink<Step> *cur;
        Step *s = job_->getFirstStep(cur);
        for (int i = 0; i < n && s; i++) s = job_->getNextStep(cur);
        return dynamic_cast<JobStep *>(s);
    }

    // Returns the first limit held for the resource. Null means the step has no such limit at all,
    // neither from its statements nor from its class, which the first test checks with CORE.
    static ZvLimit *findLimit(StepVars *sv, int resource) {
        UiLink<ZvLimit> *cur = nullptr;
        for (ZvLimit *l = sv->limits->first(cur); l; l = sv->limits->next(cur))
            if (l->resource == resource) return l;
        return nullptr;
    }

    // Looks at the first node of the step and nowhere else, so the step must have one. Index 0 is
    // the master task, and in a parallel step index 1 is the parallel task. Past the last task it
    // returns null, which is how a test shows that a serial step has just its master.
    static Task *task(Step *s, int n) {
        UiLink<Node> *nc = nullptr;
        Node *node = s->nodes->first(nc);
        UiLink<Task> *tc = nullptr;
        Task *t = node->tasks->first(tc);
        for (int i = 0; i < n && t; i++) t = node->tasks->next(tc);
        return t;
    }

    // Members are destroyed in reverse order of declaration, so the parser goes first and the
    // directory last. The parser's options hold a pointer into dir_, which therefore has to be
    // declared before parser_.
    zvtest::TempDir tmp_{"jcf_test"};
    std::string dir_, prog_;
    Job *job_ = nullptr;
    std::unique_ptr<JcfParser> parser_;
};

TEST_F(JcfParserTest, OneStepTakesItsDefaultsFromTheAdministrationFile) {
    // The queue statement is the whole job description, so everything checked below comes from the
    // options, the administration file or a built-in default.
    ASSERT_EQ(parse("#!/bin/sh\n# @ queue\necho hello\n"), JcfParser::OK) << allMessages();
    ASSERT_EQ(job_->stepCount(), 1);
    EXPECT_EQ(job_->job_no, 12);
    EXPECT_STREQ(job_->schedd_host.c_str(), "sched1");
    EXPECT_STREQ(job_->submit_dir.c_str(), dir_.c_str());
    ASSERT_NE(job_->credential, nullptr);
    EXPECT_STREQ(job_->credential->uname.c_str(), me().c_str());
    EXPECT_EQ(job_->credential->uid, static_cast<int>(getuid()));
    EXPECT_EQ(job_->executables, 1);

    JobStep *s = step(0);
    ASSERT_NE(s, nullptr);
    StepVars *sv = s->stepVars();
    // A step without a step_name is called by its index, counted from 0.
    EXPECT_STREQ(s->name.c_str(), "0");
    EXPECT_EQ(s->step_mode, Step::SERIAL);
    // Without an executable statement the file itself is the program.
    EXPECT_STREQ(sv->executable.c_str(), (dir_ + "/job.cmd").c_str());
    EXPECT_STREQ(sv->iwd.c_str(), dir_.c_str());
    EXPECT_STREQ(sv->in.c_str(), "/dev/null");
    EXPECT_STREQ(sv->out.c_str(), "/dev/null");
    EXPECT_STREQ(sv->err.c_str(), "/dev/null");
    EXPECT_STREQ(sv->class_name.c_str(), "small");
    EXPECT_STREQ(sv->zv_group.c_str(), "grp1");
    // The three numbers come from three stanzas: 7 from the class small, 3 from the user and 5
    // from grp1. The step names neither class nor group, so reaching 7 and 5 also shows that
    // default_class and default_group were followed.
    EXPECT_EQ(s->class_sysprio, 7);
    EXPECT_EQ(s->user_sysprio, 3);
    EXPECT_EQ(s->group_sysprio, 5);
    EXPECT_EQ(sv->notification, StepVars::NOTIFY_COMPLETE);
    EXPECT_EQ(sv->checkpoint, StepVars::CHECKPOINT_NO);
    EXPECT_STREQ(sv->ckpt_dir.c_str(), "/ckpt/small");
    EXPECT_EQ(sv->image_size, 1);  // the program's size, in kilobytes rounded up
    ZvLimit *cpu = findLimit(sv, ZvLimit::CPU);
    ASSERT_NE(cpu, nullptr);
    // The class's 2:00:00 is 2 * 3600 = 7200 seconds and its 1:00:00 is 3600.
    EXPECT_EQ(cpu->hard, 7200);
    EXPECT_EQ(cpu->soft, 3600);
    EXPECT_EQ(s->flags() & Step::CPU_LIMIT_USER, 0u);  // the class gave it, not the user
    EXPECT_EQ(sv->wallClockLimit, 36000);
    EXPECT_EQ(findLimit(sv, ZvLimit::CORE), nullptr);
    Task *master = task(s, 0);
    ASSERT_NE(master, nullptr);
    EXPECT_TRUE(master->isMaster());
    // The path of the program is split for the task: the file name goes to execBase and the
    // directory to execPath.
    EXPECT_STREQ(master->taskVars()->execBase.c_str(), "job.cmd");
    EXPECT_STREQ(master->taskVars()->execPath.c_str(), dir_.c_str());
    EXPECT_EQ(task(s, 1), nullptr);
}

// The step asks for 3:00:00, which is 10800 seconds, and the class allows 7200, so the hard limit
// becomes 7200. The statement gave a single value, which stands for the soft limit as well; that
// one also ends at 7200 and does not fall back to the class's own soft limit of 3600.
TEST_F(JcfParserTest, ALimitAboveTheClassIsLoweredWithAWarning) {
    ASSERT_EQ(parse("# @ executable = prog\n# @ cpu_limit = 3:00:00\n# @ queue\n"), JcfParser::OK)
        << allMessages();
    ZvLimit *cpu = findLimit(step(0)->stepVars(), ZvLimit::CPU);
    EXPECT_EQ(cpu->hard, 7200);
    EXPECT_EQ(cpu->soft, 7200);
    // The flag records that the step stated a limit. It stays set even though the number in force
    // is now the class's.
    EXPECT_NE(step(0)->flags() & Step::CPU_LIMIT_USER, 0u);
    ASSERT_EQ(parser_->messages().size(), 1u);
    // Severity 0 is a warning, which is why parse() still returned OK. Errors carry severity 1, as
    // the zvparseM test below shows.
    EXPECT_EQ(parser_->messages()[0].severity, 0);
    EXPECT_NE(allMessages().find("job.cmd, line 2:"), std::string::npos) << allMessages();
}

// One job file that must be refused, with the place and a part of the message expected for it.
struct BadCase {
    const char *text;
    // Counted from 1. With 0 the fault belongs to the whole file, and the message is expected to
    // begin "job.cmd: " with no line.
    int line;
    const char *says;
};

// Keeps the fixture's files, configuration and helpers and adds a BadCase to each test, so every
// case parses in a fresh directory.
class JcfParserErrors : public JcfParserTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(JcfParserErrors, NoJobAndTheFileAndLine) {
    const BadCase &c = GetParam();
    ASSERT_EQ(parse(c.text), JcfParser::BAD_FILE) << c.text;
    EXPECT_EQ(job_, nullptr);
    // The number of errors is not fixed, as one text may bring more than one message. The place
    // and the wording are searched for separately in the joined messages.
    EXPECT_GE(parser_->errorCount(), 1);
    std::string where = c.line > 0 ? "job.cmd, line " + std::to_string(c.line) + ": " : "job.cmd: ";
    std::string all = allMessages();
    EXPECT_NE(all.find(where), std::string::npos) << all;
    EXPECT_NE(all.find(c.says), std::string::npos) << all;
}

// BadCase holds a bare pointer into this string, so it has to live as long as the tests do; a
// temporary would be gone by then. The value is 30000 characters long, well above the 24832 the
// message names.
const std::string kHuge = "# @ comment = " + std::string(30000, 'c') + "\n# @ queue\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, JcfParserErrors,
    ::testing::Values(
        BadCase{"# @ colour = red\n# @ queue\n", 1, "\"colour\" is not a job command file keyword"},
        BadCase{"# @ executable = prog\n# @ notification = sometimes\n# @ queue\n", 2,
                "not a valid notification"},
        BadCase{"# @ executable = /no/such/prog\n# @ queue\n", 1, "/no/such/prog does not exist"},
        BadCase{"# @ executable = /tmp\n# @ queue\n", 1, "not a regular file"},
        BadCase{kHuge.c_str(), 1, "longer than 24832 characters"},
        BadCase{"# @ wall_clock_limit = 1:00,2:00\n# @ queue\n", 1, "soft limit is above the hard limit"},
        BadCase{"# @ core_limit = lots\n# @ queue\n", 1, "is not a size limit"},
        BadCase{"# @ checkpoint = maybe\n# @ queue\n", 1, "not a valid checkpoint option"},
        BadCase{"# @ hold = forever\n# @ queue\n", 1, "not a valid hold"},
        BadCase{"# @ job_type = pvm3\n# @ queue\n", 1, "2512-618 Version"},
        BadCase{"# @ job_type = mpi\n# @ queue\n", 1, "not a valid job_type"},
        BadCase{"# @ user_priority = -3\n# @ queue\n", 1, "not a valid user_priority"},
        BadCase{"# @ requirements = (Arch == \n# @ queue\n", 1, "requirements expression is not valid"},
        BadCase{"# @ requirements = (a == 1)) || (1 == 1\n# @ queue\n", 1,
                "requirements expression is not valid"},
        BadCase{"# @ Arch = x86\n# @ queue\n", 1, "machine attribute"},
        BadCase{"# @ step_name = a\n# @ queue\n# @ dependency = (b == 0)\n# @ queue\n", 3,
                "\"b\", which is not the name of an earlier step"},
        BadCase{"# @ step_name = a\n# @ queue\n# @ step_name = a\n# @ queue\n", 3, "used by an earlier step"},
        BadCase{"# @ step_name = 1st\n# @ queue\n", 1, "not a valid step name"},
        BadCase{"# @ blocking = 0\n# @ queue\n", 1, "not a valid blocking"},
        BadCase{"# @ node = 4,2\n# @ queue\n", 1, "minimum is above the maximum"},
        BadCase{"# @ task_geometry = {(0,1)(1)}\n# @ queue\n", 1, "task geometry"},
        BadCase{"# @ task_geometry = {(1,2)}\n# @ queue\n", 1, "task geometry"},
        BadCase{"# @ job_type = parallel\n# @ executable = prog\n# @ node = 2\n"
                "# @ task_geometry = {(0)(1)}\n# @ queue\n",
                1, "cannot be combined with node, tasks_per_node, total_tasks or blocking"},
        BadCase{"# @ job_type = parallel\n# @ executable = prog\n# @ total_tasks = 4\n"
                "# @ task_geometry = {(0,1)(2,3)}\n# @ queue\n",
                1, "cannot be combined with node, tasks_per_node, total_tasks or blocking"},
        BadCase{"# @ job_type = parallel\n# @ executable = prog\n# @ blocking = 2\n# @ queue\n", 1,
                "the step has no total_tasks"},
        BadCase{"# @ job_type = parallel\n# @ executable = prog\n# @ total_tasks = 4\n# @ blocking = 2\n"
                "# @ tasks_per_node = 2\n# @ queue\n",
                1, "blocking cannot be combined with node or tasks_per_node"},
        BadCase{"# @ job_type = parallel\n# @ executable = prog\n# @ node = 2\n# @ tasks_per_node = 2\n"
                "# @ total_tasks = 3\n# @ queue\n",
                1,
                "total_tasks gives the step's tasks and tasks_per_node each node's: they cannot be combined"},
        BadCase{"# @ job_type = parallel\n# @ executable = prog\n# @ node = 2\n# @ min_processors = 3\n"
                "# @ queue\n",
                1, "they differ from node 2,2"},
        BadCase{
            "# @ job_type = parallel\n# @ executable = prog\n# @ total_tasks = 4\n# @ tasks_per_node = 2\n"
            "# @ queue\n",
            1, "they cannot be combined"},
        BadCase{"# @ job_type = parallel\n# @ executable = prog\n# @ node = 3\n# @ total_tasks = 2\n"
                "# @ queue\n",
                1, "total_tasks 2 is below the node count 3"},
        BadCase{"# @ network.MPI = sn_single,,IP,high\n# @ queue\n", 1, "only with the mode US"},
        BadCase{"# @ resources = ConsumableCpus(x)\n# @ queue\n", 1, "does not have a valid value"},
        BadCase{"# @ environment = A=1; 2B=3\n# @ queue\n", 1, "is not NAME=value"},
        BadCase{"# @ mcm_affinity_options = mcm_mem_req mcm_mem_none\n# @ queue\n", 1, "cannot be used with"},
        BadCase{"# @ cluster_input_file = /only/local\n# @ queue\n", 1, "local path, remote path"},
        BadCase{"# @ cluster_list = c1 any\n# @ queue\n", 1, "\"any\" together with other clusters"},
        BadCase{"# @ rset = two words\n# @ queue\n", 1, "not a valid rset"},
        BadCase{"# @ class\n# @ queue\n", 1, "needs a value"},
        BadCase{"# @ queue = now\n", 1, "takes no value"},
        BadCase{"# @ class = small\n", 0, "no queue statement"}));

TEST_F(JcfParserTest, StepsNamesAndDependenciesKeepTheirText) {
    // The three steps cover a named one with a program, a named one without, and one with a
    // program but no name. The script line after the last queue is no statement and must not
    // disturb the parse.
    ASSERT_EQ(parse("# @ step_name = build\n# @ executable = prog\n# @ queue\n"
                    "# @ step_name = test\n# @ dependency = (build == 0)\n# @ queue\n"
                    "# @ dependency = (build == 0) && (test >= 0)\n# @ executable = prog\n# @ queue\n"
                    "echo script\n"),
              JcfParser::OK)
        << allMessages();
    ASSERT_EQ(job_->stepCount(), 3);
    EXPECT_STREQ(step(0)->name.c_str(), "build");
    EXPECT_STREQ(step(1)->name.c_str(), "test");
    // The unnamed third step gets its index as its name, although the steps before it have names
    // of their own.
    EXPECT_STREQ(step(2)->name.c_str(), "2");
    EXPECT_EQ(step(2)->step_no, 2);
    // The expression is stored as written, blanks included.
    EXPECT_STREQ(step(2)->dependency.c_str(), "(build == 0) && (test >= 0)");
    EXPECT_NE(step(1)->flags() & Step::DEPENDENT_STEP, 0u);
    EXPECT_EQ(step(0)->flags() & Step::DEPENDENT_STEP, 0u);
    // Steps do not inherit: the middle step runs the file itself.
    EXPECT_STREQ(step(1)->stepVars()->executable.c_str(), (dir_ + "/job.cmd").c_str());
    // Programs are counted once however many steps run them. Steps 0 and 2 share prog, which gets
    // index 0 as the first one met, and the middle step's job.cmd gets index 1.
    EXPECT_EQ(job_->executables, 2);
    EXPECT_EQ(task(step(2), 0)->taskVars()->executable_index, 0);
    EXPECT_EQ(task(step(1), 0)->taskVars()->executable_index, 1);
    EXPECT_EQ(step(1)->job(), job_);
}

// A job in the exact layout the builder writes: first line, job-level lines, one block per step
// in the builder's line order, each ended by "# @ queue" and an empty line, an empty line, then
// the first step's script.
TEST_F(JcfParserTest, RoundTripOfTheBuildersLayout) {
    // Values are picked to differ from the defaults where possible, so a dropped statement is
    // noticed. Keywords such as Cpu_Limit are in mixed case and must still be found. The work
    // directory is not created by this test, so the parse has to accept an initialdir that is not
    // there yet. The second step leaves out most statements in order to show what falls back to a
    // default.
    std::string f =
        "#!/bin/ksh\n"
        "# @ job_name = rt\n"
        "# @ cluster_list = c1 c2 \n"
        "# @ job_type = serial\n"
        "# @ executable = " +
        prog_ +
        "\n"
        "# @ arguments = -a 1\n"
        "# @ input = in.txt\n"
        "# @ output = out.txt\n"
        "# @ error = err.txt\n"
        "# @ cluster_output_file = /l/out,/r/out\n"
        "# @ cluster_input_file = /l/in,/r/in\n"
        "# @ initialdir = " +
        dir_ +
        "/work\n"
        "# @ notify_user = someone@host1\n"
        "# @ startdate = 12/31/2030 23:59:00\n"
        "# @ user_priority = 70\n"
        "# @ image_size = 2048\n"
        "# @ class = big\n"
        "# @ hold = user\n"
        "# @ account_no = acct1\n"
        "# @ environment = A=1; B=two\n"
        "# @ env_copy = master\n"
        "# @ shell = /bin/bash\n"
        "# @ group = grp2\n"
        "# @ step_name = first\n"
        "# @ number = 3\n"
        "# @ comment = a comment\n"
        "# @ notification = error\n"
        "# @ checkpoint = yes\n"
        "# @ restart_from_ckpt = no\n"
        "# @ restart = yes\n"
        "# @ restart_on_same_nodes = yes\n"
        "# @ requirements = (Arch == \"x86_64\") && (Arch == \"aarch64\") &&  (Disk >= 100) && (Machine == "
        "{\"a\" \"b\"} )\n"
        "# @ preferences = (Memory >= 64) && (ZV_Version == \"1.0\")\n"
        "# @ Cpu_Limit = 1:00:00,30:00\n"
        "# @ Core_Limit = 10mb\n"
        "# @ Data_Limit = 1gb,512mb\n"
        "# @ File_Limit = unlimited\n"
        "# @ Stack_Limit = 8mb\n"
        "# @ Rss_Limit = 2gb\n"
        "# @ job_cpu_limit = 2:00:00\n"
        "# @ wall_clock_limit = 4:00:00,3:00:00\n"
        "# @ node_usage = not_shared\n"
        "# @ resources = ConsumableCpus(2) ConsumableMemory(512mb) \n"
        "# @ ckpt_file = ck1\n"
        "# @ ckpt_dir = /ck\n"
        "# @ ckpt_execute_dir = /ckx\n"
        "# @ ckpt_time_limit = 10:00\n"
        "# @ large_page = M\n"
        "# @ bulkxfer = yes\n"
        "# @ rset = rset_mcm_affinity\n"
        "# @ mcm_affinity_options = mcm_mem_req mcm_sni_none mcm_distribute\n"
        "# @ queue\n"
        "\n"
        "# @ job_type = parallel\n"
        "# @ executable = " +
        prog_ +
        "\n"
        "# @ step_name = second\n"
        "# @ dependency = (first == 0)\n"
        "# @ notification = always\n"
        "# @ checkpoint = no\n"
        "# @ node = 2,4\n"
        "# @ tasks_per_node = 3\n"
        "# @ network.MPI = sn_single,,US,,instances=2\n"
        "# @ large_page = N\n"
        "# @ queue\n"
        "\n"
        "\n"
        "echo step one\n";
    ASSERT_EQ(parse(f), JcfParser::OK) << allMessages();
    ASSERT_EQ(job_->stepCount(), 2);
    EXPECT_STREQ(job_->name.c_str(), "rt");
    ASSERT_NE(job_->cluster_info, nullptr);
    // The list in the file ends in a blank, which must not count as a third, empty name.
    ASSERT_EQ(job_->cluster_info->requested_clusters.size(), 2);
    EXPECT_STREQ(job_->cluster_info->requested_clusters[0].c_str(), "c1");
    EXPECT_STREQ(job_->cluster_info->requested_clusters[1].c_str(), "c2");
    // 0 goes with clusters asked for by name. The value any gives 1 instead, as the cluster list
    // cases below show.
    EXPECT_EQ(job_->cluster_info->metric_request, 0);
    EXPECT_FALSE(job_->isRemote());  // headed for another cluster, not from one
    ASSERT_EQ(job_->cluster_input_files->count(), 1);
    UiLink<ClusterFile> *cc = nullptr;
    ClusterFile *cf = job_->cluster_output_files->first(cc);
    EXPECT_STREQ(cf->local_path.c_str(), "/l/out");
    EXPECT_STREQ(cf->remote_path.c_str(), "/r/out");

    JobStep *s = step(0);
    StepVars *sv = s->stepVars();
    EXPECT_STREQ(s->name.c_str(), "first");
    EXPECT_STREQ(sv->executable.c_str(), prog_.c_str());
    EXPECT_STREQ(sv->arguments.c_str(), "-a 1");
    EXPECT_STREQ(sv->in.c_str(), "in.txt");
    EXPECT_STREQ(sv->out.c_str(), "out.txt");
    EXPECT_STREQ(sv->err.c_str(), "err.txt");
    EXPECT_STREQ(sv->iwd.c_str(), (dir_ + "/work").c_str());
    EXPECT_STREQ(sv->notify_user.c_str(), "someone@host1");
    struct tm tm;
    time_t sd = sv->startdate;
    // The start date is written in local time, so it is turned back with localtime_r and compared
    // in parts; the test then holds in any time zone. tm_year counts from 1900, which makes 2030
    // come out as 130.
    localtime_r(&sd, &tm);
    EXPECT_EQ(tm.tm_year, 130);
    EXPECT_EQ(tm.tm_min, 59);
    // The priority is held twice, in the step's variables and on the step itself, and the two have
    // to agree.
    EXPECT_EQ(sv->userPriority, 70);
    EXPECT_EQ(s->user_priority, 70);
    EXPECT_EQ(sv->image_size, 2048);
    EXPECT_STREQ(sv->class_name.c_str(), "big");
    EXPECT_EQ(s->class_sysprio, 0);  // no stanza: the default one
    EXPECT_EQ(sv->hold, StepVars::USER_HOLD);
    // The hold is recorded both as a value in the step's variables and as a flag on the step.
    EXPECT_NE(s->flags() & Step::USER_HOLD, 0u);
    EXPECT_STREQ(sv->account.c_str(), "acct1");
    // The list is split at the semicolon, and the blank after it does not become part of the
    // second entry.
    ASSERT_EQ(sv->env.size(), 2);
    EXPECT_STREQ(sv->env[0].c_str(), "A=1");
    EXPECT_STREQ(sv->env[1].c_str(), "B=two");
    EXPECT_STREQ(sv->env_copy.c_str(), "master");
    EXPECT_STREQ(sv->shell.c_str(), "/bin/bash");
    EXPECT_STREQ(sv->zv_group.c_str(), "grp2");
    EXPECT_EQ(sv->number, 3);
    EXPECT_STREQ(sv->comment.c_str(), "a comment");
    EXPECT_EQ(sv->notification, StepVars::NOTIFY_ERROR);
    EXPECT_EQ(sv->checkpoint, StepVars::CHECKPOINT_YES);
    EXPECT_FALSE(sv->restart_from_ckpt());
    EXPECT_TRUE(sv->restart());
    EXPECT_TRUE(sv->restart_on_same_nodes());
    // The text is kept character for character, down to the two blanks after the second "&&". The
    // node then has to carry the same text as the step.
    EXPECT_STREQ(
        sv->requirements.c_str(),
        "(Arch == \"x86_64\") && (Arch == \"aarch64\") &&  (Disk >= 100) && (Machine == {\"a\" \"b\"} )");
    UiLink<Node> *nc = nullptr;
    Node *node = s->nodes->first(nc);
    EXPECT_STREQ(node->requirements.c_str(), sv->requirements.c_str());
    EXPECT_STREQ(node->preferences.c_str(), "(Memory >= 64) && (ZV_Version == \"1.0\")");
    // The order is hard, then soft, in seconds for times and bytes for sizes. Cpu_Limit
    // 1:00:00,30:00 gives 3600 and 1800, while a single value such as 10mb gives 10 * 1048576 for
    // both. The long long literals matter for 2gb, since 2 << 30 does not fit in a 32-bit int.
    struct {
        int resource;
        long long hard, soft;
    } limits[] = {{ZvLimit::CPU, 3600, 1800},
                  {ZvLimit::CORE, 10 << 20, 10 << 20},
                  {ZvLimit::DATA, 1LL << 30, 512LL << 20},
                  {ZvLimit::FILE_SIZE, JcfValue::UNLIMITED_SIZE, JcfValue::UNLIMITED_SIZE},
                  {ZvLimit::STACK, 8 << 20, 8 << 20},
                  {ZvLimit::RSS, 2LL << 30, 2LL << 30},
                  {ZvLimit::STEP_CPU, 7200, 7200},
                  {ZvLimit::WALL_CLOCK, 14400, 10800},
                  {ZvLimit::CKPT_TIME, 600, 600}};
    for (const auto &l : limits) {
        ZvLimit *z = findLimit(sv, l.resource);
        ASSERT_NE(z, nullptr) << l.resource;
        EXPECT_EQ(z->hard, l.hard) << l.resource;
        EXPECT_EQ(z->soft, l.soft) << l.resource;
    }
    // Compared with the whole mask and not just with zero, so that one missing flag among the six
    // is enough to fail.
    unsigned int user_limits = Step::CPU_LIMIT_USER | Step::CORE_LIMIT_USER | Step::DATA_LIMIT_USER |
                               Step::FILE_LIMIT_USER | Step::STACK_LIMIT_USER | Step::RSS_LIMIT_USER;
    EXPECT_EQ(s->flags() & user_limits, user_limits);
    // The wall clock limit is also kept outside the list of limits, in fields of its own. No wall
    // clock limit applies from the class big, so the original value and the one in force are both
    // 4:00:00, or 14400 seconds.
    EXPECT_EQ(sv->wallClockLimit, 14400);
    EXPECT_EQ(sv->wallClockSoftLimit, 10800);
    EXPECT_EQ(sv->originalWallClockLimit, 14400);
    EXPECT_EQ(s->node_usage, Step::NOT_SHARED);
    EXPECT_EQ(task(s, 0)->resourceReq("ConsumableCpus"), 2);
    // Consumable memory is counted in megabytes: 512mb becomes 512, not a number of bytes.
    EXPECT_EQ(task(s, 0)->resourceReq("ConsumableMemory"), 512);
    EXPECT_STREQ(sv->ckpt_file.c_str(), "ck1");
    EXPECT_STREQ(sv->ckpt_dir.c_str(), "/ck");
    EXPECT_STREQ(sv->ckpt_execute_dir.c_str(), "/ckx");
    EXPECT_EQ(sv->ckpt_exec_dir_src, 2);
    // M is stored as 2, and the N of the second step as 0.
    EXPECT_EQ(sv->large_page, 2);
    EXPECT_NE(s->flags() & Step::BULKXFER, 0u);
    ASSERT_NE(s->rset_req, nullptr);
    EXPECT_EQ(s->rset_req->requestType(), RSetReq::RSET_MCM_AFFINITY);
    EXPECT_TRUE(s->rset_req->needsAffinity());
    EXPECT_STREQ(s->rset_req->name().c_str(), "rset_mcm_affinity");
    EXPECT_EQ(s->rset_req->cpuReq(), 2);  // from ConsumableCpus(2)
    EXPECT_EQ(s->rset_req->mcmReq().mem_affinity(), McmReq::MCM_MEM_REQ);
    EXPECT_EQ(s->rset_req->mcmReq().sni_affinity(), McmReq::MCM_SNI_NONE);
    EXPECT_EQ(s->rset_req->mcmReq().allocation(), McmReq::MCM_DISTRIBUTE);
    EXPECT_FALSE(s->rset_req->needsSniAffinity());
    // -1 stands for a count the step did not give, which keeps it apart from any number a user may
    // write.
    EXPECT_EQ(sv->tasks_per_node, -1);
    EXPECT_EQ(sv->min_processors, -1);
    EXPECT_TRUE(sv->parallel_path.empty());

    JobStep *p = step(1);
    StepVars *pv = p->stepVars();
    EXPECT_STREQ(p->name.c_str(), "second");
    EXPECT_EQ(p->step_mode, Step::PARALLEL);
    EXPECT_NE(p->flags() & Step::JOB_PARALLEL, 0u);
    EXPECT_STREQ(p->dependency.c_str(), "(first == 0)");
    EXPECT_EQ(pv->notification, StepVars::NOTIFY_ALWAYS);
    EXPECT_EQ(pv->checkpoint, StepVars::CHECKPOINT_NO);
    EXPECT_EQ(pv->large_page, 0);
    EXPECT_STREQ(pv->class_name.c_str(), "small");  // nothing carried over from the first step
    // The cursor still points into the first step's node list. It is set back to null before it is
    // used for the second step's list.
    nc = nullptr;
    Node *pn = p->nodes->first(nc);
    EXPECT_EQ(pn->minInstances, 2);
    EXPECT_EQ(pn->maxInstances, 4);
    // Index 0 is the master, so the tasks that tasks_per_node asks for are one entry at index 1,
    // whose num_tasks is 3.
    Task *par = task(p, 1);
    ASSERT_NE(par, nullptr);
    EXPECT_EQ(par->parallelType, Task::PARALLEL);
    EXPECT_EQ(par->num_tasks, 3);
    ASSERT_EQ(p->adapter_requirements->count(), 1);
    UiLink<AdapterReq> *ac = nullptr;
    AdapterReq *a = p->adapter_requirements->first(ac);
    EXPECT_STREQ(a->name.c_str(), "sn_single");
    EXPECT_STREQ(a->protocol.c_str(), "MPI");
    EXPECT_EQ(a->subsystem, AdapterReq::US);
    // The second field of network.MPI is empty here and gives 0. The next test writes not_shared
    // in that place and gets 2.
    EXPECT_EQ(a->sharing, 0);
    EXPECT_EQ(a->instances, 2);
    EXPECT_EQ(a->comm_level, AdapterReq::COMM_LEVEL_NONE);
    EXPECT_EQ(pv->tasks_per_node, 3);
    EXPECT_EQ(pv->env_copy.c_str()[0], '\0');
    // A parsed step has a request object even without an rset statement, and its type says that
    // nothing was asked for.
    EXPECT_EQ(p->rset_req->requestType(), RSetReq::RSET_ABSENT);
    // Both steps run the same prog, so the job still counts one program.
    EXPECT_EQ(job_->executables, 1);
}

// The values the daemons had no home for before: on the parsed job, and on the job as the
// negotiator reads it from its job queue daemon (JobNew).
TEST_F(JcfParserTest, ParallelValuesReachTheNegotiator) {
    // The first step sets the values to be followed through the transfer, and the second is nearly
    // empty so that anything carried over would show. The processor range 2 to 6 has to become the
    // node's minimum and maximum. ALL is in capitals because the stored word is expected in lower
    // case.
    ASSERT_EQ(parse("# @ job_type = parallel\n"
                    "# @ executable = prog\n"
                    "# @ parallel_path = /opt/par/bin\n"
                    "# @ number = -4\n"
                    "# @ env_copy = ALL\n"
                    "# @ min_processors = 2\n"
                    "# @ max_processors = 6\n"
                    "# @ tasks_per_node = 4\n"
                    "# @ resources = ConsumableCpus(3)\n"
                    "# @ rset = my_set\n"
                    "# @ mcm_affinity_options = mcm_accumulate mcm_sni_req mcm_mem_pref\n"
                    "# @ network.MPI = sn_single,not_shared,US,high,instances=2\n"
                    "# @ network.KOMI = en0,,IP\n"
                    "# @ queue\n"
                    "# @ cluster_list = ignored\n"
                    "# @ executable = prog\n"
                    "# @ queue\n"),
              JcfParser::OK)
        << allMessages();
    // Encoding and decoding use the same route word, which stands for a job sent from the schedd
    // to the negotiator. The bytes are thus read back by the rules they were written with.
    const std::string bytes = modeltest::encode(job_, zv_route_word(ZV_KIND_SCHEDD, ZV_KIND_NEGOTIATOR, 7));
    ASSERT_FALSE(bytes.empty());
    Element *e = modeltest::decode(bytes, zv_route_word(ZV_KIND_SCHEDD, ZV_KIND_NEGOTIATOR, 7));
    Job *decoded = dynamic_cast<Job *>(e);
    ASSERT_NE(decoded, nullptr);

    // The same checks run on both jobs. A value that fails in both was parsed wrongly, and one
    // that fails just under the trace "decoded" was lost on the way.
    for (Job *j : {job_, decoded}) {
        SCOPED_TRACE(j == job_ ? "parsed" : "decoded");
        // cluster_list is a job-level statement: the second step's one is warned about and dropped.
        EXPECT_EQ(j->cluster_info, nullptr);
        ASSERT_EQ(j->stepCount(), 2);
        UiLink<Step> *cur = nullptr;
        JobStep *s = dynamic_cast<JobStep *>(j->getFirstStep(cur));
        ASSERT_NE(s, nullptr);
        StepVars *sv = s->stepVars();
        EXPECT_STREQ(sv->parallel_path.c_str(), "/opt/par/bin");
        EXPECT_EQ(sv->number, -4);
        EXPECT_STREQ(sv->env_copy.c_str(), "all");
        EXPECT_EQ(sv->min_processors, 2);
        EXPECT_EQ(sv->max_processors, 6);
        EXPECT_EQ(sv->tasks_per_node, 4);
        UiLink<Node> *nc = nullptr;
        Node *node = s->nodes->first(nc);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->minInstances, 2);
        EXPECT_EQ(node->maxInstances, 6);
        EXPECT_EQ(node->initiatorCount(0), 4);  // four parallel tasks; the master runs beside them

        ASSERT_NE(s->rset_req, nullptr);
        // A name that is not one of the rset keywords is taken as a set of the user's own. It
        // gives this type, and the name is kept.
        EXPECT_EQ(s->rset_req->requestType(), RSetReq::RSET_UNTRACKED);
        EXPECT_STREQ(s->rset_req->name().c_str(), "my_set");
        EXPECT_EQ(s->rset_req->cpuReq(), 3);
        // The 3 of ConsumableCpus(3) has to reach both the request and the affinity part inside
        // it.
        EXPECT_EQ(s->rset_req->mcmReq().cpuReq(), 3);
        // The statement lists the allocation first and the memory option last, so the options have
        // to be told apart by their words and not by their position.
        EXPECT_EQ(s->rset_req->mcmReq().mem_affinity(), McmReq::MCM_MEM_PREF);
        EXPECT_EQ(s->rset_req->mcmReq().sni_affinity(), McmReq::MCM_SNI_REQ);
        EXPECT_EQ(s->rset_req->mcmReq().allocation(), McmReq::MCM_ACCUMULATE);

        ASSERT_EQ(s->adapter_requirements->count(), 2);
        UiLink<AdapterReq> *ac = nullptr;
        // The requirements keep the order of the network statements, so MPI comes before KOMI.
        AdapterReq *mpi = s->adapter_requirements->first(ac);
        AdapterReq *komi = s->adapter_requirements->next(ac);
        EXPECT_STREQ(mpi->protocol.c_str(), "MPI");
        EXPECT_EQ(mpi->comm_level, AdapterReq::HIGH);
        EXPECT_EQ(mpi->sharing, 2);
        EXPECT_EQ(mpi->subsystem, AdapterReq::US);
        EXPECT_EQ(mpi->instances, 2);
        EXPECT_STREQ(komi->protocol.c_str(), "KOMI");
        EXPECT_EQ(komi->comm_level, AdapterReq::COMM_LEVEL_NONE);

        // Nothing leaks into the next step.
        JobStep *t = dynamic_cast<JobStep *>(j->getNextStep(cur));
        ASSERT_NE(t, nullptr);
        // The same step variables were set to 4, 2 and 6 in the first step, so -1 shows that they
        // start afresh for this one.
        EXPECT_EQ(t->stepVars()->tasks_per_node, -1);
        EXPECT_EQ(t->stepVars()->min_processors, -1);
        EXPECT_EQ(t->stepVars()->max_processors, -1);
        EXPECT_EQ(t->stepVars()->number, 0);
        EXPECT_TRUE(t->stepVars()->env_copy.empty());
        // The default set, which a step read back holds as none.
        if (j == decoded) {
            EXPECT_EQ(t->rset_req, nullptr);
        } else {
            ASSERT_NE(t->rset_req, nullptr);
            EXPECT_EQ(t->rset_req->requestType(), RSetReq::RSET_ABSENT);
            EXPECT_EQ(t->rset_req->mcmReq().mem_affinity(), McmReq::NOT_GIVEN);
        }
        EXPECT_EQ(t->adapter_requirements->count(), 0);
    }
    // The decoded job belongs to the test and is released here. The parsed one stays in job_ for
    // TearDown.
    modeltest::release(decoded);
}

// A cluster_list value and what the cluster record must hold for it. The names and the metric
// exclude each other here: any leaves the names empty and sets the metric to 1.
struct ClusterListCase {
    const char *value;
    std::vector<std::string> requested;
    int metric;
};

class JcfClusterList : public JcfParserTest, public ::testing::WithParamInterface<ClusterListCase> {};

// The requested clusters travel in the job's cluster record, which the negotiator receives too.
TEST_P(JcfClusterList, NamesGoToTheClusterRecord) {
    const ClusterListCase &c = GetParam();
    ASSERT_EQ(parse(std::string("# @ cluster_list = ") + c.value + "\n# @ executable = prog\n# @ queue\n"),
              JcfParser::OK)
        << allMessages();
    const unsigned int word = zv_route_word(ZV_KIND_SCHEDD, ZV_KIND_NEGOTIATOR, 7);
    // The job goes through the same transfer as in the test above, and the loop then holds the
    // parsed and the received job to the same expectations.
    Job *decoded = dynamic_cast<Job *>(modeltest::decode(modeltest::encode(job_, word), word));
    ASSERT_NE(decoded, nullptr);
    for (Job *j : {job_, decoded}) {
        ASSERT_NE(j->cluster_info, nullptr);
        EXPECT_FALSE(j->isRemote());
        EXPECT_EQ(j->cluster_info->metric_request, c.metric);
        ASSERT_EQ(j->cluster_info->requested_clusters.size(), static_cast<int>(c.requested.size()));
        for (size_t i = 0; i < c.requested.size(); i++)
            EXPECT_STREQ(j->cluster_info->requested_clusters[static_cast<int>(i)].c_str(),
                         c.requested[i].c_str());
    }
    modeltest::release(decoded);
}

// Names may be separated by blanks, commas or tabs, as "c1,c2\tc3" mixes them, and a blank at the
// end adds no empty name. The word any is recognised in capitals as well and is not stored as a
// cluster name.
INSTANTIATE_TEST_SUITE_P(Cases, JcfClusterList,
                         ::testing::Values(ClusterListCase{"south", {"south"}, 0},
                                           ClusterListCase{"c1 c2 ", {"c1", "c2"}, 0},
                                           ClusterListCase{"c1,c2\tc3", {"c1", "c2", "c3"}, 0},
                                           ClusterListCase{"any", {}, 1}, ClusterListCase{"ANY ", {}, 1}));

// A blocking step's node has one instance per task: the placement hands them out in blocks.
TEST_F(JcfParserTest, ABlockingStepsNodeHasAnInstancePerTask) {
    // The number of instances follows total_tasks and not the blocking value: 6 tasks give 6
    // instances both for blocks of 4 and for unlimited. The pointers are fetched inside the loop
    // because the second parse deletes the first job.
    for (const char *blocking : {"4", "unlimited"}) {
        SCOPED_TRACE(blocking);
        ASSERT_EQ(parse(std::string("# @ job_type = parallel\n# @ executable = prog\n# @ total_tasks = 6\n"
                                    "# @ blocking = ") +
                        blocking + "\n# @ queue\n"),
                  JcfParser::OK)
            << allMessages();
        UiLink<Step> *cur = nullptr;
        JobStep *s = dynamic_cast<JobStep *>(job_->getFirstStep(cur));
        ASSERT_NE(s, nullptr);
        UiLink<Node> *nc = nullptr;
        Node *node = s->nodes->first(nc);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->minInstances, 6);
        EXPECT_EQ(node->maxInstances, 6);
        EXPECT_EQ(s->stepVars()->requested_tasks, 6);
    }
}

// The node requirements a parallel step's layout becomes: each with its instances (min, max), the
// tasks of each instance and the task ids a geometry names.
struct NodeWant {
    // The task count is for one instance of the node and leaves the master out. The ids are empty
    // for layouts that give numbers of tasks but no geometry.
    int min, max, tasks;
    std::vector<int> ids;
};
// The name becomes part of the gtest name, so it has to be unique and made of letters and digits.
// The keywords are whole statement lines, each ending in a newline, since the test puts the queue
// statement directly after them.
struct LayoutCase {
    const char *name;
    const char *keywords;
    std::vector<NodeWant> nodes;
};

class JcfLayouts : public JcfParserTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(JcfLayouts, TheStepHasTheNodesItsLayoutGives) {
    const LayoutCase &c = GetParam();
    ASSERT_EQ(
        parse(std::string("# @ job_type = parallel\n# @ executable = prog\n") + c.keywords + "# @ queue\n"),
        JcfParser::OK)
        << allMessages();
    JobStep *s = step(0);
    ASSERT_NE(s, nullptr);
    // This has to be fatal: the loop below uses the node's position as an index into the expected
    // nodes, and an extra node would read past their end.
    ASSERT_EQ(s->nodes->count(), static_cast<int>(c.nodes.size()));
    UiLink<Node> *nc = nullptr;
    int masters = 0;
    size_t i = 0;
    for (Node *n = s->nodes->first(nc); n; n = s->nodes->next(nc), i++) {
        SCOPED_TRACE("node " + std::to_string(i));
        const NodeWant &w = c.nodes[i];
        EXPECT_EQ(n->minInstances, w.min);
        EXPECT_EQ(n->maxInstances, w.max);
        EXPECT_EQ(n->initiatorCount(0), w.tasks);
        UiLink<Task> *tc = nullptr;
        for (Task *t = n->tasks->first(tc); t; t = n->tasks->next(tc)) {
            // The master is counted but not compared, since the expected ids describe the parallel
            // tasks.
            if (t->isMaster()) {
                masters++;
                continue;
            }
            std::vector<int> ids;
            for (int k = 0; k < t->task_ids.size(); k++) ids.push_back(t->task_ids[k]);
            EXPECT_EQ(ids, w.ids);
        }
    }
    // One master task for the step, on its first node.
    EXPECT_EQ(masters, 1);
    EXPECT_TRUE(task(s, 0)->isMaster());
}

// Tasks that do not divide evenly go to the first nodes: 5 over 3 nodes is 1 each with 2 left
// over, so two instances take 2 tasks and one takes 1. With node = 2,4 the same 5 tasks are spread
// over the minimum of 2 nodes, as 3 and 2. Equal nodes are one entry with several instances, but a
// geometry gives one entry per group. With blocking the tasks become instances of one task each.
INSTANTIATE_TEST_SUITE_P(
    Cases, JcfLayouts,
    ::testing::Values(
        LayoutCase{"Geometry",
                   "# @ task_geometry = {(0,3) (1,4)\t(2)}\n",
                   {{1, 1, 2, {0, 3}}, {1, 1, 2, {1, 4}}, {1, 1, 1, {2}}}},
        LayoutCase{"BlockingFactor", "# @ total_tasks = 6\n# @ blocking = 2\n", {{6, 6, 1, {}}}},
        LayoutCase{"BlockingUnlimited", "# @ total_tasks = 5\n# @ blocking = unlimited\n", {{5, 5, 1, {}}}},
        LayoutCase{"TotalTasksEvenly", "# @ node = 3\n# @ total_tasks = 6\n", {{3, 3, 2, {}}}},
        LayoutCase{"TotalTasksFirstNodesOneMore",
                   "# @ node = 3\n# @ total_tasks = 5\n",
                   {{2, 2, 2, {}}, {1, 1, 1, {}}}},
        LayoutCase{"TotalTasksOverANodeRange",
                   "# @ node = 2,4\n# @ total_tasks = 5\n",
                   {{1, 1, 3, {}}, {1, 1, 2, {}}}},
        LayoutCase{"TotalTasksAlone", "# @ total_tasks = 3\n", {{1, 1, 3, {}}}},
        LayoutCase{"TasksPerNode", "# @ node = 2,3\n# @ tasks_per_node = 2\n", {{2, 3, 2, {}}}},
        LayoutCase{"NodeAlone", "# @ node = 3\n", {{3, 3, 1, {}}}}),
    [](const ::testing::TestParamInfo<LayoutCase> &i) { return std::string(i.param.name); });

// The builder's smallest serial job.
TEST_F(JcfParserTest, SmallestBuilderJob) {
    // Nothing but empty lines follows the queue statement. The parse must accept that without even
    // a warning, hence the check for no messages at all and not just for no errors.
    ASSERT_EQ(parse("#!/bin/ksh\n# @ job_type = serial\n# @ executable = " + prog_ +
                    "\n# @ notification = always\n# @ checkpoint = no\n# @ queue\n\n\n"),
              JcfParser::OK)
        << allMessages();
    EXPECT_EQ(job_->stepCount(), 1);
    EXPECT_TRUE(parser_->messages().empty()) << allMessages();
}

// Three statements each bring one warning. A user_priority of 150 is cut to 100, job_name comes
// after the first step and is dropped, and the class after the last queue has no step to belong
// to. The job still has its two steps.
TEST_F(JcfParserTest, WarningsKeepTheJob) {
    ASSERT_EQ(parse("# @ user_priority = 150\n# @ queue\n# @ job_name = late\n# @ queue\n# @ class = x\n"),
              JcfParser::OK)
        << allMessages();
    EXPECT_EQ(step(0)->stepVars()->userPriority, 100);
    EXPECT_TRUE(job_->name.empty());
    EXPECT_EQ(job_->stepCount(), 2);
    EXPECT_EQ(parser_->messages().size(), 3u) << allMessages();
    EXPECT_EQ(parser_->errorCount(), 0);
}

TEST_F(JcfParserTest, NqsScriptIsOneStepThatRunsItself) {
    // The options stand for job file keywords: -q is the class, -o the output, -lt the cpu limit,
    // -nr no restart, -me mail at the end and -r the job's name. The limit of 10:00 is 600
    // seconds, below the 7200 of the class small, so it is kept as it is.
    ASSERT_EQ(parse("#!/bin/sh\n#@$-q small\n#@$-o /tmp/nqs.out\n#@$-lt 10:00\n#@$-nr\n#@$-me\n#@$-r "
                    "nqsjob\necho hi\n"),
              JcfParser::OK)
        << allMessages();
    ASSERT_EQ(job_->stepCount(), 1);
    JobStep *s = step(0);
    EXPECT_EQ(s->step_mode, Step::NQS);
    EXPECT_STREQ(job_->name.c_str(), "nqsjob");
    EXPECT_STREQ(s->stepVars()->executable.c_str(), (dir_ + "/job.cmd").c_str());
    EXPECT_STREQ(s->stepVars()->out.c_str(), "/tmp/nqs.out");
    EXPECT_STREQ(s->stepVars()->class_name.c_str(), "small");
    EXPECT_FALSE(s->stepVars()->restart());
    EXPECT_EQ(s->stepVars()->notification, StepVars::NOTIFY_COMPLETE);
    EXPECT_EQ(findLimit(s->stepVars(), ZvLimit::CPU)->hard, 600);

    ASSERT_EQ(parse("#!/bin/sh\n#@$-zz 1\n"), JcfParser::BAD_FILE);
    EXPECT_NE(allMessages().find("line 2: \"-zz\" is not an NQS option"), std::string::npos) << allMessages();
}

TEST_F(JcfParserTest, ZvparseMHandsBackTheJobOrTheMessages) {
    write(dir_ + "/good.cmd", "# @ executable = prog\n# @ step_name = s\n# @ queue\n");
    Job *job = nullptr;
    ZvError *err = nullptr;
    // The schedd host is passed as null here, and the job is expected to carry the local host's
    // name instead. The tracker program and its arguments end up on the step.
    ASSERT_EQ(zvparseM("good.cmd", &job, "/bin/tracker", "-x", 10, nullptr, 41, nullptr, nullptr, &err, 0,
                       dir_.c_str(), 0),
              0);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(job->job_no, 41);
    EXPECT_STREQ(job->schedd_host.c_str(), ZvConfig::localHostName().c_str());
    UiLink<Step> *cur;
    Step *s = job->getFirstStep(cur);
    EXPECT_STREQ(s->tracker.c_str(), "/bin/tracker");
    EXPECT_STREQ(s->trackerArgs.c_str(), "-x");
    // A job handed back by zvparseM belongs to the caller. It is held in a local variable, so
    // TearDown does not free it.
    delete job;

    write(dir_ + "/bad.cmd", "# @ executable = prog\n# @ colour = red\n# @ user_priority = 500\n# @ queue\n");
    // A pointer that is not null and is not followed anywhere. It proves that zvparseM itself
    // clears the caller's job on failure, which a null start value could not show.
    job = reinterpret_cast<Job *>(1);
    EXPECT_EQ(
        zvparseM("bad.cmd", &job, nullptr, nullptr, 210, nullptr, 1, "h", nullptr, &err, 0, dir_.c_str(), 1),
        JcfParser::BAD_FILE);
    EXPECT_EQ(job, nullptr);
    ASSERT_NE(err, nullptr);
    string text;
    err->explain(text);
    EXPECT_NE(strstr(text.c_str(), "bad.cmd, line 2: \"colour\" is not a job command file keyword"), nullptr)
        << text;
    EXPECT_NE(strstr(text.c_str(), "bad.cmd, line 3: user_priority 500 is above 100"), nullptr) << text;
    EXPECT_EQ(err->severity(), 0);  // the last message was the warning
    ASSERT_NE(err->previous(), nullptr);
    EXPECT_EQ(err->previous()->severity(), 1);
    delete err;

    // A file that cannot be read has a return code of its own, different from that for a file with
    // bad statements. It too hands back an error, which the caller has to delete.
    EXPECT_EQ(zvparseM("missing.cmd", &job, nullptr, nullptr, 10, nullptr, 1, nullptr, nullptr, &err, 0,
                       dir_.c_str(), 0),
              JcfParser::UNREADABLE);
    ASSERT_NE(err, nullptr);
    delete err;
}

// Every keyword of the keyword table: its value kind, a value it takes and one it refuses.
struct KeywordCase {
    // Compared exactly with the names in the keyword table, so it is written as it stands there.
    const char *keyword;
    JcfParser::ValueKind kind;
    const char *good;  // null: no value makes a job (machine attributes, queue)
    const char *bad;   // null: every value is taken
    const char *says;  // part of the refusal; null: only the line is checked
};

// gtest calls this when it prints a parameter; without it the struct would appear as raw bytes. It
// is found through the type of its argument, so it has to stay in the same namespace as
// KeywordCase.
void PrintTo(const KeywordCase &c, std::ostream *os) { *os << c.keyword; }

using VK = JcfParser::ValueKind;

// The order of the rows does not matter, as they are looked up by name. A good value must be
// accepted by itself, since the test adds no other statement that could help it. An empty string
// is still a value: dependency takes it, and executable refuses it with a message of its own.
// Values such as Never, Master and YES show that words are matched without regard to case.
const KeywordCase kKeywordCases[] = {
    {"executable", VK::PATH, "prog", "", "names no file"},
    {"arguments", VK::TEXT, "a b", nullptr, nullptr},
    {"input", VK::TEXT, "/dev/zero", nullptr, nullptr},
    {"output", VK::TEXT, "out", nullptr, nullptr},
    {"error", VK::TEXT, "err", nullptr, nullptr},
    {"initialdir", VK::PATH, "sub", "", "names no directory"},
    {"notify_user", VK::TEXT, "someone", nullptr, nullptr},
    {"notification", VK::WORD, "Never", "sometimes", "not a valid notification"},
    {"checkpoint", VK::WORD, "system_initiated", "maybe", "not a valid checkpoint option"},
    {"environment", VK::LIST, "A=1; B = 2", "A=1; 2B=3", "is not NAME=value"},
    {"job_name", VK::TEXT, "j1", nullptr, nullptr},
    {"shell", VK::TEXT, "/bin/sh", nullptr, nullptr},
    {"startdate", VK::DATE, "12:00", "noon", nullptr},
    {"user_priority", VK::NUMBER, "10", "-3", "not a valid user_priority"},
    {"class", VK::NAME, "small", "two words", "is not a class name"},
    {"requirements", VK::EXPRESSION, "(Arch == \"x\")", "(Arch ==", "requirements expression is not valid"},
    {"preferences", VK::EXPRESSION, "(Memory > 1)", "(Memory >", "preferences expression is not valid"},
    {"queue", VK::SEPARATOR, nullptr, nullptr, nullptr},
    {"arch", VK::ATTRIBUTE, nullptr, "x", "machine attribute"},
    {"opsys", VK::ATTRIBUTE, nullptr, "x", "machine attribute"},
    {"memory", VK::ATTRIBUTE, nullptr, "1", "machine attribute"},
    {"machine", VK::ATTRIBUTE, nullptr, "x", "machine attribute"},
    {"disk", VK::ATTRIBUTE, nullptr, "1", "machine attribute"},
    {"feature", VK::ATTRIBUTE, nullptr, "x", "machine attribute"},
    {"restart", VK::SWITCH, "No", "maybe", "not a valid restart option (yes or no)"},
    {"image_size", VK::SIZE, "2mb", "lots", "not a valid image_size"},
    {"cpu_limit", VK::LIMIT, "10:00", "lots", "cpu_limit: "},
    {"data_limit", VK::LIMIT, "1gb,1mb", "lots", "data_limit: "},
    {"core_limit", VK::LIMIT, "1mb", "lots", "core_limit: "},
    {"file_limit", VK::LIMIT, "1mb", "lots", "file_limit: "},
    {"stack_limit", VK::LIMIT, "1mb", "lots", "stack_limit: "},
    {"rss_limit", VK::LIMIT, "1mb", "lots", "rss_limit: "},
    {"hold", VK::WORD, "usersys", "forever", "not a valid hold"},
    {"account_no", VK::TEXT, "a1", nullptr, nullptr},
    {"comment", VK::TEXT, "c", nullptr, nullptr},
    {"min_processors", VK::COUNT, "2", "0", "not a valid min_processors"},
    {"max_processors", VK::COUNT, "4", "0", "not a valid max_processors"},
    {"job_type", VK::WORD, "parallel", "mpi", "not a valid job_type"},
    {"step_name", VK::NAME, "s1", "1st", "not a valid step name"},
    {"dependency", VK::EXPRESSION, "", "(x == 0)", "not the name of an earlier step"},
    {"parallel_path", VK::TEXT, "/bin", nullptr, nullptr},
    {"pool", VK::ATTRIBUTE, nullptr, "1", "machine attribute"},
    {"adapter", VK::ATTRIBUTE, nullptr, "x", "machine attribute"},
    {"job_cpu_limit", VK::LIMIT, "10:00", "lots", "job_cpu_limit: "},
    {"group", VK::NAME, "grp1", "a b", "is not a group name"},
    {"number", VK::NUMBER, "-7", "seven", "not a valid number"},
    {"wall_clock_limit", VK::LIMIT, "1:00:00", "1:00,2:00", "soft limit is above the hard limit"},
    {"network.komi", VK::NETWORK, "en0,,IP", "sn_single,,IP,high", "network.komi: "},
    {"network.mpi", VK::NETWORK, "sn_single,,US,,instances=2", "sn_single,,IP,high", "network.mpi: "},
    {"node", VK::RANGE, "1,2", "4,2", "minimum is above the maximum"},
    {"node_usage", VK::WORD, "slice_not_shared", "sometimes", "not a valid node_usage"},
    {"tasks_per_node", VK::COUNT, "2", "0", "not a valid tasks_per_node"},
    {"total_tasks", VK::COUNT, "4", "x", "not a valid total_tasks"},
    {"zv_version", VK::ATTRIBUTE, nullptr, "1", "machine attribute"},
    {"blocking", VK::COUNT, "unlimited", "0", "not a valid blocking"},
    {"task_geometry", VK::GEOMETRY, "{(0,1) (2)}", "{(0,1)(1)}", "task geometry"},
    {"resources", VK::RESOURCES, "ConsumableCpus(2)", "ConsumableCpus(x)", "does not have a valid value"},
    {"restart_from_ckpt", VK::SWITCH, "yes", "maybe", "not a valid restart_from_ckpt option"},
    {"ckpt_dir", VK::TEXT, "/ckpt", nullptr, nullptr},
    {"ckpt_file", VK::TEXT, "f", nullptr, nullptr},
    {"restart_on_same_nodes", VK::SWITCH, "no", "maybe", "not a valid restart_on_same_nodes option"},
    {"ckpt_time_limit", VK::LIMIT, "10:00", "lots", "ckpt_time_limit: "},
    {"network.mpi_komi", VK::NETWORK, "en0,,IP", "sn_single,,IP,high", "network.mpi_komi: "},
    {"large_page", VK::WORD, "M", "sometimes", "not a valid large_page"},
    {"largepagememory", VK::ATTRIBUTE, nullptr, "1", "machine attribute"},
    {"totalmemory", VK::ATTRIBUTE, nullptr, "1", "machine attribute"},
    {"connectivity", VK::ATTRIBUTE, nullptr, "1", "machine attribute"},
    {"bulkxfer", VK::SWITCH, "YES", "maybe", "not a valid bulkxfer option"},
    {"env_copy", VK::WORD, "Master", "some", "not a valid env_copy option"},
    {"cluster_list", VK::LIST, "c1, c2", "c1 any", "\"any\" together with other clusters"},
    {"cluster_input_file", VK::FILE_PAIR, "/a, /b", "/only/local", "local path, remote path"},
    {"cluster_output_file", VK::FILE_PAIR, "/a, /b", "/a, /b, /c", "local path, remote path"},
    {"rset", VK::NAME, "rset_mcm_affinity", "two words", "not a valid rset"},
    {"mcm_affinity_options", VK::LIST, "mcm_mem_req mcm_sni_none", "mcm_mem_req mcm_mem_none",
     "cannot be used with"},
    {"ckpt_execute_dir", VK::TEXT, "/x", nullptr, nullptr},
};

// Checks the two tables against each other in both directions. A keyword without a row fails by
// name in the loop. A row whose keyword is not in the table, or a second row for the same keyword,
// makes the number of rows larger than the number covered and fails at the end.
TEST(JcfKeywordTable, EveryKeywordHasARowOfItsKind) {
    int covered = 0;
    for (int i = 0; i < TORVANE_KEYTAB_SIZE; i++) {
        const KeywordCase *c = nullptr;
        for (const KeywordCase &k : kKeywordCases)
            if (strcmp(k.keyword, keytab[i].name) == 0) c = &k;
        ASSERT_NE(c, nullptr) << keytab[i].name << " has no case here";
        JcfParser::ValueKind kind;
        ASSERT_TRUE(JcfParser::valueKind(keytab[i].code, kind)) << keytab[i].name;
        EXPECT_EQ(kind, c->kind) << keytab[i].name;
        covered++;
    }
    EXPECT_EQ(covered, static_cast<int>(sizeof kKeywordCases / sizeof kKeywordCases[0]));
    JcfParser::ValueKind kind;
    // A code without a value kind makes valueKind return false, and 6 is such a code.
    EXPECT_FALSE(JcfParser::valueKind(6, kind));
}

// Runs one test per row of the keyword table, on the files and configuration of the common
// fixture.
class JcfKeywordValues : public JcfParserTest, public ::testing::WithParamInterface<KeywordCase> {};

TEST_P(JcfKeywordValues, TakesItsFormAndRefusesOthersWithTheLine) {
    const KeywordCase &c = GetParam();
    std::string head = "# @ comment = first\n# @ " + std::string(c.keyword) + " = ";
    if (c.good) {
        EXPECT_EQ(parse(head + c.good + "\n# @ queue\n"), JcfParser::OK)
            << c.keyword << ": " << allMessages();
        // Errors are counted and not messages, so a good value may still bring a warning.
        EXPECT_EQ(parser_->errorCount(), 0) << allMessages();
    }
    if (c.bad) {
        EXPECT_EQ(parse(head + c.bad + "\n# @ queue\n"), JcfParser::BAD_FILE) << c.keyword;
        EXPECT_EQ(job_, nullptr);
        std::string all = allMessages();
        EXPECT_NE(all.find("job.cmd, line 2: "), std::string::npos) << all;
        if (c.says) {
            EXPECT_NE(all.find(c.says), std::string::npos) << all;
        }
    }
    if (c.kind != VK::SEPARATOR) {
        // Every statement but queue needs its value.
        EXPECT_EQ(parse("# @ " + std::string(c.keyword) + "\n# @ queue\n"), JcfParser::BAD_FILE) << c.keyword;
        EXPECT_NE(allMessages().find("line 1: the keyword \"" + std::string(c.keyword) + "\" needs a value"),
                  std::string::npos)
            << allMessages();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKeyword, JcfKeywordValues, ::testing::ValuesIn(kKeywordCases),
                         [](const ::testing::TestParamInfo<KeywordCase> &i) {
                             // gtest allows just letters, digits and underscores in a test name,
                             // so network.mpi_komi becomes network_mpi_komi. The names stay unique
                             // after the change, which gtest also requires.
                             std::string n = i.param.keyword;
                             for (char &ch : n)
                                 if (ch == '.') ch = '_';
                             return n;
                         });

// NQS options that are switches stand for a value and take none of their own.
TEST_F(JcfParserTest, NqsSwitchesTakeNoValue) {
    // The switch -x stands for copying the whole environment, so the step gets the env_copy value
    // "all" without the script giving one.
    ASSERT_EQ(parse("#!/bin/sh\n#@$-x\n#@$-nr\n#@$-me\necho hi\n"), JcfParser::OK) << allMessages();
    EXPECT_STREQ(step(0)->stepVars()->env_copy.c_str(), "all");
    for (const char *opt : {"x", "nr", "me"}) {
        ASSERT_EQ(parse(std::string("#!/bin/sh\n#@$-") + opt + " yes\necho hi\n"), JcfParser::BAD_FILE)
            << opt;
        EXPECT_NE(allMessages().find("line 2: the NQS option \"-" + std::string(opt) + "\" takes no value"),
                  std::string::npos)
            << allMessages();
    }
}

}  // namespace
