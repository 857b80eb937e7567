// zvdbconvert on a spool whose queues were written one release level back: the conversion, its
// operating-system rewrite, its refusals and failed renames, and a job queue daemon that starts on
// the result.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "CommandsFixture.h"
#include "model/job/Node.h"
#include "model/job/Reservation.h"
#include "store/JobQueue.h"
#include "store/ReservationQueue.h"

using namespace zvtest;

namespace {

// Builds a spool with this level's own queue classes, marks it as one level back, runs zvdbconvert
// in it and checks status, messages and the files left behind. Three names matter for a queue: the
// plain one, the _out one for the converter's new files and the _in one for the old files once
// renamed. Success leaves the new queue under the plain name and the old one under _in; the
// failure tests expect the old queue still under its plain name. Tests that need damage, a lock or
// a blocked rename set it up between writePrevious() and convert().
bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }

// Rewrites a queue of this level as the level given, in its header and its records.
void setLevel(const std::string &queue, int level) {
    // A queue is a pair of files: .dir is a text header that holds the level, .pag an SQLite
    // database that holds it again in zv_meta. Both are changed, so that the two agree on the
    // level.
    std::string dir = queue + ".dir";
    std::ifstream in(dir);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = text.find("level ");
    // A failed ASSERT returns from this helper alone; the calling test runs on with the queue at
    // its old level.
    ASSERT_NE(at, std::string::npos);
    // Everything from the first "level " to the end of the header is replaced, so this relies on
    // the level being the header's last entry.
    text = text.substr(0, at) + "level " + std::to_string(level) + "\n";
    // The unnamed stream is closed at the end of the statement, so the new header is on disk
    // before anything else opens the queue.
    std::ofstream(dir, std::ios::trunc) << text;
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((queue + ".pag").c_str(), &db), SQLITE_OK);
    std::string sql = "UPDATE zv_meta SET value=" + std::to_string(level) + " WHERE name='level'";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

struct OpSysCase {
    const char *in, *out;
};
// With -o, a quoted value compared with OpSys is replaced, whichever of the listed comparison
// operators stands between them and with or without blanks. Left alone are OpSys without a
// comparison, an unquoted value, a longer name that ends in OpSys, and a single "=". A value whose
// quote is never closed is taken to the end of the text and comes out closed.
const OpSysCase kOpSys[] = {
    {"(Arch == \"x86_64\") && (OpSys == \"OLD1\")", "(Arch == \"x86_64\") && (OpSys == \"Linux6\")"},
    {"OpSys==\"A\"&&OpSys!=\"B\"", "OpSys==\"Linux6\"&&OpSys!=\"Linux6\""},
    {"(OpSys) && (Memory > 5)", "(OpSys) && (Memory > 5)"},
    {"OpSys == OLD1", "OpSys == OLD1"},
    {"MyOpSys == \"OLD1\"", "MyOpSys == \"OLD1\""},
    {"OpSys = \"OLD1\"", "OpSys = \"OLD1\""},
    {"OpSys >= \"OLD1\" || OpSys=<\"OLD2\"", "OpSys >= \"Linux6\" || OpSys=<\"Linux6\""},
    {"OpSys == \"unclosed", "OpSys == \"Linux6\""},
    {"", ""},
};

class ZvdbconvertTest : public CommandsFixture {
protected:
    void SetUp() override {
        CommandsFixture::SetUp();
        // A skip in the base SetUp() returns from that function only, so it has to be asked for
        // here before the fixture's members are used.
        if (IsSkipped()) return;
        spool = tmp / "spool";
        // convert() passes no path, so the command has to run in the spool itself, where the
        // queues go by their bare names.
        run_dir = spool;
    }

    std::string at(const char *name) const { return spool + "/" + name; }

