// The job builder's records, setters, writer and reader, without a window: the texts it writes are
// compared whole, the files are read by the system's own parser, and read back into the records.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "config/ConfigGeneration.h"
#include "config/Expr.h"
#include "config/ZvConfig.h"
#include "jcf/zvparseM.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/StepVars.h"
#include "stream/ZvError.h"
// The X headers after the library's: their macros (Status, Bool) would change its names.
#include "../builder/Builder.h"
#include "../frame/xzelva.h"

namespace {

// The login name of the real user ID, or an empty string when the password database has no entry
// for it. SetUp puts it in front of ": type = user", so the admin text has a user stanza for
// whoever runs the tests.
std::string me() {
    struct passwd *pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

// A file that cannot be opened gives an empty string, the same as an empty file, so the callers
// compare against text they expect to be there.
std::string slurp(const std::string &path) {
    std::ifstream i(path);
    std::stringstream s;
    s << i.rdbuf();
    return s.str();
}

// The stream truncates an existing file, and its destructor closes it on return, so the reader
// called next finds the whole text on disk. The cases reuse one path for many inputs and rely on
// both.
void spit(const std::string &path, const std::string &text) {
    std::ofstream o(path);
    o << text;
}

// Captures what the builder logs (it goes to standard error without the messages pane).
class Log {
public:
    // Google Test allows one capture of standard error at a time, so a second Log may not be
    // created while another is still capturing. That is why the cases put each Log in its own
    // block or loop turn.
    Log() { testing::internal::CaptureStderr(); }
    // The first call ends the capture and keeps the result; later calls return that same text.
    // Whatever is logged after the first call goes to the real standard error and is not in it, so
    // the code under test has to run before text() is asked for.
    std::string text() {
        if (!done_) out_ = testing::internal::GetCapturedStderr();
        done_ = true;
        return out_;
    }
    // Ends the capture when the case did not ask for the text. Without this the capture would
    // outlive the object and the next Log could not start.
    ~Log() { text(); }

private:
    // Needed beside out_, because an empty out_ may also mean that the capture ended and nothing
    // was logged.
    bool done_ = false;
    std::string out_;
};

// The builder keeps its state in globals (First_Proc, BuilderProcs, Step_Num, config_info,
// builder_info, the found_ and saw_ flags), so the cases would see one another's leftovers. The
// fixture saves three of them by copy, resets the rest through freshBuilder, and gives each case a
// temporary directory and an admin text for the parser.
class BuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X characters, so the template has to be a
        // writable array and not a pointer to a literal. dir_ takes its own copy before the array
        // goes out of scope.
        char t[] = "/tmp/zvbld.XXXXXX";
        dir_ = mkdtemp(t);
        // With a null buffer getcwd allocates the result itself, which is why it is released with
        // free once cwd_ holds a copy.
        char *c = getcwd(nullptr, 0);
        cwd_ = c;
        free(c);
        // The admin text parsed_here loads. It declares the names the round trip uses, class small
        // and group grp1, and a stanza for the current user whose default class is small.
        std::string admin =
            "default: type = class\n"
            "small: type = class\n"
            "default: type = user\n" +
            me() +
            ": type = user\n"
            "    default_class = small\n"
            "grp1: type = group\n";
        admin_ = admin;
        // The copies are taken before anything below changes these globals. TearDown puts them
        // back, so the scheduler type or the resources a case sets do not reach the next one.
        saved_config_ = config_info;
        saved_builder_ = builder_info;
        saved_window_ = job_build_window;
        config_info = ConfigInfo{};
        config_info.scheduler_type = "BACKFILL";
        job_build_window = nullptr;
        freshBuilder();
    }
    // Whatever the case set (or left half-set by a failed check) goes: a later case, a window
    // case's child among them, starts from the builder as the program's start leaves it.
    void TearDown() override {
        // Leaves the temporary directory before removing it, in case something run by the case
        // changed the working directory.
        if (chdir(cwd_.c_str()) != 0) ADD_FAILURE() << "chdir back";
        std::string cmd = "rm -rf " + dir_;
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup";
        freshBuilder();
        config_info = saved_config_;
        builder_info = saved_builder_;
        job_build_window = saved_window_;
    }
    // Brings the globals to a known start. The job type is cleared by hand after fresh_procs,
    // because it is not left to that call to drop it: the writer table does the same before each
    // of its cases. The order matters, as First_Proc must be the new first record when its fields
    // are cleared.
    static void freshBuilder() {
        // Stands in for the user's answer to a question. With 1 check_for_file overwrites an
        // existing file, with 0 it leaves it alone; StepOperations tries both.
        bld_auto_answer = 1;
        bld_dialogs.clear();
        keep_fileid.clear();
        found_errors = found_adapter = conv_adapter = conv_tfs_user = 0;
        fresh_procs();
        First_Proc->job_type.clear();
        First_Proc->job_type_code = 0;
        // These flags hold back messages that were already shown. One left at 1 would silence the
        // dialog a later case counts, as the 2539-103 check in SettersRulesAndMessages shows by
        // clearing its flag and getting the dialog a second time.
        saw_XEMSG089 = saw_XEMSG181 = saw_XEMSG182 = saw_XEMSG192 = saw_XEMSG103 = saw_XINFO125 = 0;
    }

    // The job zvparseM makes of a file, as lines per step; empty when it refuses the file.
    // In a child: the configuration it installs would stay in force for the cases after these.
    std::string parsed(const std::string &file, std::string *why = nullptr) {
        // The child sends one message through the pipe: the job's lines, a NUL byte, then the
        // parser's explanation. Neither part contains a NUL of its own since both come from C
        // strings, so the first one found is the separator. Failure to make the pipe looks to the
        // caller like a refused file.
        int fds[2];
        if (pipe(fds) != 0) return "";
        // Empties the stdio buffers before the fork. Otherwise the child would hold a copy of the
        // parent's pending output and could write it a second time.
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            // The child does not read. Its copy of the read end is closed so that the parent holds
            // the last one.
            close(fds[0]);
            std::string w, o = parsed_here(file, &w);
            std::string msg = o + '\0' + w;
            ssize_t n = write(fds[1], msg.data(), msg.size());
            (void)n;
            // _exit leaves without destructors or exit handlers, so the child neither runs
            // TearDown, which would delete the directory the parent still uses, nor reports test
            // results of its own.
            _exit(0);
        }
        // The parent must give up its write end before reading. While any write end is open, read
        // does not report end of file and the loop below would wait for ever.
        close(fds[1]);
        std::string all;
        char b[4096];
        ssize_t n;
        while ((n = read(fds[0], b, sizeof b)) > 0) all.append(b, static_cast<size_t>(n));
        close(fds[0]);
        int st = 0;
        // Reaps the child. Its status is not examined: a child that died before writing leaves all
        // empty, and the caller gets the same empty string as for a refused file.
        waitpid(pid, &st, 0);
        // Without a separator z is npos, so why is left as it was and substr returns all that was
        // read. With one, the text before it is the job and the text after it the reason.
        size_t z = all.find('\0');
        if (why && z != std::string::npos) *why = all.substr(z + 1);
        return all.substr(0, z);
    }
    // Does the work of parsed inside the child: loads admin_ as the configuration of a host called
    // node1, installs it, parses the file and prints the resulting job. The job and the error
    // object are deleted here; the configuration is handed to install and is not deleted.
    std::string parsed_here(const std::string &file, std::string *why) {
        ConfigGeneration *g = new ConfigGeneration();
        g->loadText("", admin_.c_str(), "node1");
        ZvConfig::install(g);
        Job *job = nullptr;
        ZvError *err = nullptr;
        int rc = zvparseM(file.c_str(), &job, nullptr, nullptr, 10, nullptr, 1, nullptr, nullptr, &err, 0,
                          dir_.c_str(), 0);
        // The explanation is collected whatever rc is, so the caller can print it beside a failed
        // comparison. It is copied into why before the error object goes.
        if (err) {
            string t;
            err->explain(t);
            if (why) *why = t.c_str();
            delete err;
        }
        if (rc != 0 || !job) return "";
        std::string o = "job_name=" + std::string(job->name.c_str()) + "\n";
        // cur is the position in the step list: getFirstStep sets it and each getNextStep moves it
        // on, so the same variable must serve the whole loop.
        UiLink<Step> *cur;
        for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur)) {
            // The next line uses js at once, which relies on each step of a job made by zvparseM
            // being a JobStep.
            JobStep *js = dynamic_cast<JobStep *>(s);
            StepVars *v = js->stepVars();
            // One line per step, in a fixed order of names. The round trip searches for pieces
            // that span neighbouring entries, such as "class=small comment=first step" and "tpn=-1
            // blocking=2/4 geometry=", so moving or renaming an entry means changing those
            // searches too.
            o += "step " + std::string(s->name.c_str()) + " dep=" + s->dependency.c_str() +
                 " exe=" + v->executable.c_str() + " args=" + v->arguments.c_str() + " in=" + v->in.c_str() +
                 " out=" + v->out.c_str() + " err=" + v->err.c_str() + " iwd=" + v->iwd.c_str() +
                 " class=" + v->class_name.c_str() + " comment=" + v->comment.c_str() +
                 " notify=" + std::to_string(v->notification) + " prio=" + std::to_string(v->userPriority) +
                 " req=" + v->requirements.c_str() + " prf=" + v->preferences.c_str() +
                 " account=" + v->account.c_str() + " group=" + v->zv_group.c_str() +
                 " shell=" + v->shell.c_str() + " env_copy=" + v->env_copy.c_str() +
                 " ckpt=" + std::to_string(v->checkpoint) + " ckpt_file=" + v->ckpt_file.c_str() +
                 " ckpt_dir=" + v->ckpt_dir.c_str() + " hold=" + std::to_string(v->hold) +
                 " image=" + std::to_string(v->image_size) + " large_page=" + std::to_string(v->large_page) +
                 " flags=" + std::to_string(v->sv_flags) + " notify_user=" + v->notify_user.c_str() +
                 " startdate=" + std::to_string(v->startdate) + " number=" + std::to_string(v->number) +
                 " tpn=" + std::to_string(v->tasks_per_node) + " blocking=" + std::to_string(v->blocking) +
                 "/" + std::to_string(v->blocking_factor) + " geometry=" + s->task_geometry.c_str() + "\n";
        }
        delete job;
        return o;
    }

    // All records from First_Proc on, with "--" after each. The separator makes a difference in
    // the number of steps show up, and keeps a field that moved from one step to the next from
    // comparing equal.
    std::string fields_of_all() {
        std::string o;
        for (BldProc *p = First_Proc; p; p = p->next) o += bld_proc_fields(*p) + "--\n";
        return o;
    }

    std::string dir_, cwd_, admin_;
    ConfigInfo saved_config_;
    BuilderInfo saved_builder_;
    Widget saved_window_ = nullptr;
};

// ---- the writer's exact texts ----

struct TextCase {
    const char *what;
    std::function<void()> set;
    const char *scheduler;
    std::string expect_block;  // the step block between the first line and "# @ queue"
};

