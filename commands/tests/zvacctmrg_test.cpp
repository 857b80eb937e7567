// zvacctmrg against a real job queue daemon holding a history file: the transfer into one global
// file, the daemon's file emptied only then, a second run in the same minute, the hosts that fail,
// and the checks that come before any host is asked.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "CommandsFixture.h"
#include "TestLog.h"
#include "TestPeer.h"
#include "store/HistoryReader.h"
#include "store/HistoryWriter.h"
#include "stream/FileDesc.h"
#include "stream/NetFile.h"

using namespace zvtest;

namespace {

int recordsIn(const std::string &path) {
    HistoryReader r(path.c_str());
    if (!r.valid()) return -1;
    std::string rec;
    int n = 0;
    while (r.next(rec) == 1) n++;
    return n;
}

std::vector<std::string> globalFiles(const std::string &dir) {
    std::vector<std::string> out;
    for (auto &e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

class ZvacctmrgTest : public CommandsFixture {
protected:
    void SetUp() override {
        CommandsFixture::SetUp();
        if (IsSkipped()) return;
        global = tmp / "global";
        mkdir(global.c_str(), 0700);
        writeConfig("ZELVA_ADMIN = root\nGLOBAL_HISTORY = " + global + "\n");
        HistoryWriter w((tmp / "log/history").c_str(), HistoryWriter::RECORDS);
        ASSERT_EQ(w.open(0660), 0);
        for (int no = 1; no <= 3; no++) {
            Job *j = job("zc1", no, "someone", 1767225600 + no, {{0, 8, 0, 0, "batch", "zc1"}});
            ASSERT_EQ(w.append(j), 0);
            j->rel_ref(nullptr);
        }
        w.close();
    }
    // Waits, within a generous bound, for the job queue daemon's log to hold text.
    bool waitForLog(const std::string &text) {
        for (int i = 0; i < 600; i++) {
            if (slurp(tmp / "log/SchedLog").find(text) != std::string::npos) return true;
            usleep(50 * 1000);
        }
        return false;
    }
    CommandResult acct(const std::vector<std::string> &opts, bool as_user = false) {
        std::vector<std::string> args = {"zvacctmrg"};
        args.insert(args.end(), opts.begin(), opts.end());
        return run(args, "", as_user);
    }
    std::string global;
};

TEST_F(ZvacctmrgTest, CollectsTheHistoryOnceAndTheDaemonEmptiesIt) {
    startSchedd();
    CommandResult r = acct({"-h", "zc1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("zvacctmrg: History transferred successfully from zc1 ("), std::string::npos)
        << r.out;
    std::vector<std::string> files = globalFiles(global);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rfind("globalhist.", 0), 0u) << files[0];
    EXPECT_EQ(files[0].size(), std::string("globalhist.YYYYMMDDHHmm").size()) << files[0];
    EXPECT_EQ(recordsIn(global + "/" + files[0]), 3);
    struct stat st;
    ASSERT_EQ(stat(global.c_str(), &st), 0);
    ASSERT_EQ(stat((global + "/" + files[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The daemon empties its file once it has read the acknowledgement, which the command does
    // not wait for: its log says when.
    EXPECT_TRUE(waitForLog("the file is emptied")) << slurp(tmp / "log/SchedLog");
    ASSERT_EQ(stat((tmp / "log/history").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);

    // Nothing new: the daemon says so, and this run has a file of its own.
    r = acct({"-h", "zc1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("zvacctmrg: History file has a length of 0 on host zc1.\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(globalFiles(global).size(), 2u);
    // Without -h every machine that runs a job queue daemon is asked: zcm, whose daemon is not
    // running, cannot be reached, and the run still ends well.
    r = acct({"-d", tmp / "t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("zvacctmrg: 2512-021 Cannot connect to Zelva_schedd on host zcm.\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("on host zc1.\n"), std::string::npos) << r.out;
}

TEST_F(ZvacctmrgTest, ReservationHistoryIsAskedForWithR) {
    startSchedd();
    CommandResult r = acct({"-h", "zc1", "-R"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("on host zc1.\n"), std::string::npos) << r.out;
    std::vector<std::string> files = globalFiles(global);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rfind("reservation_globalhist.", 0), 0u) << files[0];
    EXPECT_EQ(recordsIn(tmp / "log/history"), 3) << "the job history is not touched";
}

TEST_F(ZvacctmrgTest, ANonAdministratorIsRefusedByTheDaemonToo) {
    startSchedd();
    CommandResult r = acct({"-h", "zc1"}, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "zvacctmrg: 2512-025 Only the Zelvane administrator is permitted to issue this command.\n");
    // The daemon's own check, for a requester that skips the command's.
    writeConfig("ZELVA_ADMIN = " + user->user().name + "\nGLOBAL_HISTORY = " + global + "\n");
    chmod(global.c_str(), 0777);
    r = acct({"-h", "zc1"}, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("zvacctmrg: Error receiving history file from zc1.\n"), std::string::npos) << r.out;
    EXPECT_EQ(recordsIn(tmp / "log/history"), 3);
}

struct CheckCase {
    std::vector<std::string> args;
    const char *config;
    int status;
    const char *out;
};

TEST_F(ZvacctmrgTest, ChecksBeforeAnyHostIsAsked) {
    const CheckCase cases[] = {
        {{"-h", "a", "", "b"}, nullptr, 1, "zvacctmrg: Usage: zvacctmrg [-?]"},
        {{"extra"}, nullptr, 1, "zvacctmrg: Usage: zvacctmrg [-?]"},
        {{"-x", "-?"}, nullptr, 0, "zvacctmrg: Usage: zvacctmrg [-?]"},
        {{"-h", "zc1"},
         "ZELVA_ADMIN = root\n",
         1,
         "2512-152 GLOBAL_HISTORY is not specified in config file\n"},
        {{"-h", "zc1"},
         "GLOBAL_HISTORY = /tmp\n",
         1,
         "2512-007 ZELVA_ADMIN not specified in configuration file!"},
        {{"-h", "zc1"},
         "ZELVA_ADMIN = root\nGLOBAL_HISTORY = /tmp\nSECURITY_MECHANISM = CXSEC\n",
         1,
         "2512-191 CXSEC is enabled for this Zelvane cluster. The SEC_ADMIN_GROUP keyword"},
        {{"-H"}, nullptr, 0, "reservation_globalhist.YYYYMMDDHHmm"},
    };
    for (const CheckCase &c : cases) {
        if (c.config) writeConfig(c.config);
        CommandResult r = acct(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args[0] << "\n" << r.out << r.err;
        EXPECT_EQ(globalFiles(global).size(), 0u) << c.args[0];
    }
    // Every host out of reach: one message each, and the run ends well.
    writeConfig("ZELVA_ADMIN = root\nGLOBAL_HISTORY = " + global + "\n");
    CommandResult r = acct({"-h", "zc1", "zcm"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "zvacctmrg: 2512-021 Cannot connect to Zelva_schedd on host zc1.\n"
              "zvacctmrg: 2512-021 Cannot connect to Zelva_schedd on host zcm.\n");
}

// A job queue daemon that announces more than it sends, or more than the requester has room for:
// the requester keeps the other hosts' records whole and tells the daemon to keep its file.
TEST_F(ZvacctmrgTest, ABrokenOrTooLargeTransferLeavesTheOtherHostsWhole) {
    startSchedd();
    std::string small = tmp / "small";
    std::ofstream(small) << "not a whole history";
    std::atomic<int> acks{-1};
    TestPeer peer("zcm", cm_addr);
    peer.leg(49, "GetHistory", TestPeer::fields("i"), [&](ZvStream &s, const PeerRecord &, int) {
        int announced = 10 * 1024 * 1024;
        s.encode();
        if (!(s.route(announced) && s.endofrecord(true))) return false;
        FileDesc *fd = FileDesc::open(small.c_str(), O_RDONLY);
        NetFile nf(small.c_str(), fd, &s);
        nf.send();
        delete fd;
        int ack = -1;
        s.decode();
        if (s.route(ack)) acks = ack;
        return true;
    });
    ASSERT_GT(peer.listen(sport), 0);
    CommandResult r = acct({"-h", "zc1", "zcm"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("zvacctmrg: History transferred successfully from zc1 ("), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("zvacctmrg: Error receiving history file from zcm.\n"), std::string::npos) << r.out;
    std::vector<std::string> files = globalFiles(global);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(recordsIn(global + "/" + files[0]), 3);
    struct stat st;
    stat((global + "/" + files[0]).c_str(), &st);
    off_t whole = st.st_size;
    // The stand-in reads the acknowledgement on its own thread, maybe after the command ended.
    zvtest::eventually([&] { return acks.load() != -1; });
    EXPECT_EQ(acks.load(), 0);

    // Too little room in the output directory: nothing written, the daemon told to keep its file.
    std::string tiny = tmp / "tiny";
    mkdir(tiny.c_str(), 0700);
    if (mount("zvtmp", tiny.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs: " << strerror(errno);
    acks = -1;
    r = acct({"-h", "zcm", "-d", tiny});
    umount(tiny.c_str());
    EXPECT_NE(
        r.out.find("zvacctmrg: 2512-150 Not enough available filesystem space for " + tiny + "/globalhist."),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Transfer from zcm aborted.\n"), std::string::npos) << r.out;
    zvtest::eventually([&] { return acks.load() != -1; });
    EXPECT_EQ(acks.load(), 0);
    stat((global + "/" + files[0]).c_str(), &st);
    EXPECT_EQ(st.st_size, whole);
}

}  // namespace

// The command killed in the middle of a large transfer never acknowledges it: the daemon keeps its
// history whole, the killed run's global file holds none of it (the transfer went to a temporary
// file), and the next run gathers every record of it: over all global files each record once.
TEST_F(ZvacctmrgTest, AKilledRunLosesNoRecordAndTheNextRunGathersThemAll) {
    std::string hist = tmp / "log/history";
    std::string three = slurp(hist), block;
    while (block.size() < (1 << 20)) block += three;
    {
        std::ofstream out(hist, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < 96; i++) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    int records = recordsIn(hist);
    struct stat st;
    ASSERT_EQ(stat(hist.c_str(), &st), 0);
    off_t whole = st.st_size;
    startSchedd();
    auto named = [&](bool temporary) {
        std::vector<std::string> out;
        for (const std::string &f : globalFiles(global))
            if ((f.rfind(".zvacctmrg.", 0) == 0) == temporary) out.push_back(f);
        return out;
    };

    std::vector<std::string> env = environment();
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = bin("zvacctmrg");
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (!freopen("/dev/null", "w", stdout)) _exit(126);
        execle(path.c_str(), "zvacctmrg", "-h", "zc1", static_cast<char *>(nullptr), envp.data());
        _exit(127);
    }
    // Stopped as soon as part of the history has arrived, then killed: no acknowledgement went.
    off_t partial = 0;
    for (int i = 0; i < 20000 && partial == 0; i++) {
        std::vector<std::string> parts = named(true);
        if (!parts.empty() && stat((global + "/" + parts[0]).c_str(), &st) == 0) partial = st.st_size;
        if (partial == 0) usleep(1000);
    }
    zvtest::stop_every_thread(pid);
    std::vector<std::string> parts = named(true), files = named(false);
    ASSERT_EQ(parts.size(), 1u);
    ASSERT_EQ(stat((global + "/" + parts[0]).c_str(), &st), 0);
    partial = st.st_size;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_LT(partial, whole) << "the transfer ended before the command could be stopped";
    ASSERT_EQ(files.size(), 1u) << (files.empty() ? "" : files.back());
    EXPECT_EQ(files[0].rfind("globalhist.", 0), 0u) << files[0];
    ASSERT_EQ(stat((global + "/" + files[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0) << "the killed run's global file holds records the daemon still has";

    EXPECT_TRUE(waitForLog("GET_HISTORY: sent ")) << slurp(tmp / "log/SchedLog");
    EXPECT_EQ(slurp(tmp / "log/SchedLog").find("the file is emptied"), std::string::npos);
    ASSERT_EQ(stat(hist.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, whole);
    EXPECT_EQ(recordsIn(hist), records);

    // The next run has its own file, with every record, and leaves no temporary file of its own.
    CommandResult r = acct({"-h", "zc1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("zvacctmrg: History transferred successfully from zc1 ("), std::string::npos)
        << r.out;
    files = named(false);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(named(true), parts);
    int over_all = 0;
    for (const std::string &f : files)
        if (stat((global + "/" + f).c_str(), &st) == 0 && st.st_size > 0)
            over_all += recordsIn(global + "/" + f);
    EXPECT_EQ(over_all, records);
    EXPECT_EQ(recordsIn(global + "/" + files[1]), records) << files[1];
    ASSERT_EQ(stat((global + "/" + files[1]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(waitForLog("the file is emptied")) << slurp(tmp / "log/SchedLog");
}