    // Three jobs (one with a negative key, one with staging flags and operating-system tests), a
    // reservation and a history file, all one level back.
    void writePrevious(bool withJobs = true) {
        {
            // The inner block ends the queue object's life before setLevel() rewrites the same two
            // files.
            JobQueue q(at("job_queue").c_str(), O_RDWR | O_CREAT, 0600);
            if (withJobs) {
                const std::string owner = user->user().name;
                for (int no = 1; no <= 3; no++) {
                    // Every job has one step and job 2 gets a second, which makes the 1 + 2 + 1 =
                    // 4 steps that the summary is checked for.
                    std::vector<StepSpec> steps = {{0, 0, 50, 0, "No_Class", nullptr}};
                    if (no == 2) steps.push_back({1, 0, 50, 0, "No_Class", nullptr});
                    Job *j = job("zc1", no, owner.c_str(), 1767225600 + no, steps);
                    // Jobs 1 and 2 are stored under their own numbers, job 3 under -7. A converter
                    // that merely copied keys would leave -7, 1, 2 where the test expects 1, 2, 3.
                    j->jobqueue_key = no == 3 ? -7 : no;
                    if (no == 2) {
                        // Read back after the conversion, to show that the flags survive it.
                        j->cluster_file_flags = 0x6;
                        UiLink<Step> *c = nullptr;
                        Step *s = j->getFirstStep(c);
                        Node *n = Node::allocate();
                        n->requirements = "(Arch == \"x86_64\") && (OpSys == \"OLD1\")";
                        n->preferences = "OpSys != \"OLD2\"";
                        s->nodes->append(n);
                    }
                    ASSERT_EQ(q.store(*j, 1), 0) << JobQueue::err.c_str();
                    j->rel_ref(nullptr);
                }
                // Set well above the highest job number, 3, so that a counter carried over (at
                // least 9) can be told from one worked out from the jobs present.
                q.setCluster(9);
            }
        }
        setLevel(at("job_queue"), JobQueue::PREVIOUS_LEVEL);
        {
            // Created even without jobs, so the empty spool still has both queues for the
            // converter to open.
            ReservationQueue rq(at("reservation_queue").c_str(), O_RDWR | O_CREAT, 0600);
            if (withJobs) {
                Reservation *r = new Reservation();
                // This reference is the one given up by rel_ref() below, after the record has been
                // stored.
                r->get_ref(nullptr);
                r->rid = 4;
                r->owner = user->user().name.c_str();
                r->schedd_host = "zc1";
                r->reservation_id = "zc1.4.r";
                // This time falls in May 2033, so the reservation still lies ahead when the daemon
                // starts on the converted queue.
                r->start_time = 2000000000;
                r->duration = 600;
                ASSERT_EQ(rq.store(*r), 0);
                r->rel_ref(nullptr);
                rq.setCluster(4);
            }
        }
        setLevel(at("reservation_queue"), JobQueue::PREVIOUS_LEVEL);
        // Writing an empty string still creates the file. Its content plays no part: the tests
        // look at whether it exists and whether it was renamed.
        std::ofstream(at("history")) << "";
    }

    CommandResult convert(const std::vector<std::string> &opts = {}) {
        std::vector<std::string> args = {"zvdbconvert"};
        args.insert(args.end(), opts.begin(), opts.end());
        return run(args, "", false);
    }

    std::string spool;
};