// Each row starts from one empty step, runs its setters and compares the complete text of
// bld_job_text. Rows that call neither cmdSetNotification nor cmdSetCheckpoint still expect
// "notification = always" and "checkpoint = no", so these two lines are also written for values
// nobody set, except that pvm3 drops the checkpoint line.
TEST_F(BuilderTest, WriterTextsOfItsEdgeCases) {
    const TextCase cases[] = {
        {"one serial step",
         [] {
             // The rows show the job type codes in use: 0 is written as serial, 1 as parallel, 2
             // as pvm3. A step whose type was never set gets no job_type line, as the next rows
             // show.
             cmdSetJobType(0);
             cmdSetExecutable("/bin/true");
             cmdSetNotification(0);
             cmdSetCheckpoint(0);
         },
         "BACKFILL",
         "# @ job_type = serial\n# @ executable = /bin/true\n# @ notification = always\n# @ checkpoint = "
         "no\n"},
        // Two architectures are a set, either of which will do: a machine has only one.
        {"two architecture words and a disk",
         [] {
             // The blanks are part of the expected text. Each word of a set is followed by one,
             // which leaves the blank before ")", and the numeric comparison brings a leading
             // blank of its own, which gives two after "&&".
             cmdSetReqArchitecture("a b");
             cmdSetReqDisk("100");
         },
         "BACKFILL",
         "# @ notification = always\n# @ checkpoint = no\n"
         "# @ requirements = (Arch == {\"a\" \"b\"} ) &&  (Disk >= 100)\n"},
        {"a disk preference alone, a disk requirement alone",
         [] {
             // The same comparison differs by a blank: a lone numeric requirement has two blanks
             // after "=", a lone numeric preference one. A change to how clauses are joined is
             // likely to show here first.
             cmdSetPrfDisk("100");
             cmdSetReqDisk("100");
         },
         "BACKFILL",
         "# @ notification = always\n# @ checkpoint = no\n# @ requirements =  (Disk >= 100)\n"
         "# @ preferences = (Disk >= 100)\n"},
        {"a version required and preferred, machines, features, pools",
         [] {
             // One version text gives two operators: ">=" when required, "==" when preferred.
             // Several machines become one set, since one of them will do, while pools "1 2"
             // become two comparisons joined by "&&", since both are asked for.
             cmdSetReqZV_Version("3.2");
             cmdSetPrfZV_Version("3.2");
             cmdSetReqMachine("a b");
             cmdSetReqFeature("f");
             cmdSetReqPool("1 2");
             cmdSetPrfMachine("m");
         },
         "BACKFILL",
         "# @ notification = always\n# @ checkpoint = no\n"
         "# @ requirements = (Machine == {\"a\" \"b\"} ) && (Feature == \"f\") && (Pool == 1) && (Pool == 2) "
         "&&  (ZV_Version >= \"3.2\")\n"
         "# @ preferences = (Machine == \"m\") &&  (ZV_Version == \"3.2\")\n"},
        {"model 1 with a maximum only",
         [] {
             // The comma is what marks the number as a maximum: a maximum of 4 alone is ",4", a
             // minimum of 2 alone is "2", and 2 with 3 is "2,3".
             cmdSetJobType(1);
             cmdSetNodeModel(1);
             cmdSetMaxNode("4");
         },
         "BACKFILL",
         "# @ job_type = parallel\n# @ notification = always\n# @ checkpoint = no\n# @ node = ,4\n"},
        {"model 1 with a minimum only and tasks per node",
         [] {
             cmdSetJobType(1);
             cmdSetNodeModel(1);
             cmdSetMinNode("2");
             cmdSetTasksPerNode("3");
         },
         "BACKFILL",
         "# @ job_type = parallel\n# @ notification = always\n# @ checkpoint = no\n# @ node = 2\n"
         "# @ tasks_per_node = 3\n"},
        {"the default scheduler keeps only the node line",
         [] {
             // Tasks per node and the network are set as well, yet neither is written under
             // ZV_DEFAULT. The values stay in the record; it is the writer that leaves them out.
             cmdSetJobType(1);
             cmdSetNodeModel(1);
             cmdSetMinNode("2");
             cmdSetMaxNode("3");
             cmdSetTasksPerNode("3");
             cmdSetNet("MPI");
             cmdSetMPINetType("sn0");
         },
         "ZV_DEFAULT",
         "# @ job_type = parallel\n# @ notification = always\n# @ checkpoint = no\n# @ node = 2,3\n"},
        {"MPI with US and high",
         [] {
             // The network value goes by position: type, usage, mode, level. Usage was not set, so
             // its place stays empty between two commas, or US would be read as the usage. Here 1
             // selects US and 2 selects high.
             cmdSetJobType(1);
             cmdSetNet("MPI");
             cmdSetMPINetType("sn0");
             cmdSetNetMode1(1);
             cmdSetNetSClass1(2);
         },
         "BACKFILL",
         "# @ job_type = parallel\n# @ notification = always\n# @ checkpoint = no\n"
         "# @ network.MPI = sn0,,US,high\n"},
        {"MPI with US and two instances",
         [] {
             // Instances come after the level, so the unset level keeps its empty place as well
             // and the text has two commas after US. The mode is given here by the button name
             // "*MPI_US" in place of a number.
             cmdSetJobType(1);
             cmdSetNet("MPI");
             cmdSetMPINetType("sn0");
             cmdSetNetMode("*MPI_US");
             cmdSetMpiInstances("2");
         },
         "BACKFILL",
         "# @ job_type = parallel\n# @ notification = always\n# @ checkpoint = no\n"
         "# @ network.MPI = sn0,,US,,instances=2\n"},
        {"MPI_KOMI writes no KOMI line",
         [] {
             // Both protocols are chosen first, and then cmdSetNetMPI_KOMI joins them: one
             // MPI_KOMI line with the MPI values, sn0, and nothing of sn1. The text after the
             // blank in "*MPI_not_shared extra" is not part of the usage, and nothing follows the
             // last value set, so there are no trailing commas.
             cmdSetJobType(1);
             cmdSetNet("MPI");
             cmdSetNet("KOMI");
             cmdSetMPINetType("sn0");
             cmdSetKOMINetType("sn1");
             cmdSetNetMPI_KOMI(1);
             cmdSetNetUsage("*MPI_not_shared extra");
         },
         "GANG",
         "# @ job_type = parallel\n# @ notification = always\n# @ checkpoint = no\n"
         "# @ network.MPI_KOMI = sn0,not_shared\n"},
        {"a pvm3 step has no checkpoint lines",
         [] {
             // Checkpoint, restart and checkpoint file are all set after the type, and none of
             // them is written. Mode 4 comes out as IP, as mode 2 does for KOMI in the round trip.
             cmdSetJobType(2);
             cmdSetCheckpoint(1);
             cmdSetRestartCkpt(1);
             cmdSetCkptFile("f");
             cmdSetMinProc("2");
             cmdSetParPath("/p");
             cmdSetNet("PVM");
             cmdSetPVMNetType("ethernet");
             cmdSetNetMode1(4);
         },
         "BACKFILL",
         "# @ job_type = pvm3\n# @ notification = always\n# @ min_processors = 2\n# @ parallel_path = /p\n"
         "# @ network.PVM = ethernet,,IP\n"},
        {"checkpoint lines, large page, rset and MCM options",
         [] {
             // The numbers choose from lists: checkpoint 2 is interval and large page 3 is N.
             // bld_set_mcm takes one number for all groups of options, so the two calls do not
             // replace each other: 1 sets the memory option and 7 the allocation option, and both
             // are written.
             cmdSetCheckpoint(2);
             cmdSetCkptFile("f");
             cmdSetCkptDir("/d");
             cmdSetLargePage(3);
             cmdSetRset("RSET_MCM_AFFINITY");
             bld_set_mcm(1);
             bld_set_mcm(7);
         },
         "BACKFILL",
         "# @ notification = always\n# @ checkpoint = interval\n# @ ckpt_file = f\n# @ ckpt_dir = /d\n"
         "# @ large_page = N\n# @ rset = RSET_MCM_AFFINITY\n# @ mcm_affinity_options = mcm_mem_pref "
         "mcm_accumulate\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The record and its job type are reset for each row, because the setters change only what
        // they are given and the rest would come from the row before.
        fresh_procs();
        First_Proc->job_type.clear();
        First_Proc->job_type_code = 0;
        config_info.scheduler_type = c.scheduler;
        c.set();
        std::string t = bld_job_text(nullptr);
        std::string head = "#!/bin/sh\n", tail = "# @ queue\n\n\n";
        ASSERT_EQ(t.substr(0, head.size()), head);
        // Guards the two substr calls below. With a text shorter than head and tail together the
        // unsigned subtractions would wrap round to huge values.
        ASSERT_GE(t.size(), head.size() + tail.size());
        EXPECT_EQ(t.substr(t.size() - tail.size()), tail);
        EXPECT_EQ(t.substr(head.size(), t.size() - head.size() - tail.size()), c.expect_block);
    }
}

// A step with checkpoint 1 is saved with execute permission and one with 0 without. Under umask
// 022 that is 0777 less 022, so 0755, and 0666 less 022, so 0644. The umask is set by the test
// because the expected modes depend on it.
TEST_F(BuilderTest, SavedModesUnderUmask022AndTheSavedMessage) {
    mode_t old = umask(022);
    struct {
        int checkpoint;
        mode_t mode;
    } cases[] = {{1, 0755}, {0, 0644}};
    for (const auto &c : cases) {
        fresh_procs();
        cmdSetExecutable("/bin/true");
        cmdSetCheckpoint(c.checkpoint);
        std::string f = dir_ + "/m" + std::to_string(c.checkpoint) + ".cmd";
        // Declared inside the loop so that it ends with the turn and the next one may capture
        // again.
        Log log;
        ASSERT_EQ(cmdSaveJob(f.c_str(), 0), 0);
        EXPECT_NE(log.text().find("File " + f + " was written."), std::string::npos) << log.text();
        struct stat st;
        ASSERT_EQ(stat(f.c_str(), &st), 0);
        // The mask drops the file type bits of st_mode and keeps the permissions with the set-ID
        // and sticky bits, so any unexpected one of those fails as well.
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.checkpoint;
    }
    umask(old);
    // A file that cannot be opened: 2539-101, nothing written.
    Log log;
    // The parent directories do not exist, so the open itself fails. The failure is reported by
    // the return value -1 and by a dialog, not just in the log.
    EXPECT_EQ(cmdSaveJob((dir_ + "/no/such/dir.cmd").c_str(), 0), -1);
    ASSERT_FALSE(bld_dialogs.empty());
    EXPECT_NE(bld_dialogs.back().find("2539-101 Open failed for file"), std::string::npos);
}

TEST_F(BuilderTest, AWriteThatFailsPartWayLeavesNoFile) {
    // As a full disk would: the file size limit fails the write (the signal ignored, as the builder does).
    fresh_procs();
    cmdSetExecutable("/bin/true");
    // 5000 characters make the job text far longer than the 1024 bytes allowed below, so the file
    // opens but cannot be completed.
    cmdSetComment(std::string(5000, 'c').c_str());
    std::string f = dir_ + "/big.cmd";
    // The limit and the ignored signal are set in a child, because a lowered hard limit cannot be
    // raised again by an ordinary process and would fail the file writes of the cases that follow.
    pid_t pid = fork();
    if (pid == 0) {
        // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error, and
        // that is the path to be tried.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {1024, 1024};
        setrlimit(RLIMIT_FSIZE, &rl);
        int rc = cmdSaveJob(f.c_str(), 0);
        bool said = !bld_dialogs.empty() && bld_dialogs.back().find("2539-102 Unable to write to file") == 0;
        // Failed expectations in the child would not reach the parent's results, so the outcome
        // travels as the exit status: 0 when the save returned -1 and the last dialog begins with
        // 2539-102, otherwise 1.
        _exit(rc == -1 && said ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    // The open had created the file, so its absence shows that cmdSaveJob removed the part already
    // written.
    EXPECT_NE(access(f.c_str(), F_OK), 0);
}

// ---- setters ----

TEST_F(BuilderTest, SettersRulesAndMessages) {
    // What each priority text does to a step that held before. An unset priority is -1. 150 is cut
    // to 100 and counts no error; 0x5 counts an error when there is no earlier value, and with 40
    // set it keeps 40 and counts none; an empty text changes nothing.
    struct PrioCase {
        int before;
        const char *text;
        int after;
        const char *logs;  // part of the log, or ""
        int errors;
    } prio[] = {
        {40, "", 40, "", 0},
        {-1, "0", 0, "", 0},
        {-1, "+0", 0, "", 0},
        {-1, " 0", 0, "", 0},
        {40, "0x5", 40, "2539-068 Previously set user priority value, 40, is used.", 0},
        {-1, "0x5", -1, "2539-067 User priority, 0x5, is not valid.", 1},
        {-1, "150", 100, "2539-069 The maximum value for user priority, 100, is used instead of 150", 0},
        {-1, "-3", -1, "2539-067", 1},
    };
    for (const auto &c : prio) {
        SCOPED_TRACE(c.text);
        // Written straight into the record, so that the starting value does not itself go through
        // the rules being tested.
        BuilderProcs->user_priority = c.before;
        found_errors = 0;
        Log log;
        cmdSetPriority(c.text);
        EXPECT_EQ(BuilderProcs->user_priority, c.after);
        EXPECT_EQ(found_errors, c.errors);
        if (*c.logs) {
            EXPECT_NE(log.text().find(c.logs), std::string::npos) << log.text();
        }
        // Falling back to the earlier value is logged together with the complaint about the new
        // one, so this row has two messages where the table has room for one.
        if (!strcmp(c.text, "0x5") && c.before == 40) {
            EXPECT_NE(log.text().find("2539-067"), std::string::npos) << log.text();
        }
    }
    // Bulk transfer in capitals, then an odd word: logged, kept, no error.
    found_errors = 0;
    // data() of a non-const string gives the setter a writable buffer, which lives to the end of
    // this statement. The word is stored in small letters.
    cmdSetBulkXfer(std::string("YES").data());
    EXPECT_EQ(BuilderProcs->bulkxfer, "yes");
    {
        Log log;
        cmdSetBulkXfer("maybe");
        EXPECT_NE(log.text().find("2539-125 maybe is not a valid Bulk Transfer option."), std::string::npos);
    }
    EXPECT_EQ(BuilderProcs->bulkxfer, "yes");
    EXPECT_EQ(found_errors, 0);
    {
        Log log;
        // Unlike the odd bulk transfer word above, an odd node usage raises found_errors. Whether
        // a refused value counts as an error is decided by each setter.
        cmdSetNodeUsage("sometimes");
        EXPECT_NE(log.text().find("2539-097"), std::string::npos);
    }
    EXPECT_EQ(found_errors, 1);
    // Adapter twice: refused, the old free-form requirement gone too.
    cmdSetRequirement("(Memory > 2)");
    EXPECT_EQ(BuilderProcs->req_other, "(Memory > 2)");
    {
        Log log;
        // found_adapter counts the comparisons naming an adapter whatever the case of the name, so
        // Adapter and adapter make 2. The refusal stores an empty requirement and does not go back
        // to the memory comparison set just before.
        cmdSetRequirement("(Adapter == \"a\") || (adapter == \"b\")");
        EXPECT_NE(log.text().find("2539-136"), std::string::npos);
    }
    EXPECT_EQ(BuilderProcs->req_other, "");
    EXPECT_EQ(found_adapter, 2);
    // One adapter while a protocol is chosen: 2539-154.
    cmdSetNet("MPI");
    cmdSetRequirement("(Adapter == \"a\")");
    EXPECT_EQ(BuilderProcs->req_other, "");
    EXPECT_NE(bld_dialogs.back().find("2539-154"), std::string::npos);
    // The protocol is taken off first, so what follows is the rule for preferences alone: an
    // adapter there is refused with 2539-130 even when no network is chosen.
    cmdSetNet("");
    cmdSetPreference("(Adapter == \"a\")");
    EXPECT_NE(bld_dialogs.back().find("2539-130"), std::string::npos);
    EXPECT_EQ(BuilderProcs->prf_other, "");
    // 4 tasks with nodes 2 and 8: 2539-098 with 8; with no node fields nothing.
    cmdSetNodeModel(1);
    // Both counts are set so that the larger is the one compared: 2 nodes would fit 4 tasks, 8 do
    // not, and the message names 8. With both fields emptied they are -1, meaning not set, and the
    // same 4 tasks pass.
    cmdSetMinNode("2");
    cmdSetMaxNode("8");
    found_errors = 0;
    {
        Log log;
        cmdSetTotalTasks("4");
        EXPECT_NE(log.text().find("2539-098 The number of nodes (8) exceeds the number of tasks (4)."),
                  std::string::npos)
            << log.text();
    }
    EXPECT_EQ(found_errors, 1);
    cmdSetMinNode("");
    cmdSetMaxNode("");
    EXPECT_EQ(BuilderProcs->min_nodes, -1);
    found_errors = 0;
    {
        Log log;
        cmdSetTotalTasks("4");
        EXPECT_EQ(log.text().find("2539-098"), std::string::npos);
    }
    EXPECT_EQ(found_errors, 0);
    // Min above max under model 1: 2539-089 once.
    cmdSetMaxNode("2");
    // At this point the minimum is unset and the maximum is 2. Setting 3 raises the dialog;
    // setting 4 is just as wrong but stays silent, since the message was already shown.
    bld_dialogs.clear();
    cmdSetMinNode("3");
    cmdSetMinNode("4");
    EXPECT_EQ(bld_dialogs.size(), 1u);
    // Processors: empty resets, 0 refused.
    cmdSetMinProc("3");
    cmdSetMinProc("");
    EXPECT_EQ(BuilderProcs->min_processors, -1);
    // A 300-character checkpoint path: 2539-103 once, until the flag is cleared.
    bld_dialogs.clear();
    std::string longname(300, 'x');
    // With the slash the name has 301 characters. The second identical call adds no dialog,
    // because the first one set saw_XEMSG103.
    cmdSetCkptFile(("/" + longname).c_str());
    cmdSetCkptFile(("/" + longname).c_str());
    ASSERT_EQ(bld_dialogs.size(), 1u);
    EXPECT_EQ(bld_dialogs[0].find("2539-103 The length of the ckpt file full path name exceeds 255"), 0u);
    saw_XEMSG103 = 0;
    cmdSetCkptFile(("/" + longname).c_str());
    EXPECT_EQ(bld_dialogs.size(), 2u);
    // With a macro past 245: the information instead.
    bld_dialogs.clear();
    // The slash and the macro are 9 characters and the y's 250, so 259 in all. That is past 255 as
    // it stands, yet the text with a macro gets the information about its length after expansion
    // and not the 2539-103 error.
    cmdSetCkptFile(("/$(jobid)" + std::string(250, 'y')).c_str());
    ASSERT_EQ(bld_dialogs.size(), 1u);
    EXPECT_NE(bld_dialogs[0].find("may exceed 255 characters after macros"), std::string::npos);
    // Communication level with IP: logged and kept, written only with US.
    cmdSetJobType(1);
    cmdSetNet("MPI");
    cmdSetMPINetType("sn0");
    cmdSetNetMode("*MPI_IP");
    {
        Log log;
        // The setter stores the level even though it complains, so switching the mode to US later
        // would bring it back. It is the writer that leaves it out while the mode is IP.
        cmdSetNetSClass("*MPI_high");
        EXPECT_NE(log.text().find("2539-195"), std::string::npos);
    }
    EXPECT_EQ(BuilderProcs->net_mpi.comm_level, "high");
    EXPECT_NE(bld_job_text(nullptr).find("# @ network.MPI = sn0,,IP\n"), std::string::npos);
    // Checkpointing while restart is no resets restart, with the information; not for a pvm3 step.
    cmdSetJobType(0);
    // Restart has to be no before checkpointing is switched on, as the conflict is looked for by
    // cmdSetCheckpoint, which then changes restart to yes.
    cmdSetRestart(0);
    bld_dialogs.clear();
    cmdSetCheckpoint(1);
    EXPECT_EQ(BuilderProcs->restart, "yes");
    ASSERT_EQ(bld_dialogs.size(), 1u);
    EXPECT_EQ(
        bld_dialogs[0].find("Because the values yes or interval for Checkpoint and no for Restart conflict"),
        0u);
    // Checkpointing is switched off before the change to pvm3, so that the call with 2 below is
    // again a change from no to interval. This time restart stays no.
    cmdSetCheckpoint(0);
    cmdSetJobType(2);
    cmdSetRestart(0);
    cmdSetCheckpoint(2);
    EXPECT_EQ(BuilderProcs->restart, "no");
    cmdSetCheckpoint(0);
    cmdSetJobType(1);
    // Job name: set, then reset.
    {
        Log log;
        cmdSetJobName("j1");
        cmdSetJobName("j2");
        EXPECT_NE(log.text().find("Setting Job Name to j1"), std::string::npos);
        EXPECT_NE(log.text().find("Resetting Job Name to j2"), std::string::npos);
    }
    // Instances: max in any case, 0 refused.
    cmdSetMpiInstances("MAX");
    EXPECT_EQ(BuilderProcs->net_mpi.instances, "MAX");
    found_errors = 0;
    // A refused count leaves the earlier value in place. MAX is kept in the letters it was typed
    // in.
    cmdSetMpiInstances("0");
    EXPECT_EQ(found_errors, 1);
    EXPECT_EQ(BuilderProcs->net_mpi.instances, "MAX");
}

// ---- the reader ----

TEST_F(BuilderTest, RestoreTable) {
    // In mode 0 the file replaces the whole job: read_input_file returns nothing used here, so
    // success is told by keep_fileid holding the file's name, which the comma operator reads after
    // the call. In mode 1 the records are kept and build_restore fills the displayed step, giving
    // its own result.
    auto restore = [&](const std::string &text, int mode = 0) {
        std::string f = dir_ + "/r.cmd";
        spit(f, text);
        if (mode == 0) fresh_procs();
        return mode == 0 ? (read_input_file(f.c_str()), keep_fileid == f ? 1 : 0)
                         : build_restore(f.c_str(), 1);
    };
    // Three queues, statements after each; each later step starts with the choices before it.
    {
        ASSERT_EQ(
            restore("# @ executable = a\n# @ notification = never\n# @ queue\n# @ executable = b\n# @ queue\n"
                    "# @ executable = c\n# @ checkpoint = yes\n# @ queue\n"),
            1);
        EXPECT_EQ(Total_Num_Steps, 3);
        // After reading, the first step is the displayed one, however many the file had.
        EXPECT_EQ(Step_Num, 1);
        EXPECT_EQ(First_Proc->executable, "a");
        EXPECT_EQ(First_Proc->next->executable, "b");
        // Code 3 is never. It was stated once, before the first queue, and steps 2 and 3 carry it
        // on, while checkpoint, stated for step 3, belongs to that step.
        EXPECT_EQ(First_Proc->next->notification, 3);
        EXPECT_EQ(First_Proc->next->next->checkpoint, 1);
        EXPECT_EQ(First_Proc->next->next->notification, 3);
    }
    // Statements after the last queue start a further step.
    ASSERT_EQ(restore("# @ executable = a\n# @ queue\n# @ executable = b\n"), 1);
    EXPECT_EQ(Total_Num_Steps, 2);
    EXPECT_EQ(First_Proc->next->executable, "b");
    // A two-step skeleton fills the displayed step from its first step only.
    fresh_procs();
    ASSERT_EQ(
        restore("# @ executable = s1\n# @ class = small\n# @ queue\n# @ executable = s2\n# @ queue\n", 1), 1);
    EXPECT_EQ(Total_Num_Steps, 1);
    EXPECT_EQ(BuilderProcs->executable, "s1");
    EXPECT_EQ(BuilderProcs->class_name, "small");
    // Checkpoint translations.
    {
        Log log;
        ASSERT_EQ(
            restore(
                "# @ checkpoint = user_initiated\n# @ queue\n# @ checkpoint = system_initiated\n# @ queue\n"),
            1);
        EXPECT_NE(log.text().find("checkpoint = user_initiated is translated to yes."), std::string::npos);
        EXPECT_NE(log.text().find("checkpoint = system_initiated is translated to interval."),
                  std::string::npos);
        // The translated words end up as the same codes the setters use, 1 for yes and 2 for
        // interval.
        EXPECT_EQ(First_Proc->checkpoint, 1);
        EXPECT_EQ(First_Proc->next->checkpoint, 2);
    }
    // The default scheduler refuses four keywords; the API scheduler two.
    struct {
        const char *sched, *kw, *value;
        bool refused;
    } s155[] = {{"ZV_DEFAULT", "blocking", "2", true},    {"ZV_DEFAULT", "task_geometry", "{(0)}", true},
                {"ZV_DEFAULT", "total_tasks", "4", true}, {"ZV_DEFAULT", "tasks_per_node", "2", true},
                {"API", "blocking", "2", true},           {"API", "task_geometry", "{(0)}", true},
                {"API", "total_tasks", "4", false},       {"BACKFILL", "blocking", "unlimited", false}};
    for (const auto &c : s155) {
        SCOPED_TRACE(std::string(c.sched) + " " + c.kw);
        config_info.scheduler_type = c.sched;
        Log log;
        ASSERT_EQ(
            restore(std::string("# @ job_type = parallel\n# @ ") + c.kw + " = " + c.value + "\n# @ queue\n"),
            1);
        // The text is compared from the number to the scheduler's name, with its two blanks after
        // 2539-155. The result is held against c.refused, so a message where none is due fails
        // too.
        bool said = log.text().find(std::string("2539-155  The ") + c.kw +
                                    " keyword from your input file is not "
                                    "supported by the " +
                                    c.sched + " scheduler.") != std::string::npos;
        EXPECT_EQ(said, c.refused) << log.text();
    }
    config_info.scheduler_type = "BACKFILL";
    // Both values come from the last row of the table, "blocking = unlimited", whose record is
    // still in place: kind 3 is unlimited, and any blocking selects node model 3. A row added
    // after it would change what is checked here.
    EXPECT_EQ(First_Proc->blocking_kind, 3);
    EXPECT_EQ(First_Proc->node_model, 3);
    // An empty large_page clears the choice; a node minimum alone; number only in the record.
    ASSERT_EQ(restore("# @ large_page = Y\n# @ large_page =\n# @ node = 3\n# @ number = 5\n# @ queue\n"), 1);
    EXPECT_EQ(First_Proc->large_page, 0);
    EXPECT_EQ(First_Proc->min_nodes, 3);
    EXPECT_EQ(First_Proc->max_nodes, -1);
    EXPECT_EQ(First_Proc->number, 5);
    ASSERT_EQ(restore("# @ node = 2,4\n# @ queue\n"), 1);
    EXPECT_EQ(First_Proc->min_nodes, 2);
    EXPECT_EQ(First_Proc->max_nodes, 4);
    // An NQS script fills Executable with its own name, and its lines are the script.
    {
        std::string f = dir_ + "/r.cmd";
        Log log;
        // Lines beginning with "#@$" are the NQS options. The -q value becomes the class, and the
        // line that is neither option nor interpreter line is the whole of the script, its newline
        // kept.
        ASSERT_EQ(restore("#!/bin/sh\n#@$-q small\n#@$-r nqsjob\necho hi\n"), 1);
        EXPECT_EQ(log.text().find("2539-143"), std::string::npos) << log.text();
        EXPECT_EQ(First_Proc->executable, f);
        EXPECT_EQ(First_Proc->class_name, "small");
        ASSERT_EQ(First_Proc->script.size(), 1u);
        EXPECT_EQ(First_Proc->script[0], "echo hi\n");
    }
    // A non-ASCII line: 2539-159, the rest read.
    {
        Log log;
        // The accented letter is the two UTF-8 bytes c3 and a9, both outside ASCII. The message
        // does not end the reading, as the executable on the next line shows.
        ASSERT_EQ(restore("# @ comment = caf\xc3\xa9\n# @ executable = x\n# @ queue\n"), 1);
        EXPECT_NE(log.text().find("2539-159 The input file contains non-ASCII characters"),
                  std::string::npos);
        EXPECT_EQ(First_Proc->executable, "x");
    }
    // Unsupported keywords, odd values.
    {
        Log log;
        // Three unusable statements in one file, each with a message of its own, and the queue
        // still makes a step. The unknown notification word leaves code 1.
        ASSERT_EQ(restore("# @ arch = x\n# @ hold = later\n# @ notification = sometimes\n# @ queue\n"), 1);
        EXPECT_NE(log.text().find("2539-143 The \"arch\" keyword in"), std::string::npos) << log.text();
        EXPECT_NE(log.text().find("2539-099 Hold, later, is not valid."), std::string::npos);
        EXPECT_NE(log.text().find("2539-132  sometimes is not a valid notification option."),
                  std::string::npos);
        EXPECT_EQ(First_Proc->notification, 1);
    }
    // Requirements: two adapters ignored; preferences with an adapter ignored.
    {
        Log log;
        // One file takes both rules: two adapters in the requirements give 2539-136, one in the
        // preferences gives 2539-137. Neither text is kept whole in the free-form fields.
        ASSERT_EQ(restore("# @ requirements = (Adapter == \"a\") && (Adapter == \"b\")\n"
                          "# @ preferences = (Adapter == \"a\")\n# @ queue\n"),
                  1);
        EXPECT_NE(log.text().find("2539-136"), std::string::npos);
        EXPECT_NE(log.text().find("2539-137"), std::string::npos);
        EXPECT_EQ(First_Proc->req_other, "");
        EXPECT_EQ(First_Proc->prf_other, "");
    }
    // Resources: refused without configured consumable resources, checked with them.
    {
        // The reader checks resource names against this list, so with an empty one even
        // ConsumableCpus is refused and nothing is stored.
        builder_info.resources.clear();
        Log log;
        ASSERT_EQ(restore("# @ resources = ConsumableCpus(2)\n# @ queue\n"), 1);
        EXPECT_NE(log.text().find("2539-188"), std::string::npos);
        EXPECT_EQ(First_Proc->consumable_resources, "");
    }
    {
        builder_info.resources = {"ConsumableCpus"};
        Log log;
        ASSERT_EQ(restore("# @ resources = ConsumableCpus(2)\n# @ queue\n"), 1);
        // The stored text is composed anew, each resource followed by a blank, so it ends in one
        // although the file has none.
        EXPECT_EQ(First_Proc->consumable_resources, "ConsumableCpus(2) ");
        // Read while the same Log is still open, as its text has not been asked for yet. The value
        // x is no number and leaves the field empty, because the records were made afresh for this
        // file.
        ASSERT_EQ(restore("# @ resources = ConsumableCpus(x)\n# @ queue\n"), 1);
        EXPECT_NE(log.text().find("2539-183 The resources statement is not valid."), std::string::npos);
        EXPECT_EQ(First_Proc->consumable_resources, "");
        builder_info.resources.clear();
    }
    // A file that cannot be opened: 2539-131, the dialog, one empty step.
    {
        Log log;
        fresh_procs();
        // Called directly and not through restore, which would write the file first. The failure
        // shows both in the log and as a dialog, and the fresh single step is still there.
        read_input_file((dir_ + "/missing.cmd").c_str());
        EXPECT_NE(log.text().find("2539-131 Cannot open file"), std::string::npos);
        EXPECT_NE(bld_dialogs.back().find("Error reading input file"), std::string::npos);
        EXPECT_EQ(Total_Num_Steps, 1);
    }
}

// ---- round trip ----

// The job's steps, each set as its windows set it; each names what it must hold once read back.
struct RoundTripStep {
    const char *what;
    std::function<void()> set;
    std::vector<std::pair<std::function<std::string(const BldProc &)>, std::string>> read_back;
};

// Builds five steps with the setters, saves them, has the system's parser read the file, reads it
// back with the builder's own reader and saves it again. The records must agree before and after,
// the two files must be identical, and the parser must see the same job in both.
TEST_F(BuilderTest, RoundTripThroughTheParserAndTheReader) {
    config_info.scheduler_type = "BACKFILL";
    config_info.local_cluster = "c1";  // cluster files are read only with several clusters
    // resource_flags runs parallel to resources, one entry for each name in the same order, so the
    // two lists have to be changed together.
    builder_info.resources = {"ConsumableCpus", "ConsumableMemory", "Licence"};
    builder_info.resource_flags = {1, 1, 0};
    builder_info.networks = {"sn_all", "sn0"};
    std::string work = dir_ + "/work";
    mkdir(work.c_str(), 0755);
    // The resources as the window's fields are taken apart again: nothing of them kept whole.
    auto resources = [](const BldProc &p) {
        std::vector<std::pair<std::string, std::string>> shown;
        if (build_parse_resources(p.consumable_resources.c_str(), builder_info.resources, 1, &shown) != 0)
            return std::string("refused");
        std::string o;
        for (auto &f : shown) o += f.first + "=" + f.second + ";";
        return o;
    };
    // Makes a printer for whichever list it is given. The pointer to member is captured by value,
    // since the parameter is gone when the printer runs.
    auto files = [](const std::vector<std::string> BldProc::*list) {
        return [list](const BldProc &p) {
            std::string o;
            for (const auto &f : p.*list) o += f + ";";
            return o;
        };
    };
    // Prints "|" when both free-form fields are empty. That is how the steps show that each
    // comparison found its own field and none was kept as text.
    auto kept_whole = [](const BldProc &p) { return p.req_other + "|" + p.prf_other; };
    auto mcm = [](const BldProc &p) {
        return p.rset + "|" + std::to_string(p.mcm_memory) + "|" + std::to_string(p.mcm_sni) + "|" +
               std::to_string(p.mcm_allocation);
    };
    // Model, blocking kind, blocking number, total tasks and geometry together, so that a leftover
    // of another node model shows up beside the chosen one.
    auto nodes = [](const BldProc &p) {
        return std::to_string(p.node_model) + "|" + std::to_string(p.blocking_kind) + "|" + p.blocking + "|" +
               p.total_tasks + "|" + p.task_geometry;
    };
    auto net = [](const NetSetting BldProc::*which) {
        return [which](const BldProc &p) {
            const NetSetting &n = p.*which;
            return std::to_string(p.mpi_komi) + "|" + n.protocol + "|" + n.network_type + "|" +
                   n.adapter_usage + "|" + n.comm_mode + "|" + n.comm_level + "|" + n.instances;
        };
    };
    // The position in the array is the step number, and step two depends on step one by name, so
    // the order matters.
    const RoundTripStep steps[] = {
        {"serial, with every field the writer writes for one, resources, cluster files, MCM options",
         [&] {
             cmdSetJobName("rt");
             cmdSetCluster("c1");
             cmdSetJobType(0);
             cmdSetExecutable("/bin/echo");
             cmdSetParameters("a b");
             cmdSetStdin("/dev/null");
             cmdSetStdout("out.$(jobid)");
             cmdSetStderr("err.$(jobid)");
             cmdSetWorkdir(work.c_str());
             cmdSetNotifyUser("someone@host");
             cmdSetStartDate("01/02/2030");
             cmdSetStartTime("10:11:12");
             cmdSetPriority("42");
             cmdSetImageSize("1000");
             cmdSetClass("small");
             cmdSetHold("user");
             cmdSetAccountNo("acc1");
             cmdSetEnvironment("A=1");
             cmdSetCopyEnv("all");
             cmdSetShell("/bin/sh");
             cmdSetGroup("grp1");
             cmdSetStepName("one");
             cmdSetNumber("3");
             cmdSetComment("first step");
             cmdSetNotification(2);
             cmdSetCheckpoint(1);
             cmdSetRestart(1);
             cmdSetRestartCkpt(0);
             cmdSetSameNodes(1);
             cmdSetCkptFile("ck.file");
             cmdSetCkptDir("/tmp/ck");
             cmdSetCkptLimit("10:00");
             cmdSetReqArchitecture("x86_64");
             cmdSetReqOpSys("Linux");
             cmdSetReqMemory("64");
             cmdSetPrfMemory("128");
             cmdSetCpuLimit("1:00:00");
             cmdSetDataLimit("1gb");
             cmdSetWallClockLimit("2:00:00");
             cmdSetNodeUsage("shared");
             cmdSetLargePage(3);
             cmdSetBulkXfer("no");
             // As the resources window's Save composes them.
             std::string err;
             // The blank in "512 mb" is dropped on composing, which is why the value read back is
             // 512mb.
             std::string r = build_compose_resources(
                 {{"ConsumableCpus", "2"}, {"ConsumableMemory", "512 mb"}, {"Licence", "1"}}, 1, &err);
             // A fatal assertion needs a function returning void, which this lambda is. It leaves
             // the lambda and not the test, so the loop goes on with the next step.
             ASSERT_EQ(err, "");
             cmdSetResources(r.c_str());
             // As the cluster file windows' Close keeps their rows.
             BuilderProcs->cluster_input_files = {"/in1,/rin1", "/in2,/rin2"};
             BuilderProcs->cluster_output_files = {"/out1,/rout1"};
             cmdSetRset("rset_mcm_affinity");
             // The three numbers land in three fields: 1 in mcm_memory, 5 in mcm_sni, 6 in
             // mcm_allocation. Step five uses 0, 3 and 7, so each field is tried with two values.
             bld_set_mcm(1);
             bld_set_mcm(5);
             bld_set_mcm(6);
         },
         {{resources, "ConsumableCpus=2;ConsumableMemory=512mb;Licence=1;"},
          {files(&BldProc::cluster_input_files), "/in1,/rin1;/in2,/rin2;"},
          {files(&BldProc::cluster_output_files), "/out1,/rout1;"},
          {mcm, "rset_mcm_affinity|1|5|6"},
          {[](const BldProc &p) { return p.req_arch + "|" + p.req_memory + "|" + p.prf_memory; },
           "x86_64 |64|128"},
          {kept_whole, "|"}}},
        {"parallel, node model 1, MPI in US mode with a level and instances, sets of words",
         [] {
             cmdSetJobType(1);
             cmdSetExecutable("/bin/true");
             cmdSetStepName("two");
             // Names the step called one above. The parser's output is searched for this
             // dependency, which shows that it survived the file.
             cmdSetDependency("(one == 0)");
             cmdSetNodeModel(1);
             cmdSetMinNode("1");
             cmdSetMaxNode("2");
             cmdSetTasksPerNode("2");
             cmdSetNet("MPI");
             cmdSetMPINetType("sn_all");
             cmdSetNetUsage1(0);
             cmdSetNetMode1(1);
             cmdSetNetSClass1(2);
             cmdSetMpiInstances("2");
             cmdSetNotification(3);
             // Several words of each text attribute, and a version required and preferred.
             cmdSetReqArchitecture("x86_64 aarch64");
             cmdSetReqOpSys("Linux AIX");
             cmdSetReqMachine("m1 m2");
             cmdSetReqFeature("f g");
             cmdSetReqPool("1 2");
             cmdSetReqZV_Version("1.0");
             cmdSetPrfZV_Version("1.0");
             cmdSetPrfFeature("h");
         },
         {{net(&BldProc::net_mpi), "0|MPI|sn_all|shared|US|high|2"},
          {[](const BldProc &p) { return p.req_arch + "|" + p.req_pool + "|" + p.req_version; },
           "x86_64 aarch64 |1 2|1.0"},
          {[](const BldProc &p) { return p.prf_version + "|" + p.prf_feature; }, "1.0|h "},
          {kept_whole, "|"}}},
        {"parallel, blocking by an integer, KOMI over IP, consumable CPUs alone",
         [] {
             cmdSetJobType(1);
             cmdSetExecutable("/bin/true");
             cmdSetNodeModel(3);
             // Kind 2 means blocking by a number, given separately by cmdSetBlockingInteger. Read
             // back it prints "3|2|4|8|": model 3, kind 2, 4 tasks to a block, 8 in total, no
             // geometry.
             cmdSetBlocking(2);
             cmdSetTotalTasks("8");
             cmdSetBlockingInteger("4");
             cmdSetNet("KOMI");
             cmdSetKOMINetType("sn0");
             cmdSetNetUsage("*KOMI_not_shared");
             cmdSetNetMode1(2);
             std::string err;
             cmdSetResources(build_compose_resources({{"ConsumableCpus", "4"}}, 1, &err).c_str());
             cmdSetRset("rset_consumable_cpus");
         },
         {{nodes, "3|2|4|8|"},
          {net(&BldProc::net_komi), "0|KOMI|sn0|not_shared|IP||"},
          {resources, "ConsumableCpus=4;"},
          {mcm, "rset_consumable_cpus|-1|-1|-1"}}},
        {"parallel, blocking unlimited, a memory requirement and a disk preference",
         [] {
             cmdSetJobType(1);
             cmdSetExecutable("/bin/true");
             cmdSetNodeModel(3);
             // Kind 3 is unlimited and needs no number, so the blocking text stays empty between
             // the bars of "3|3||5|".
             cmdSetBlocking(3);
             cmdSetTotalTasks("5");
             cmdSetReqMemory("16");
             cmdSetPrfDisk("100");
         },
         {{nodes, "3|3||5|"},
          {[](const BldProc &p) { return p.req_memory + "|" + p.prf_disk; }, "16|100"},
          {kept_whole, "|"}}},
        {"parallel, task geometry, MPI_KOMI, the other MCM options, an output file",
         [] {
             cmdSetJobType(1);
             cmdSetExecutable("/bin/true");
             // Model 4 is task geometry. The geometry alone describes the layout, so blocking
             // kind, blocking and total tasks are expected unset.
             cmdSetNodeModel(4);
             cmdSetTaskGeometry("{(0,1)(2)(3)}");
             cmdSetNet("MPI");
             cmdSetMPINetType("sn_all");
             cmdSetNetMPI_KOMI(1);
             cmdSetNetUsage("*MPI_not_shared");
             cmdSetNetMode("*MPI_US");
             cmdSetNetSClass("*MPI_low");
             cmdSetRset("rset_mcm_affinity");
             bld_set_mcm(0);
             bld_set_mcm(3);
             bld_set_mcm(7);
             cmdSetClusterOut("/o,/ro");
         },
         {{nodes, "4|0|||{(0,1)(2)(3)}"},
          {net(&BldProc::net_mpi), "1|MPI|sn_all|not_shared|US|low|"},
          {mcm, "rset_mcm_affinity|0|3|7"},
          {files(&BldProc::cluster_output_files), "/o,/ro;"}}},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(st.what);
        // The first step uses the record SetUp left. For each of the others BuildAdd appends a
        // record and makes it the displayed one, so it must come before st.set().
        if (&st != steps) BuildAdd(nullptr, nullptr, nullptr);
        st.set();
    }
    const int count = static_cast<int>(sizeof steps / sizeof steps[0]);
    // Stops here if a step was not added or is not displayed, since the comparisons below would
    // then pair the wrong records.
    ASSERT_EQ(Step_Num, count);
    ASSERT_EQ(Total_Num_Steps, count);

    std::string f1 = dir_ + "/first.cmd";
    ASSERT_EQ(cmdSaveJob(f1.c_str(), 1), 0);
    std::string why;
    std::string job1 = parsed(f1, &why);
    // An empty result means that the parser refused the file. Its reason and the file's text are
    // printed, as nothing below would be of use.
    ASSERT_NE(job1, "") << why << "\n" << slurp(f1);
    EXPECT_NE(job1.find("step one dep= exe=/bin/echo args=a b in=/dev/null"), std::string::npos) << job1;
    EXPECT_NE(job1.find("class=small comment=first step"), std::string::npos) << job1;
    EXPECT_NE(job1.find("prio=42"), std::string::npos) << job1;
    EXPECT_NE(job1.find("step two dep=(one == 0) exe=/bin/true"), std::string::npos) << job1;
    EXPECT_NE(job1.find("job_name=rt"), std::string::npos) << job1;
    EXPECT_NE(job1.find("tpn=2"), std::string::npos) << job1;
    // The blocking step: no tasks per node, kind 2 with factor 4, empty geometry. The newline in
    // the search ties the empty geometry to the end of the line, so a filled one cannot match.
    EXPECT_NE(job1.find("tpn=-1 blocking=2/4 geometry=\n"), std::string::npos) << job1;
    EXPECT_NE(job1.find("geometry={(0,1)(2)(3)}\n"), std::string::npos) << job1;

    // Read back: the records equal field by field. A text attribute's field holds its words each
    // followed by a blank, whatever the blanks typed: only there are trailing blanks let be.
    BuilderProcs = First_Proc;
    Step_Num = 1;
    // Removes trailing blanks from lines that begin with req or prf and leaves the others as they
    // are, so "Linux" typed and "Linux " read back compare equal, while a stray blank in a file
    // name still fails. rfind with position 0 tests just the start of the line.
    auto masked = [](std::string s) {
        std::string o;
        std::istringstream in(s);
        std::string l;
        while (std::getline(in, l)) {
            if (l.rfind("req", 0) == 0 || l.rfind("prf", 0) == 0)
                while (!l.empty() && l.back() == ' ') l.pop_back();
            o += l + "\n";
        }
        return o;
    };
    // Taken before fresh_procs, which throws away the records it describes.
    std::string before = fields_of_all();
    fresh_procs();
    {
        Log log;
        read_input_file(f1.c_str());
        // The file was written by the builder, so its reader must have nothing to say about it:
        // any numbered message fails.
        EXPECT_EQ(log.text().find("2539-"), std::string::npos) << log.text();
    }
    ASSERT_EQ(keep_fileid, f1);
    ASSERT_EQ(Total_Num_Steps, count);
    EXPECT_EQ(masked(fields_of_all()), masked(before));
    // Walks the records and the table side by side. The null check stops the test if the list is
    // shorter than the table.
    const BldProc *p = First_Proc;
    for (const auto &st : steps) {
        SCOPED_TRACE(st.what);
        ASSERT_NE(p, nullptr);
        for (const auto &c : st.read_back) EXPECT_EQ(c.first(*p), c.second);
        p = p->next;
    }

    // The second save is the first again, and the same job to the parser.
    std::string f2 = dir_ + "/second.cmd";
    ASSERT_EQ(cmdSaveJob(f2.c_str(), 1), 0);
    // Byte for byte equal, so reading and writing have settled: a blank or a default added by each
    // pass would show here even where the records compare equal.
    EXPECT_EQ(slurp(f2), slurp(f1));
    std::string job2 = parsed(f2, &why);
    EXPECT_EQ(job2, job1) << why;
    builder_info.resources.clear();
    builder_info.resource_flags.clear();
    builder_info.networks.clear();
}

// The statements the sub-windows hold, each read back from a file: what the step keeps and what
// the log says.
TEST_F(BuilderTest, RestoreCodesOfTheSubWindows) {
    struct Case {
        const char *text;
        std::function<std::string(const BldProc &)> got;
        const char *want;
        const char *log;  // "" when nothing is to be said
    };
    auto net = [](const NetSetting BldProc::*which) {
        return [which](const BldProc &p) {
            const NetSetting &n = p.*which;
            return n.protocol + "|" + n.network_type + "|" + n.adapter_usage + "|" + n.comm_mode + "|" +
                   n.comm_level + "|" + n.instances;
        };
    };
    auto req = [](const BldProc &p) { return p.req_memory + "|" + p.req_arch + "|" + p.req_other; };
    auto prf = [](const BldProc &p) { return p.prf_disk + "|" + p.prf_other; };
    auto blocking = [](const BldProc &p) {
        return std::to_string(p.blocking_kind) + "|" + p.blocking + "|" + std::to_string(p.node_model);
    };
    // Each text is placed after "# @ job_type = parallel" and "# @ ", so a row can add statements
    // by starting new lines. Their order matters: an adapter requirement after a network statement
    // is refused because of it, while a network statement after an adapter requirement is the one
    // refused, with 2539-158.
    const Case cases[] = {
        // 17, 18: requirements and preferences.
        {"requirements = (Memory >= 64) && (Arch == \"x\")", req, "64|x |", ""},
        {"requirements = (Memory >= 64) || (Disk >= 1)", req, "||(Memory >= 64) || (Disk >= 1)", ""},
        {"requirements = (Colour == \"red\")", req, "||", "2539-135  \"Requirements\" line in"},
        {"requirements = (Memory >=", req, "||", "2539-135"},
        {"requirements = (Adapter == \"a\") && (Adapter == \"b\")", req, "||", "2539-136"},
        {"network.MPI = sn_all\n# @ requirements = (Adapter == \"x\") || (Memory >= 1)", req, "||",
         "already a network keyword"},
        {"preferences = (Disk >= 5)", prf, "5|", ""},
        {"preferences = (Disk >= 5) || (Memory >= 1)", prf, "|(Disk >= 5) || (Memory >= 1)", ""},
        {"preferences = (Adapter == \"sn_all\")", prf, "|", "2539-137"},
        {"preferences = (Colour == 1)", prf, "|", "2539-138"},
        // 54, 55, 71: network statements, and the one an adapter requirement already made.
        {"network.KOMI = sn_all,us,low", net(&BldProc::net_komi), "KOMI|sn_all||US|low|", ""},
        {"network.MPI = sn_all,ip,instances=2", net(&BldProc::net_mpi), "MPI|sn_all||IP||2", ""},
        {"network.MPI_KOMI = kcs0,shared",
         [](const BldProc &p) { return std::to_string(p.mpi_komi) + "|" + p.net_mpi.network_type; }, "1|kcs0",
         ""},
        {"requirements = (Adapter == \"tfs_ip\")\n# @ network.KOMI = sn_all", net(&BldProc::net_komi),
         "|||||", "2539-158"},
        // 63, 64: blocking and task geometry.
        {"blocking = 4", blocking, "2|4|3", ""},
        {"blocking = UNLIMITED", blocking, "3||3", ""},
        {"blocking = some", blocking, "0||0", "2539-180 Blocking, some, is not valid."},
        {"task_geometry = {(0,1) (2)}",
         [](const BldProc &p) { return p.task_geometry + "|" + std::to_string(p.node_model); },
         "{(0,1) (2)}|4", ""},
        {"task_geometry = {(0)(0)}", [](const BldProc &p) { return p.task_geometry; }, "", "2539-179"},
        // 65: resources.
        // Taken apart and composed again as the window's Save does: configured names and order.
        {"resources = ConsumableMemory(8 mb) consumablecpus(2)",
         [](const BldProc &p) { return p.consumable_resources; }, "ConsumableCpus(2) ConsumableMemory(8mb) ",
         ""},
        {"resources = ConsumableCpus(x)", [](const BldProc &p) { return p.consumable_resources; }, "",
         "2539-183 The resources statement is not valid."},
        // 80, 81: cluster files (this configuration has several clusters).
        {"cluster_input_file = /a, /b\n# @ cluster_input_file = /c, /d\n# @ cluster_output_file = /e, /f",
         [](const BldProc &p) {
             std::string o;
             for (const auto &f : p.cluster_input_files) o += f + ";";
             for (const auto &f : p.cluster_output_files) o += "out " + f + ";";
             return o;
         },
         "/a, /b;/c, /d;out /e, /f;", ""},
        // 82, 83: resource set and MCM options.
        {"rset = RSET_MCM_AFFINITY", [](const BldProc &p) { return p.rset; }, "rset_mcm_affinity", ""},
        {"rset = MySet", [](const BldProc &p) { return p.rset; }, "MySet", ""},
        {"mcm_affinity_options = MCM_MEM_REQ mcm_mem_none mcm_distribute other",
         [](const BldProc &p) {
             // The words of the row are taken in turn: MCM_MEM_REQ sets memory to 0 in spite of
             // its capitals, mcm_mem_none is ignored because the memory option is taken, and
             // mcm_distribute sets allocation to 6. No sni option is given, so that stays -1.
             return std::to_string(p.mcm_memory) + "|" + std::to_string(p.mcm_sni) + "|" +
                    std::to_string(p.mcm_allocation);
         },
         "0|-1|6",
         "The mcm affinity option mcm_mem_none is ignored because it cannot be used with the option"},
    };
    config_info.scheduler_type = "BACKFILL";
    config_info.local_cluster = "here";
    builder_info.networks = {"kcs0", "sn_all"};
    // The order of this list is the order of the composed text: the row that names memory first
    // and CPUs second comes out with ConsumableCpus in front.
    builder_info.resources = {"ConsumableCpus", "ConsumableMemory"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        fresh_procs();
        // These are job-wide and not fields of a step. A count or conversion left by the adapter
        // row before would change how the next network statement is treated.
        conv_adapter = conv_tfs_user = found_adapter = 0;
        std::string f = dir_ + "/codes.cmd";
        spit(f, std::string("# @ job_type = parallel\n# @ ") + c.text + "\n# @ queue\n");
        Log log;
        read_input_file(f.c_str());
        EXPECT_EQ(c.got(*First_Proc), c.want);
        std::string t = log.text();
        if (*c.log) {
            EXPECT_NE(t.find(c.log), std::string::npos) << t;
        } else {
            // An empty log column means no numbered message. Unnumbered information may still be
            // logged.
            EXPECT_EQ(t.find("2539-"), std::string::npos) << t;
        }
    }
    // Without several clusters a cluster file is refused.
    config_info.local_cluster.clear();
    {
        fresh_procs();
        std::string f = dir_ + "/codes.cmd";
        spit(f, "# @ cluster_output_file = /e, /f\n# @ queue\n");
        Log log;
        read_input_file(f.c_str());
        EXPECT_TRUE(First_Proc->cluster_output_files.empty());
        EXPECT_NE(log.text().find("Only one cluster is configured."), std::string::npos);
        EXPECT_NE(log.text().find("The cluster_output_file keyword is ignored."), std::string::npos);
    }
    // Without consumable resources a resources statement is refused.
    builder_info.resources.clear();
    {
        fresh_procs();
        std::string f = dir_ + "/codes.cmd";
        spit(f, "# @ resources = ConsumableCpus(2)\n# @ queue\n");
        Log log;
        read_input_file(f.c_str());
        EXPECT_EQ(First_Proc->consumable_resources, "");
        EXPECT_NE(log.text().find("2539-188"), std::string::npos);
    }
    builder_info.networks.clear();
    conv_adapter = conv_tfs_user = found_adapter = 0;
}

// ---- requirements taken apart ----

TEST_F(BuilderTest, DecomposerTable) {
    struct Case {
        const char *text;
        int requirements;
        // The verdict: 0 when the fields can hold the whole expression, 4 when a form is one they
        // cannot hold, such as "||" or a wrong operator, and 16 when a name is unknown, as Colour
        // is.
        int kind;
        int adapters;
        // Listed in the order of the add calls below, not in the order of the expression, and
        // empty fields are left out. A row for a field that add does not list would need a call
        // for it.
        const char *fields;  // "req_arch=...;req_memory=..." of the fields set, or ""
        const char *logs;
    } cases[] = {
        {"Memory >= 64 && Arch == \"x\"", 1, 0, 0, "req_memory=64;req_arch=x ;", ""},
        {"Memory == 64", 1, 4, 0, "", ""},
        {"(Arch == \"a\") || (Arch == \"b\")", 1, 4, 0, "", ""},
        {"Arch == \"a\" && Arch == \"b\"", 1, 4, 0, "", ""},
        {"Arch == {\"a\" \"b\"}", 1, 0, 0, "req_arch=a b ;", ""},
        {"Machine == {\"m1\" \"m2\"} && OPSYS == \"Linux\"", 1, 0, 0, "req_machine=m1 m2 ;req_opsys=Linux ;",
         ""},
        {"Adapter == \"a\" && Adapter == \"b\"", 1, 4, 2, "", ""},
        {"ZV_Version >= 3.2", 1, 0, 0, "", "2539-160 The value for ZV_Version is not valid"},
        {"ZV_Version >= \"3.2\"", 1, 0, 0, "req_version=3.2;", ""},
        // A version is required at least and preferred exactly, as the writer writes it.
        {"ZV_Version == \"3.2\"", 1, 4, 0, "", ""},
        {"ZV_Version == \"3.2\"", 0, 0, 0, "prf_version=3.2;", ""},
        {"ZV_Version >= \"3.2\"", 0, 4, 0, "", ""},
        // A machine has several features and pools: all of those asked for are kept.
        {"(Feature == \"a\") && (Feature == \"b\") && (Pool == 1) && (Pool == 2)", 0, 0, 0,
         "prf_pool=1 2;prf_feature=a b ;", ""},
        {"Arch == \"a  b\" && Memory >= 1.5", 1, 0, 0, "req_memory=1.5;req_arch=a b ;", ""},
        // What the fields could not write back as it was is kept whole.
        {"Arch == \"\"", 1, 4, 0, "", ""},
        {"Memory >= \"64\"", 1, 4, 0, "", ""},
        {"Pool == \"p\"", 1, 4, 0, "", ""},
        {"Memory >= 64 && Colour == \"red\"", 1, 16, 0, "", ""},
        {"Disk >= 100 && Pool == 3 && Feature == \"gpu\"", 0, 0, 0,
         "prf_disk=100;prf_pool=3;prf_feature=gpu ;", ""},
        {"Adapter == \"sn0\"", 0, 0, 1, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        fresh_procs();
        bld_dialogs.clear();
        // The tree belongs to the test and is released with free_expr after the last use. The
        // fields are read only after that, so they must not point into it.
        Expr *e = scan(c.text);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(display_requirements(e, c.requirements), c.kind);
        EXPECT_EQ(found_adapter, c.adapters);
        Log log;
        // Other verdicts are not taken apart, so those rows expect no fields at all.
        if (c.kind == 0) build_parse_requirements(e, c.requirements, 1);
        free_expr(e);
        const BldProc &p = *BuilderProcs;
        std::string got;
        auto add = [&](const char *n, const std::string &v) {
            if (!v.empty()) got += std::string(n) + "=" + v + ";";
        };
        add("req_memory", p.req_memory);
        add("req_arch", p.req_arch);
        add("req_machine", p.req_machine);
        add("req_opsys", p.req_opsys);
        add("req_version", p.req_version);
        add("prf_version", p.prf_version);
        add("prf_disk", p.prf_disk);
        add("prf_pool", p.prf_pool);
        add("prf_feature", p.prf_feature);
        EXPECT_EQ(got, c.fields);
        if (*c.logs) {
            EXPECT_NE(log.text().find(c.logs), std::string::npos) << log.text();
        }
        if (!strcmp(c.text, "Adapter == \"sn0\"")) {
            ASSERT_FALSE(bld_dialogs.empty());
            EXPECT_EQ(bld_dialogs.back().find("2539-130"), 0u);
        }
    }
    // A set loses its braces and quotes and each word gets one trailing blank, however many
    // separated the words. A text without braces comes back as it was, with no blank added.
    EXPECT_EQ(build_strip_set("{\"a\"  \"b\"}"), "a b ");
    EXPECT_EQ(build_strip_set("x"), "x");
    EXPECT_EQ(is_net_set(), 0);
}

// Whatever the fields can hold is written back as the same comparisons: decomposed, assembled
// by the writer and decomposed again, the fields stay as they were.
TEST_F(BuilderTest, DecomposedRequirementsRecomposeToTheSameFields) {
    const char *texts[] = {
        "Memory >= 64 && Arch == \"x\"",
        "(Arch == \"a\") && (OpSys == \"Linux\") && (Disk >= 10)",
        "Machine == {\"m1\" \"m2\" \"m3\"} && Feature == \"gpu\" && Pool == 2",
        "LargePageMemory >= 1 && TotalMemory >= 2 && Connectivity >= 0.5",
        "arch == \"X\" && memory >= 1",
        "Arch == {\"a\" \"b\"} && OpSys == {\"l\" \"m\"} && ZV_Version >= \"3.2\"",
        "Feature == \"f\" && Feature == \"g\" && Pool == 1 && Pool == 7",
    };
    // Includes req_other, so a comparison that moved from its own field to the free-form text on
    // the second pass would be seen.
    auto fields = [](const BldProc &p) {
        return p.req_arch + "|" + p.req_opsys + "|" + p.req_disk + "|" + p.req_memory + "|" +
               p.req_large_memory + "|" + p.req_total_memory + "|" + p.req_machine + "|" + p.req_feature +
               "|" + p.req_pool + "|" + p.req_version + "|" + p.req_connectivity + "|" + p.req_other;
    };
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        fresh_procs();
        Expr *e = scan(t);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(display_requirements(e), 0);
        build_parse_requirements(e, 1, 0);
        free_expr(e);
        // Both are copied before fresh_procs empties the record they come from. text is what the
        // writer would put after "requirements =".
        std::string first = fields(*BuilderProcs), text = bld_requirements(*BuilderProcs);
        Expr *again = scan(text.c_str());
        ASSERT_NE(again, nullptr) << text;
        EXPECT_EQ(display_requirements(again), 0) << text;
        // Empties the fields before the second pass, so that equal values can come only from the
        // text.
        fresh_procs();
        build_parse_requirements(again, 1, 0);
        free_expr(again);
        EXPECT_EQ(fields(*BuilderProcs), first) << text;
    }
}

// ---- network statements ----

TEST_F(BuilderTest, NetworkStatementsAndTheAdapterConversion) {
    struct Case {
        // The network statement's code: 0 is MPI, 1 KOMI and 3 PVM, which is also how the record
        // to look at is chosen below.
        int code;
        const char *value;
        const char *fields;  // protocol|type|usage|mode|level|instances
        // All of these must be logged. The PVM row expects three, as us, low and instances are
        // each refused for PVM while the type en0 is kept. With an empty list the log must be
        // empty altogether.
        std::vector<const char *> logs;
    } cases[] = {
        {0, "kcs0,not_shared,us,high,instances=max", "MPI|kcs0|not_shared|US|high|max", {}},
        {0, "KCS0, shared, ip", "MPI|kcs0|shared|IP||", {}},
        {0, "kcs0,instances=0", "MPI|kcs0||||", {"2539-108 Instances, 0, is not valid"}},
        {0, "kcs0,instances", "MPI|kcs0||||", {}},
        {1, "en0,us,low,instances=3", "KOMI|en0||US|low|3", {}},
        {3, "en0,us,low,instances=2", "PVM|en0||||", {"2539-157", "2539-194", "2539-107"}},
        {3, "en0,ip,shared", "PVM|en0|shared|IP||", {}},
        {0, "other,fast", "MPI|other||||", {"2539-141 other is not a configured", "2539-142  fast is not"}},
    };
    // Names in a statement are matched against these without regard to case: KCS0 is stored as
    // kcs0. A name not in the list is reported but still kept as the type, as the last row shows.
    builder_info.networks = {"kcs0", "en0", "sn_all"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        fresh_procs();
        Log log;
        build_set_network(c.code, c.value, "file", 1);
        const BldProc &p = *BuilderProcs;
        const NetSetting &n = c.code == 0 ? p.net_mpi : c.code == 1 ? p.net_komi : p.net_pvm;
        EXPECT_EQ(n.protocol + "|" + n.network_type + "|" + n.adapter_usage + "|" + n.comm_mode + "|" +
                      n.comm_level + "|" + n.instances,
                  c.fields);
        std::string t = log.text();
        for (const char *l : c.logs) EXPECT_NE(t.find(l), std::string::npos) << t;
        if (c.logs.empty()) {
            EXPECT_EQ(t, "");
        }
    }

    // An Adapter requirement of a parallel step becomes MPI over the mapped name in IP mode.
    struct Conv {
        const char *req;
        std::vector<std::string> networks;
        int job_type;
        const char *fields;
        const char *log;
    } conv[] = {
        {"Adapter == \"tfs_ip\"", {"kcs0"}, 1, "MPI|kcs0|IP", "The information in the Network window"},
        {"Adapter == \"tfs_ip\"", {"en0"}, 1, "||", "2539-152"},
        {"Adapter == \"ethernet\" && Memory >= 8",
         {"en0"},
         2,
         "PVM|en0|IP",
         "network information in the PVM"},
        {"Adapter == \"carrier_pigeon\"", {"en0"}, 1, "||", "2539-151"},
        {"Adapter == \"tfs_user\"", {"kcs0"}, 2, "||", "2539-156"},
    };
    for (const auto &c : conv) {
        SCOPED_TRACE(c.req);
        builder_info.networks = c.networks;
        fresh_procs();
        // Cleared for each row, since the checks below expect conv_adapter to speak of this row
        // alone.
        conv_adapter = conv_tfs_user = 0;
        BuilderProcs->job_type_code = c.job_type;
        Expr *e = scan(c.req);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(display_requirements(e), 0);
        EXPECT_EQ(found_adapter, 1);
        Log log;
        build_parse_requirements(e, 1, 1);
        free_expr(e);
        const BldProc &p = *BuilderProcs;
        // Where the result goes depends on the job type: a pvm3 step, type 2, gets a PVM network,
        // a parallel one MPI.
        const NetSetting &n = c.job_type == 2 ? p.net_pvm : p.net_mpi;
        EXPECT_EQ(n.protocol + "|" + n.network_type + "|" + n.comm_mode, c.fields);
        // fields begins with the protocol, so a leading "|" means that nothing was converted.
        // conv_adapter and is_net_set must both agree with that.
        EXPECT_EQ(conv_adapter, c.fields[0] != '|' ? 1 : 0);
        EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
        EXPECT_EQ(is_net_set(), c.fields[0] != '|' ? 1 : 0);
    }
    // tfs_user for MPI waits for the user's choice; an MPI statement already there wins.
    fresh_procs();
    conv_tfs_user = 0;
    BuilderProcs->job_type_code = 1;
    // Passed with a trailing blank, the form in which a word of a requirement is stored. The
    // request is noted in conv_tfs_user and counted as an adapter, but the network stays empty.
    build_adapter_to_network("tfs_user ");
    EXPECT_EQ(conv_tfs_user, 1);
    EXPECT_EQ(found_adapter, 1);
    EXPECT_EQ(BuilderProcs->net_mpi.protocol, "");
    conv_tfs_user = 0;
    builder_info.networks = {"kcs0"};
    build_set_network(0, "kcs0,us", "file", 1);
    {
        Log log;
        // By itself tfs_ip would give IP mode. The statement set just before has US, and US must
        // still be there afterwards.
        build_adapter_to_network("tfs_ip");
        EXPECT_NE(log.text().find("2539-150"), std::string::npos);
    }
    EXPECT_EQ(BuilderProcs->net_mpi.comm_mode, "US");
    builder_info.networks.clear();
    EXPECT_EQ(is_net_set(), 0);  // nothing configured: no switch counts
    conv_adapter = conv_tfs_user = found_adapter = 0;
}

// ---- task geometry ----

TEST_F(BuilderTest, GeometryCodesAndTheGeometryWindowsSave) {
    struct {
        const char *text;
        // Zero is a usable geometry. In the rows the codes below 100 concern braces, parentheses
        // and what stands outside them, and those above 100 what is inside a group or between
        // groups. For instance {(0,2)} has 2 as its highest ID, so 1 is missing and the code is
        // 108.
        int code;
        const char *message;
    } cases[] = {
        {"{(0,1) (2)}", 0, ""},
        {"{(1,0)}", 0, ""},
        {"", 0, ""},
        {" {(0)} ", 0, ""},
        {"   ", 2, "2539-166"},
        {"(0)", 4, "2539-167"},
        {"{(0)", 6, "2539-168"},
        {"{(0)(1)} x", 8, "2539-169"},
        {"{((0))}", 10, "2539-170"},
        {"{(0)) }", 12, "2539-171"},
        {"{(0}", 14, "2539-172"},
        {"{0}", 16, "2539-173"},
        {"{(0,)}", 102, "2539-174"},
        {"{(a)}", 104, "2539-175"},
        {"{(0,2)}", 108, "2539-176 For Task Geometry, the range of task IDs (0 - 2) is not complete."},
        {"{(0,0)}", 110, "2539-177"},
        {"{(0) x}", 112, "2539-178"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // geometry_code only classifies the text. build_check_geometry turns any code but 0 into
        // -1, one dialog and one counted error, which is why the dialogs and the count are cleared
        // between the two calls.
        EXPECT_EQ(geometry_code(BuilderProcs, c.text, nullptr), c.code);
        bld_dialogs.clear();
        found_errors = 0;
        EXPECT_EQ(build_check_geometry(BuilderProcs, c.text, 0), c.code ? -1 : 0);
        if (c.code) {
            ASSERT_EQ(bld_dialogs.size(), 1u);
            EXPECT_EQ(bld_dialogs[0].find(c.message), 0u) << bld_dialogs[0];
            EXPECT_EQ(found_errors, 1);
        }
    }
    // The setter keeps the step's geometry when the check refuses the new one.
    cmdSetTaskGeometry("{(0)(1)}");
    // Task 0 appears twice, so the check refuses the text and the geometry set before stays. An
    // empty text passes the check, and so it clears the field.
    cmdSetTaskGeometry("{(0,0)}");
    EXPECT_EQ(BuilderProcs->task_geometry, "{(0)(1)}");
    cmdSetTaskGeometry("");
    EXPECT_EQ(BuilderProcs->task_geometry, "");
    // The window's Save.
    std::string err;
    // One string per node, the IDs in it separated by blanks or commas. The nodes may come in any
    // order so long as the IDs together run from 0 to the highest: 0, 2, 1 and 3 do, while 0 and 2
    // leave 1 missing.
    EXPECT_EQ(build_save_geometry({"0", "2", "1 3"}, &err), "{(0)(2)(1,3)}");
    EXPECT_EQ(build_save_geometry({"0", "2"}, &err), "");
    EXPECT_EQ(err, "2539-165 These task IDs are missing from the specified range: 1 ");
    // Without any node task 0 is missing, so an empty window is refused and not saved as an empty
    // geometry.
    EXPECT_EQ(build_save_geometry({}, &err), "");
    EXPECT_EQ(err, "2539-165 These task IDs are missing from the specified range: 0 ");
    // Nodes are counted from 1 in the messages, so the empty second entry is Node 2.
    EXPECT_EQ(build_save_geometry({"0", ""}, &err), "");
    EXPECT_EQ(err, "2539-163 A task ID is needed for Node 2.");
    EXPECT_EQ(build_save_geometry({"0,1", "1"}, &err), "");
    EXPECT_EQ(err, "2539-164 Task ID 1 on Node 2 is a duplicate.");
}

// ---- consumable resources ----

TEST_F(BuilderTest, ResourcesSaveAndParse) {
    // What the resource fields hold and the statement made from them. A number is joined to its
    // unit, so "512 mb" gives 512mb, while a number alone keeps a blank where the unit would be.
    // Empty fields are left out, and two empty fields give an empty statement with no error.
    struct {
        const char *memory, *cpus;
        const char *text;   // stored, or empty when refused
        const char *error;  // start of the refusal
    } saves[] = {
        {"512 mb", "2", "ConsumableCpus(2) ConsumableMemory(512mb) ", ""},
        {"512", "", "ConsumableMemory(512 ) ", ""},
        {"  512 gw", "", "ConsumableMemory(512gw) ", ""},
        {"mb", "", "",
         "2539-190 The value mb in the input field for ConsumableMemory does not start with an integer."},
        {"0 mb", "", "",
         "2539-186 The resource requirement ConsumableMemory must have a value greater than zero."},
        {"512 xb", "", "", "2539-189 Unexpected value 512 xb is found in input field for ConsumableMemory."},
        {"", "0", "", "2539-186"},
        {"", "", "", ""},
    };
    for (const auto &c : saves) {
        SCOPED_TRACE(std::string(c.memory) + "/" + c.cpus);
        std::string err;
        std::string t =
            build_compose_resources({{"ConsumableCpus", c.cpus}, {"ConsumableMemory", c.memory}}, 1, &err);
        EXPECT_EQ(t, c.text);
        // Just the start of the message is compared, so a row may give the number alone.
        EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
    }
    std::string err;
    // With 0 as the second argument a zero amount is accepted, where the rows above, with 1,
    // refuse it with 2539-186. A negative amount is refused here with 2539-121.
    EXPECT_EQ(build_compose_resources({{"ConsumableCpus", "0"}}, 0, &err), "ConsumableCpus(0) ");
    EXPECT_EQ(build_compose_resources({{"ConsumableCpus", "-1"}}, 0, &err), "");
    EXPECT_EQ(err.rfind("2539-121", 0), 0u);
    // A floating resource is written under its plain name.
    EXPECT_EQ(build_compose_resources({{"Licence", "3"}}, 1, &err), "Licence(3) ");

    std::vector<std::string> configured = {"ConsumableCpus", "ConsumableMemory", "Licence"};
    // The same rules for text read from a file. An undefined resource is skipped with a message
    // and the others are still taken, so rc is 0; a bad value makes the whole statement fail with
    // -1 and nothing is shown.
    struct {
        const char *text;
        int rc;
        const char *shown;
        const char *logs;
    } parses[] = {
        {"ConsumableCpus(2)", 0, "ConsumableCpus=2;", ""},
        {"ConsumableCpus(2) ConsumableMemory(512 mb) licence(1)", 0,
         "ConsumableCpus=2;ConsumableMemory=512mb;Licence=1;", ""},
        {"ConsumableCpus(x)", -1, "",
         "2539-185 The resource requirement ConsumableCpus does not have a valid value: x."},
        {"ConsumableCpus(2", -1, "", "2539-187"},
        {"Undefined(4) ConsumableCpus(1)", 0, "ConsumableCpus=1;",
         "2539-188 The consumable resource Undefined is not defined."},
        {"ConsumableMemory(512 xb)", -1, "", "2539-189"},
        {"ConsumableMemory(0)", -1, "", "2539-186"},
        {"9x(1)", -1, "", "2539-191"},
        {"ConsumableCpus", -1, "", "2539-184"},
        {"", 0, "", ""},
    };
    for (const auto &c : parses) {
        SCOPED_TRACE(c.text);
        std::vector<std::pair<std::string, std::string>> shown;
        Log log;
        EXPECT_EQ(build_parse_resources(c.text, configured, 1, &shown), c.rc);
        std::string got;
        // Names are shown as configured, not as written: licence(1) gives Licence=1.
        for (auto &s : shown) got += s.first + "=" + s.second + ";";
        EXPECT_EQ(got, c.shown);
        if (*c.logs) {
            EXPECT_NE(log.text().find(c.logs), std::string::npos) << log.text();
        }
    }
}

// ---- steps ----

TEST_F(BuilderTest, StepOperations) {
    // Delete on one step: one empty step of the same job type.
    cmdSetJobType(1);
    cmdSetExecutable("x");
    // The callbacks are called without a widget or call data, so they work from the globals alone.
    BuildDelete(nullptr, nullptr, nullptr);
    EXPECT_EQ(Total_Num_Steps, 1);
    EXPECT_EQ(First_Proc->executable, "");
    EXPECT_EQ(First_Proc->job_type_code, 1);
    // Three steps; delete the first keeps name, cluster list and script.
    fresh_procs();
    cmdSetExecutable("s1");
    // The job name, the cluster list and the script belong to the job but are kept in its first
    // record. The deletion and the added first step below check that they move when another record
    // becomes first.
    cmdSetJobName("jn");
    cmdSetCluster("c1");
    First_Proc->script = {"echo 1\n"};
    BuildAdd(nullptr, nullptr, nullptr);
    cmdSetExecutable("s2");
    BuildAdd(nullptr, nullptr, nullptr);
    cmdSetExecutable("s3");
    check_step_num("1");
    EXPECT_EQ(BuilderProcs->executable, "s1");
    // Add in the middle: after step 1 comes the new step 2.
    BuildAdd(nullptr, nullptr, nullptr);
    EXPECT_EQ(Step_Num, 2);
    EXPECT_EQ(Total_Num_Steps, 4);
    EXPECT_EQ(BuilderProcs->next->executable, "s2");
    cmdSetExecutable("mid");
    check_step_num("1");
    // Deletes s1 while it is displayed. The step called mid becomes first, takes over the job's
    // values and must have no previous record, or walking back would reach the deleted one.
    BuildDelete(nullptr, nullptr, nullptr);
    EXPECT_EQ(Step_Num, 1);
    EXPECT_EQ(Total_Num_Steps, 3);
    EXPECT_EQ(First_Proc->executable, "mid");
    EXPECT_EQ(First_Proc->job_name, "jn");
    EXPECT_EQ(First_Proc->cluster_list, "c1");
    ASSERT_EQ(First_Proc->script.size(), 1u);
    EXPECT_EQ(First_Proc->previous, nullptr);
    // Add a first step: the job values move, the old first is step 2.
    cmdSetJobType(1);
    // The new first record takes the job name from mid, which is left without one. The job type is
    // not taken over: mid was made parallel just before, and the new step has type 0.
    BuildAddFirst(nullptr, nullptr, nullptr);
    EXPECT_EQ(Step_Num, 1);
    EXPECT_EQ(Total_Num_Steps, 4);
    EXPECT_EQ(First_Proc->job_name, "jn");
    EXPECT_EQ(First_Proc->next->job_name, "");
    EXPECT_EQ(First_Proc->next->executable, "mid");
    EXPECT_EQ(First_Proc->job_type_code, 0);
    // Go to the last, to its own number, out of range.
    BuildLast(nullptr, nullptr, nullptr);
    EXPECT_EQ(Step_Num, 4);
    EXPECT_EQ(BuilderProcs->executable, "s3");
    check_step_num("4");
    EXPECT_EQ(Step_Num, 4);
    bld_dialogs.clear();
    // One above the last and one below the first: each gives a dialog and leaves the displayed
    // step as it is.
    check_step_num("5");
    check_step_num("0");
    EXPECT_EQ(bld_dialogs.size(), 2u);
    EXPECT_EQ(Step_Num, 4);
    BuildNext(nullptr, nullptr, nullptr);
    EXPECT_EQ(bld_dialogs.back(), "This is the last step");
    check_step_num("1");
    BuildPrevious(nullptr, nullptr, nullptr);
    EXPECT_EQ(bld_dialogs.back(), "This is the first step");
    BuildNum(nullptr, nullptr, nullptr);
    EXPECT_EQ(bld_dialogs.back(), "Currently displaying Step # 1");
    // A declined save keeps the name; the file is not written.
    std::string f = dir_ + "/exists.cmd";
    spit(f, "old\n");
    // From here the question about the existing file is answered no. check_for_file returns 1 and
    // leaves the old text, but the name has already become keep_fileid, so it is offered before
    // any name made from the executable.
    bld_auto_answer = 0;
    EXPECT_EQ(check_for_file(f.c_str()), 1);
    EXPECT_EQ(slurp(f), "old\n");
    EXPECT_EQ(keep_fileid, f);
    EXPECT_EQ(bld_save_default_name("prog"), f);
    bld_auto_answer = 1;
    check_for_file(f.c_str());
    // Answered yes, the same call writes the job over the old text, which the first line shows.
    EXPECT_EQ(slurp(f).rfind("#!/bin/sh\n", 0), 0u);
    // A parallel step's default save name is empty; a serial one's is the executable's.
    keep_fileid.clear();
    cmdSetJobType(1);
    EXPECT_EQ(bld_save_default_name("prog"), "");
    cmdSetJobType(0);
    EXPECT_EQ(bld_save_default_name("prog"), "prog.cmd");
    // Its base name, in the current directory: never beside the program.
    EXPECT_EQ(bld_save_default_name("/bin/sleep"), "sleep.cmd");
    // A trailing slash is ignored when the base name is taken, so this gives tool.cmd. A path of
    // slashes alone has no base name and gives an empty one.
    EXPECT_EQ(bld_save_default_name("bin/tool/"), "tool.cmd");
    EXPECT_EQ(bld_save_default_name("/"), "");
    // Start a new job: one step, cleared to the defaults of Clear.
    BuildNewJob(nullptr, nullptr, nullptr);
    EXPECT_EQ(Total_Num_Steps, 1);
    EXPECT_EQ(First_Proc->notification, 1);
    EXPECT_EQ(First_Proc->restart, "no");
    EXPECT_EQ(First_Proc->executable, "");
}

}  // namespace