TEST_F(ZvdbconvertTest, ConvertsJobsAndReservationsAndAJobQueueDaemonStartsOnThem) {
    writePrevious();
    CommandResult r = convert();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Number of jobs in converted job_queue     : 3\n"
                         "Number of job steps in converted job_queue: 4\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("zvdbconvert: history has been renamed to history_in\n"), std::string::npos)
        << r.out;
    // The old queue files must now be under _in, the new ones under the plain names; the checks
    // after this loop add that no _out header and no plain history file remain.
    for (const char *f : {"job_queue_in.dir", "job_queue_in.pag", "job_queue.dir", "job_queue.pag",
                          "history_in", "reservation_queue_in.dir", "reservation_queue.pag"})
        EXPECT_TRUE(exists(at(f))) << f;
    EXPECT_FALSE(exists(at("job_queue_out.dir")));
    EXPECT_FALSE(exists(at("history")));
    {
        // The block closes both queues again before the daemon is started on the same files.
        JobQueue q(at("job_queue").c_str(), O_RDONLY, 0600);
        std::vector<int> keys = q.keys();
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, (std::vector<int>{1, 2, 3}));  // the negative key became the job number
        EXPECT_GE(q.counter(), 9);                     // numbers handed out stay used
        Job *j = q.fetch(2);
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(j->cluster_file_flags, 0x6);
        UiLink<Step> *c = nullptr;
        Step *s = j->getFirstStep(c);
        UiLink<Node> *nc = nullptr;
        Node *n = s->getFirstNode(nc);
        ASSERT_NE(n, nullptr);
        EXPECT_STREQ(n->requirements.c_str(), "(Arch == \"x86_64\") && (OpSys == \"OLD1\")");  // no -o
        j->rel_ref(nullptr);
        ReservationQueue rq(at("reservation_queue").c_str(), O_RDONLY, 0600);
        // The check on rid sits in a callback and would pass unnoticed if the scan found nothing.
        // The count shows that it ran exactly once.
        int seen = 0;
        rq.scanReservations([&](int rid, const std::string &) {
            EXPECT_EQ(rid, 4);
            seen++;
            return 0;
        });
        EXPECT_EQ(seen, 1);
        EXPECT_GE(rq.counter(), 4);
    }
    // The daemon of this level opens both queues and has the jobs.
    startSchedd();
    run_dir.clear();
    CommandResult q = run({"zvq", "-x", "-h", "zc1"});
    EXPECT_EQ(q.status, 0) << q.out << q.err;
    // An id is host, job number and step number: zc1.2.1 is the second step of job 2, and zc1.3.0
    // belongs to the job that was stored under key -7.
    for (const char *id : {"zc1.1.0", "zc1.2.0", "zc1.2.1", "zc1.3.0"})
        EXPECT_NE(q.out.find(id), std::string::npos) << id << "\n" << q.out;
    std::string log = slurp(tmp / "log/SchedLog");
    // The queues are at the daemon's own level by now, so its log must not speak of converting
    // them.
    EXPECT_EQ(log.find("Convert"), std::string::npos) << log;
}

TEST_F(ZvdbconvertTest, OpSysTestsRewritten) {
    {
        JobQueue q(at("job_queue").c_str(), O_RDWR | O_CREAT, 0600);
        int no = 1;
        for (const OpSysCase &c : kOpSys) {
            Job *j = job("zc1", no, "someone", 1767225600, {{0, 0, 50, 0, "No_Class", nullptr}});
            // Job numbers and keys follow the table's order from 1: row 0 is job 1, row 1 is job
            // 2. The second loop counts in the same way to find the job of each row, so both must
            // walk kOpSys from the start.
            j->jobqueue_key = no++;
            UiLink<Step> *sc = nullptr;
            Node *n = Node::allocate();
            // The same expression goes into both fields, so each row checks the rewrite of
            // requirements and of preferences.
            n->requirements = c.in;
            n->preferences = c.in;
            j->getFirstStep(sc)->nodes->append(n);
            ASSERT_EQ(q.store(*j, 1), 0);
            j->rel_ref(nullptr);
        }
    }
    setLevel(at("job_queue"), JobQueue::PREVIOUS_LEVEL);
    // This spool has neither a reservation queue nor a history file, and the conversion must still
    // end with status 0.
    CommandResult r = convert({"-o", "Linux6"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    JobQueue q(at("job_queue").c_str(), O_RDONLY, 0600);
    int no = 1;
    for (const OpSysCase &c : kOpSys) {
        Job *j = q.fetch(no++);
        ASSERT_NE(j, nullptr);
        UiLink<Step> *sc = nullptr;
        UiLink<Node> *nc = nullptr;
        Node *n = j->getFirstStep(sc)->getFirstNode(nc);
        EXPECT_STREQ(n->requirements.c_str(), c.out) << c.in;
        EXPECT_STREQ(n->preferences.c_str(), c.out) << c.in;
        j->rel_ref(nullptr);
    }
}

TEST_F(ZvdbconvertTest, DisplayOnlyChangesNothing) {
    writePrevious();
    CommandResult r = convert({"-d"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The display goes to standard error; further down standard output must be empty, so no
    // summary may appear there.
    EXPECT_NE(r.err.find("Job 2 "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("OpSys == \"OLD1\""), std::string::npos) << r.err;
    EXPECT_FALSE(exists(at("job_queue_in.dir")));
    EXPECT_TRUE(exists(at("history")));
    EXPECT_EQ(r.out, "");
}

TEST_F(ZvdbconvertTest, DisplayAfterConversionAndAnEmptyQueue) {
    writePrevious(false);
    // -D converts first and displays afterwards. With no job stored, the summary still has to
    // appear with zeros and the old queue still has to be renamed.
    CommandResult r = convert({"-D"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("converted job_queue     : 0\nNumber of job steps in converted job_queue: 0\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(exists(at("job_queue_in.pag")));
}

struct UsageCase {
    std::vector<std::string> args;
    int status;
    const char *text;
};

TEST_F(ZvdbconvertTest, OptionsAndOperands) {
    // A stray operand gives 255 and an unknown option 2, while the rows for -?, -H and -v end with
    // 0. The texts of the failing rows are looked for on standard output as well.
    const UsageCase cases[] = {
        {{"extra"}, 255, "Usage: zvdbconvert [-o <OpSys>]"},
        {{"-q", "-z"}, 2, "zvdbconvert : Unrecognized option : z\n"},
        {{"-?"}, 0, "Usage: zvdbconvert"},
        {{"-H"}, 0, "migrating a  \nZelvane cluster from Release 109 to Release 110."},
        {{"-v"}, 0, "zvdbconvert: \t\t 1."},
    };
    for (const UsageCase &c : cases) {
        CommandResult r = convert(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_NE(r.out.find(c.text), std::string::npos) << c.args[0] << "\n" << r.out;
    }
    // This test writes no queue, so the run has nothing to convert. It shows that -q does not
    // silence the line that says processing was halted.
    CommandResult r = convert({"-q"});
    EXPECT_NE(r.out.find("Errors encountered, processing halted\n"), std::string::npos) << r.out;
}

TEST_F(ZvdbconvertTest, AFailedPagRenameMovesTheDirBack) {
    writePrevious();
    // A directory under the target name makes the rename fail, since a file cannot be renamed onto
    // a directory. This holds for root too, whom file permissions would not stop. The .dir file is
    // renamed before the .pag, so by the time of the failure there is something to move back.
    mkdir(at("job_queue_in.pag").c_str(), 0700);
    CommandResult r = convert({"-D"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string m = "zvdbconvert: Cannot rename file name job_queue to file name job_queue_in.";
    size_t first = r.out.find(m);
    ASSERT_NE(first, std::string::npos) << r.out;
    // The message is expected twice. The search resumes one character after the first hit, so the
    // same message cannot count again.
    EXPECT_NE(r.out.find(m, first + 1), std::string::npos) << r.out;
    EXPECT_TRUE(exists(at("job_queue.dir")));
    EXPECT_TRUE(exists(at("job_queue.pag")));
    EXPECT_FALSE(exists(at("job_queue_in.dir")));
    EXPECT_EQ(r.err.find("Job 1 "), std::string::npos) << "no display after a failed rename";
    EXPECT_NE(r.err.find("nothing has been renamed"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("You may now bring up Zelvane"), std::string::npos) << r.out;
    // The converted files were complete when the rename failed; they have to be removed along with
    // the undone renames.
    for (const char *f : {"job_queue_out.dir", "job_queue_out.pag", "reservation_queue_out.pag"})
        EXPECT_FALSE(exists(at(f))) << f;
    EXPECT_TRUE(exists(at("reservation_queue.pag")));
    EXPECT_TRUE(exists(at("history")));
}

// A rename of the reservation queue that fails after the job queue's went through: the job queue's
// are undone as well.
TEST_F(ZvdbconvertTest, AFailedReservationRenameUndoesTheJobQueues) {
    writePrevious();
    // The directory blocks the first rename of the reservation queue, at a point where both job
    // queue files already have their _in names.
    mkdir(at("reservation_queue_in.dir").c_str(), 0700);
    CommandResult r = convert();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Cannot rename file name reservation_queue to file name reservation_queue_in."),
              std::string::npos)
        << r.out;
    for (const char *f : {"job_queue_in.dir", "job_queue_in.pag", "job_queue_out.dir", "job_queue_out.pag",
                          "reservation_queue_out.dir", "history_in"})
        EXPECT_FALSE(exists(at(f))) << f;
    // A second run, display only, shows that the old queue is back under its name. A converted one
    // would be at this level, which a plain run refuses, as QueuesOfOtherLevelsOrInUseAreRefused
    // checks.
    CommandResult d = convert({"-d"});
    EXPECT_EQ(d.status, 0) << "the job queue is still the previous level's\n" << d.out << d.err;
}

TEST_F(ZvdbconvertTest, NoHistoryFileIsToldAndTheSummaryFollows) {
    writePrevious();
    unlink(at("history").c_str());
    CommandResult r = convert();
    // A missing history file is reported but is no failure: the status stays 0 and the summary is
    // still printed.
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Cannot rename file name history to file name history_in."), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("SUMMARY"), std::string::npos);
}

TEST_F(ZvdbconvertTest, QueuesOfOtherLevelsOrInUseAreRefused) {
    // The two levels lie on either side of the one that is accepted: the current level, as after
    // an earlier conversion, and the one before the previous.
    for (int level : {(int)JobQueue::LEVEL, (int)JobQueue::PREVIOUS_LEVEL - 1}) {
        { JobQueue q(at("job_queue").c_str(), O_RDWR | O_CREAT, 0600); }
        // A newly created queue is already at LEVEL, so only the older level has to be written
        // into it.
        if (level != JobQueue::LEVEL) setLevel(at("job_queue"), level);
        CommandResult r = convert();
        // An exit status keeps just the low eight bits, so 999 arrives as 999 - 3 * 256 = 231.
        EXPECT_EQ(r.status, 999 & 0xff) << level;
        EXPECT_NE(r.out.find("Unable to open the files job_queue.dir, job_queue.pag"), std::string::npos)
            << r.out;
        EXPECT_NE(r.err.find("release level " + std::to_string(level)), std::string::npos) << r.err;
        EXPECT_FALSE(exists(at("job_queue_in.dir")));
        // Both files go, so that the next pass, and writePrevious() after the loop, create a new
        // queue instead of opening the one with the changed level.
        unlink(at("job_queue.dir").c_str());
        unlink(at("job_queue.pag").c_str());
    }
    writePrevious();
    // A daemon holds the writer's lock on the records while it runs.
    int fd = open(at("job_queue.pag").c_str(), O_RDONLY | O_CLOEXEC);
    // flock() gives an exclusive lock on a read-only descriptor too. It belongs to this open of
    // the file, so the command, which opens the file for itself, finds it taken; O_CLOEXEC keeps
    // the descriptor from being passed on to the command.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    CommandResult r = convert();
    // Closing the descriptor drops the lock, so it has to come after the command has ended.
    close(fd);
    EXPECT_EQ(r.status, 999 & 0xff);
    EXPECT_NE(r.err.find("still open in a running job queue daemon"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(at("job_queue_in.dir")));
    EXPECT_FALSE(exists(at("job_queue_out.dir")));
}

// A job record that no longer decodes: the converter names it, renames nothing and fails, so the
// daemon is not started on a queue without that job.
TEST_F(ZvdbconvertTest, AJobThatCannotBeReadStopsTheConversion) {
    writePrevious();
    {
        // A record's id is key * 4294967296 + part + 1. For key 2, part -1 gives 8589934592, the
        // job itself, and part 0 gives 8589934593, its first step record. The update therefore
        // spoils the job and leaves its steps readable.
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(at("job_queue.pag").c_str(), &db), SQLITE_OK);
        // Job 2's own record (part -1 of key 2).
        EXPECT_EQ(sqlite3_exec(db, "UPDATE zv_record SET data=randomblob(200) WHERE id=2*4294967296", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        // An UPDATE that matches no row also returns SQLITE_OK; the count shows that the job's
        // record was really hit.
        EXPECT_EQ(sqlite3_changes(db), 1);
        sqlite3_close(db);
    }
    auto bytes = [&](const char *f) {
        std::ifstream in(at(f), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // Taken after the damage and before the run, so the later comparison shows that the converter
    // left both files as it found them, byte for byte.
    std::string dir = bytes("job_queue.dir"), pag = bytes("job_queue.pag");
    CommandResult r = convert();
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("The stored job with key 2 in job_queue cannot be read."), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("nothing has been renamed"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("You may now bring up Zelvane"), std::string::npos) << r.out;
    // What the reader says of the damage is the command's own text: no log time stamps.
    EXPECT_FALSE(
        std::regex_search(r.out + r.err, std::regex("(^|\n)[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ")))
        << r.out << r.err;
    EXPECT_EQ(dir, bytes("job_queue.dir"));
    EXPECT_EQ(pag, bytes("job_queue.pag"));
    for (const char *f : {"job_queue_in.dir", "job_queue_in.pag", "job_queue_out.dir", "job_queue_out.pag",
                          "history_in", "reservation_queue_in.dir"})
        EXPECT_FALSE(exists(at(f))) << f;
    EXPECT_TRUE(exists(at("history")));

    // Display alone has to fail on the same job too, instead of showing the others and ending with
    // 0.
    CommandResult d = convert({"-d"});
    EXPECT_NE(d.status, 0);
    EXPECT_NE(d.err.find("The stored job with key 2 in job_queue cannot be read."), std::string::npos)
        << d.err;
}

// Spools the converter cannot convert whole: it names the queue, renames nothing, leaves no output
// behind and fails, so that no daemon starts on a queue short of what the old one held.
struct IncompleteCase {
    const char *label;
    const char *queue;  // the queue whose files are damaged
    const char *sql;    // run on its records; null: its records file is overwritten
    const char *told;   // what the converter says
};

// Takes the spool, writePrevious() and convert() from the plain fixture and adds the case, so that
// one test body serves every kind of damage.
class ZvdbconvertIncompleteTest : public ZvdbconvertTest,
                                  public ::testing::WithParamInterface<IncompleteCase> {};

TEST_P(ZvdbconvertIncompleteTest, NothingIsRenamedAndTheQueueIsNamed) {
    const IncompleteCase &c = GetParam();
    writePrevious();
    std::string pag = at((std::string(c.queue) + ".pag").c_str());
    if (c.sql) {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(pag.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
        // The number of records touched depends on the case; what counts is that the statement hit
        // something, or the test would run on an undamaged spool.
        EXPECT_GT(sqlite3_changes(db), 0);
        sqlite3_close(db);
    } else {
        // 8192 letters x replace the whole database. Without SQLite's header at its start the file
        // cannot be read as one, which tests a queue that fails to open instead of one bad record.
        std::ofstream(pag, std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
    }
    auto bytes = [&](const char *f) {
        std::ifstream in(at(f), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // Both queues are compared, not just the damaged one: a fault in either must keep the other
    // from being replaced as well.
    const char *kept[] = {"job_queue.dir", "job_queue.pag", "reservation_queue.dir", "reservation_queue.pag"};
    std::vector<std::string> before;
    for (const char *f : kept) before.push_back(bytes(f));
    CommandResult r = convert();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // Both streams are searched, because the cases differ in where the converter writes its
    // message.
    EXPECT_NE((r.out + r.err).find(c.told), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find("nothing has been renamed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.queue), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("You may now bring up Zelvane"), std::string::npos) << r.out;
    for (size_t i = 0; i < before.size(); i++) EXPECT_EQ(before[i], bytes(kept[i])) << kept[i];
    for (const char *f : {"job_queue_in.dir", "job_queue_in.pag", "job_queue_out.dir", "job_queue_out.pag",
                          "reservation_queue_in.dir", "reservation_queue_in.pag", "reservation_queue_out.dir",
                          "reservation_queue_out.pag", "history_in"})
        EXPECT_FALSE(exists(at(f))) << f;
    EXPECT_TRUE(exists(at("history")));
}

// The two job cases are opposites. For steps_missing, ids 4294967297 to 8589934591 go and job 1's
// own record at 4294967296 stays; for orphaned_steps just job 2's own record at 8589934592 goes.
// The label becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Spools, ZvdbconvertIncompleteTest,
    ::testing::Values(
        IncompleteCase{"reservation_queue_damaged", "reservation_queue", nullptr,
                       "Unable to open the files reservation_queue.dir, reservation_queue.pag"},
        // Reservation 4's record no longer decodes: copied as it is, it would be lost to the daemon.
        IncompleteCase{"reservation_unreadable", "reservation_queue",
                       "UPDATE zv_record SET data=randomblob(200) WHERE id=4*4294967296",
                       "The stored reservation with key 4 in reservation_queue cannot be read."},
        // Job 1's step records (parts 0 and up of key 1).
        IncompleteCase{"steps_missing", "job_queue",
                       "DELETE FROM zv_record WHERE id BETWEEN 1*4294967296+1 AND 2*4294967296-1",
                       "The stored job 1, "},
        // Job 2's own record, its steps left.
        IncompleteCase{"orphaned_steps", "job_queue", "DELETE FROM zv_record WHERE id=2*4294967296",
                       "The stored job step records with key 2 in job_queue belong to no job."}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
