// The daemon's side of the user proxy with the installed zvuserproxy: a sending daemon's "-r"
// object of one user and a receiving daemon's "-w" object of another relay files over a socket
// pair as two clusters' daemons do over their connection.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ReachableFiles.h"
#include "TempDir.h"
#include "TestLog.h"
#include "TestPaths.h"
#include "TestUsers.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "proxy/UserProxyProcess.h"
#include "stream/FileDesc.h"
#include "stream/NetRecordStream.h"
#include "stream/ZvStream.h"
#include "thread/Thread.h"

namespace {

std::string slurp(const std::string &p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

string zs(const std::string &s) { return string(s.c_str()); }

Vector<string> names(const std::vector<std::string> &v) {
    Vector<string> out(0, 5);
    for (auto &n : v) out.insert(string(n.c_str()));
    return out;
}

class UserProxyPair : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!sender_user_.made() || !receiver_user_.made()) return;
        // A child that dies before it reads its identity breaks the pipe: the daemon's threads
        // keep SIGPIPE blocked and see EPIPE, and so does this process.
        signal(SIGPIPE, SIG_IGN);
        reach_ = new zvtest::ReachableFiles("zvuppbin");
        std::string installed = zvTestBinDir() + "/../sbin/zvuserproxy";
        std::string prog =
            reach_->copy(access(installed.c_str(), X_OK) == 0 ? installed : zvTestBinDir() + "/zvuserproxy");
        schedd_program_ = reach_->dir() + "/Zelva_schedd";
        ok_ = !prog.empty();
    }
    static void TearDownTestSuite() {
        delete reach_;
        reach_ = nullptr;
    }
    void SetUp() override {
        if (!sender_user_.made() || !receiver_user_.made())
            GTEST_SKIP() << "the user proxy needs root and two test users";
        ASSERT_TRUE(ok_);
        tmp_ = std::make_unique<zvtest::TempDir>("zvupp");
        ASSERT_EQ(0, chmod(tmp_->path().c_str(), 0755));
        src_ = tmp_->path() + "/src";
        dst_ = tmp_->path() + "/dst";
        ASSERT_EQ(0, mkdir(src_.c_str(), 0755));
        ASSERT_EQ(0, mkdir(dst_.c_str(), 0755));
        ASSERT_EQ(0, chown(src_.c_str(), sender_user_.user().uid, sender_user_.user().gid));
        ASSERT_EQ(0, chown(dst_.c_str(), receiver_user_.user().uid, receiver_user_.user().gid));
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv_));
        a_fd_ = std::make_unique<FileDesc>(sv_[0]);
        b_fd_ = std::make_unique<FileDesc>(sv_[1]);
        a_ = std::make_unique<ZvStream>(a_fd_.get(), 4096, 4096, 30, 110);
        b_ = std::make_unique<ZvStream>(b_fd_.get(), 4096, 4096, 30, 110);
    }
    static Credential *cred(const zvtest::TestUser &u) {
        Credential *c = Credential::allocate();
        c->uname = u.name.c_str();
        c->uid = static_cast<int>(u.uid);
        c->gid = static_cast<int>(u.gid);
        return c;
    }
    void put(const std::string &path, const std::string &text, mode_t mode = 0644) {
        { std::ofstream(path) << text; }
        chmod(path.c_str(), mode);
        chown(path.c_str(), sender_user_.user().uid, sender_user_.user().gid);
    }
    // A "-d" proxy of the receiving user, its zvuserproxy the shell script `body` in `bin`, asked to
    // delete one missing name.
    void deleteWithFake(const zvtest::TempDir &bin, const std::string &body, int &r, string &text) {
        ASSERT_EQ(0, chmod(bin.path().c_str(), 0755));
        std::string prog = bin.path() + "/zvuserproxy";
        { std::ofstream(prog) << "#!/bin/sh\n" << body; }
        ASSERT_EQ(0, chmod(prog.c_str(), 0755));
        std::unique_ptr<Credential> rc(cred(receiver_user_.user()));
        UserProxyProcess *p = new UserProxyProcess("hostB", zs(bin.path() + "/Zelva_schedd"), "-d", rc.get(),
                                                   nullptr, text, nullptr);
        p->get_ref("test");
        Vector<string> n = names({dst_ + "/nothing"});
        r = p->deleteFiles(n);
        p->rel_ref("test");
    }
    struct Outcome {
        int sender, receiver;
        string sender_text, receiver_text;
    };
    // Sends the files of the first list with a "-r" proxy of one user into the names of the second
    // with a "-w" proxy of the other.
    Outcome relay(const std::vector<std::string> &from, const std::vector<std::string> &to) {
        Outcome o{};
        std::unique_ptr<Credential> sc(cred(sender_user_.user())), rc(cred(receiver_user_.user()));
        auto receiver = std::async(std::launch::async, [&] {
            UserProxyProcess *p = new UserProxyProcess("hostB", zs(schedd_program_), "-w", rc.get(), nullptr,
                                                       o.receiver_text, b_.get());
            p->get_ref("test");
            Vector<string> n = names(to);
            int r = p->receiveFiles(n);
            p->rel_ref("test");
            return r;
        });
        UserProxyProcess *p = new UserProxyProcess("hostA", zs(schedd_program_), "-r", sc.get(), nullptr,
                                                   o.sender_text, a_.get());
        p->get_ref("test");
        Vector<string> n = names(from);
        o.sender = p->sendFiles(n);
        p->rel_ref("test");
        o.receiver = receiver.get();
        return o;
    }

    static zvtest::ScopedTestUser sender_user_, receiver_user_;
    static zvtest::ReachableFiles *reach_;
    static std::string schedd_program_;
    static bool ok_;
    std::unique_ptr<zvtest::TempDir> tmp_;
    std::string src_, dst_;
    int sv_[2] = {-1, -1};
    std::unique_ptr<FileDesc> a_fd_, b_fd_;
    std::unique_ptr<ZvStream> a_, b_;
};

zvtest::ScopedTestUser UserProxyPair::sender_user_("zvups", "/nonexistent", false);
zvtest::ScopedTestUser UserProxyPair::receiver_user_("zvupr", "/nonexistent", false);
zvtest::ReachableFiles *UserProxyPair::reach_ = nullptr;
std::string UserProxyPair::schedd_program_;
bool UserProxyPair::ok_ = false;

TEST_F(UserProxyPair, RelaysFilesBetweenTwoOwners) {
    put(src_ + "/one", "first");
    put(src_ + "/two", std::string(300000, 'b'));
    Outcome o = relay({src_ + "/one", src_ + "/two"}, {dst_ + "/one", dst_ + "/two"});
    EXPECT_EQ(o.sender, 0) << o.sender_text.c_str();
    EXPECT_EQ(o.receiver, 0) << o.receiver_text.c_str();
    EXPECT_EQ(slurp(dst_ + "/one"), "first");
    EXPECT_EQ(slurp(dst_ + "/two"), std::string(300000, 'b'));
    struct stat st;
    ASSERT_EQ(0, stat((dst_ + "/one").c_str(), &st));
    EXPECT_EQ(st.st_uid, receiver_user_.user().uid);
}

TEST_F(UserProxyPair, AnEmptyListStillReadsTheAcknowledgements) {
    Outcome o = relay({}, {});
    EXPECT_EQ(o.sender, 0) << o.sender_text.c_str();
    EXPECT_EQ(o.receiver, 0) << o.receiver_text.c_str();
}

TEST_F(UserProxyPair, TheSecondOfThreeUnreadableStopsBothSides) {
    put(src_ + "/one", "first");
    put(src_ + "/two", "secret", 0600);
    ASSERT_EQ(0, chown((src_ + "/two").c_str(), 0, 0));
    put(src_ + "/three", "third");
    Outcome o = relay({src_ + "/one", src_ + "/two", src_ + "/three"},
                      {dst_ + "/one", dst_ + "/two", dst_ + "/three"});
    EXPECT_EQ(o.sender, -2);
    EXPECT_EQ(o.receiver, -1);
    EXPECT_EQ(slurp(dst_ + "/one"), "first");
    EXPECT_NE(access((dst_ + "/two").c_str(), F_OK), 0);
    EXPECT_NE(access((dst_ + "/three").c_str(), F_OK), 0);
}

TEST_F(UserProxyPair, AReceiverThatCannotCreateRefuses) {
    put(src_ + "/one", "first");
    std::string ro = tmp_->path() + "/ro";  // root's
    ASSERT_EQ(0, mkdir(ro.c_str(), 0755));
    Outcome o = relay({src_ + "/one"}, {ro + "/one"});
    EXPECT_EQ(o.receiver, -2);
    EXPECT_LE(o.sender, -1);
    EXPECT_NE(access((ro + "/one").c_str(), F_OK), 0);
}

// A file that fails while it travels (a directory opens but cannot be read) fails only itself:
// the transfer error keeps the streams in step, both sides end with -1 after the acknowledgements.
// A directory named as a file is refused before anything is sent: the other side is told it does
// not come, and the refusal names it and its kind.
TEST_F(UserProxyPair, AFileOfAnotherKindIsRefusedBeforeItIsSent) {
    std::string sub = src_ + "/adir";
    ASSERT_EQ(0, mkdir(sub.c_str(), 0755));
    ASSERT_EQ(0, chown(sub.c_str(), sender_user_.user().uid, sender_user_.user().gid));
    Outcome o = relay({sub}, {dst_ + "/adir"});
    EXPECT_EQ(o.sender, -2) << o.sender_text.c_str();
    EXPECT_EQ(o.receiver, -1) << o.receiver_text.c_str();
    EXPECT_NE(
        std::string(o.sender_text.c_str()).find("input file " + sub + ", errno = 21 (it is a directory)"),
        std::string::npos)
        << o.sender_text.c_str();
    EXPECT_TRUE(std::filesystem::is_empty(dst_));
}

// A target of another kind is refused, not replaced: the sender hears the receiver is not ready.
TEST_F(UserProxyPair, ATargetOfAnotherKindIsRefusedAndLeftAsItIs) {
    put(src_ + "/in", "input data");
    std::string fifo = dst_ + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(0, chown(fifo.c_str(), receiver_user_.user().uid, receiver_user_.user().gid));
    Outcome o = relay({src_ + "/in"}, {fifo});
    EXPECT_EQ(o.sender, -1) << o.sender_text.c_str();
    EXPECT_EQ(o.receiver, -2) << o.receiver_text.c_str();
    EXPECT_NE(std::string(o.receiver_text.c_str())
                  .find("output file " + fifo + " (temporary for " + fifo + "), errno = 22 (it is a FIFO)"),
              std::string::npos)
        << o.receiver_text.c_str();
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(UserProxyPair, AReparseChildReceivesWithoutASecondChild) {
    std::string jcf = src_ + "/job.cmd";
    put(jcf, "# @ executable = /bin/true\n# @ queue\n");
    put(src_ + "/in", "input data");
    ASSERT_EQ(0, chmod(src_.c_str(), 0755));
    std::unique_ptr<Credential> sc(cred(sender_user_.user())), rc(cred(receiver_user_.user()));
    string rtext, stext;
    auto sender = std::async(std::launch::async, [&] {
        UserProxyProcess *p =
            new UserProxyProcess("hostA", zs(schedd_program_), "-r", sc.get(), nullptr, stext, a_.get());
        p->get_ref("test");
        Vector<string> n = names({src_ + "/in"});
        int r = p->sendFiles(n);
        p->rel_ref("test");
        return r;
    });
    Job *job = Job::allocate();
    std::string mode = "-p " + dst_ + " 7 hostA 1 -w";
    UserProxyProcess *p =
        new UserProxyProcess("hostB", zs(schedd_program_), zs(mode), rc.get(), job, rtext, b_.get());
    p->get_ref("test");
    ASSERT_EQ(p->spawnChild(), 0) << rtext.c_str();
    int child = p->pid();
    EXPECT_EQ(p->mergeJobObjects(jcf.c_str(), 1), 0) << rtext.c_str();
    EXPECT_EQ(job->stepCount(), 1);
    Vector<string> n = names({dst_ + "/in"});
    EXPECT_EQ(p->receiveFiles(n), 0) << rtext.c_str();
    EXPECT_EQ(p->pid(), child);
    p->rel_ref("test");
    EXPECT_EQ(sender.get(), 0) << stext.c_str();
    EXPECT_EQ(slurp(dst_ + "/in"), "input data");
    delete job;
}

// Stand-ins for the program in a directory of their own: what a broken or chatty proxy does.
TEST_F(UserProxyPair, ABrokenOrChattyChild) {
    struct Case {
        const char *what;
        std::string script;
        int result;
        std::vector<std::string> texts;  // any one of them
    } cases[] = {
        // Dead before or after the credential reached its pipe: either side of the dialogue fails.
        {"killed before its ready flag",
         "echo dying words >&2\nkill -9 $$\n",
         -2,
         {"Schedd on hostB is unable to read ready flag from zvuserproxy child process.\n",
          "Schedd on hostB is unable to write user " + receiver_user_.user().name +
              " credential to zvuserproxy child process.\n"}},
        {"a megabyte on standard error, then the dialogue",
         "head -c 1048576 /dev/zero | tr '\\0' x >&2\nexec " + reach_->dir() + "/zvuserproxy \"$@\"\n",
         0,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zvtest::TempDir bin("zvuppfake");
        int r = 0;
        string text;
        ASSERT_NO_FATAL_FAILURE(deleteWithFake(bin, c.script, r, text));
        if (c.result == 0) {
            // The one name is missing: the child answers, the dialogue completes.
            EXPECT_EQ(r, -2);
            EXPECT_NE(std::string(text.c_str()).find("was not able to delete all files"), std::string::npos)
                << std::string(text.c_str()).substr(0, 200);
        } else {
            EXPECT_EQ(r, c.result);
            EXPECT_NE(std::find(c.texts.begin(), c.texts.end(), std::string(text.c_str())), c.texts.end())
                << text.c_str();
        }
    }
}

// A child that never answers holds nothing for good: one deaf to its SIGTERM is killed with its
// group after the bound, and a process that left its group with the child's standard error open is
// read no further once the object goes.
TEST_F(UserProxyPair, ASilentChildHoldsNothingForGood) {
    struct Case {
        const char *what;
        const char *script;  // writes "<its pid> <its last background child>" to $PIDS
        bool escapes;        // that child left the group and keeps standard error
    } cases[] = {
        {"deaf to SIGTERM",
         "trap '' TERM\nsleep 600 &\necho $$ $! > \"$PIDS.new\"\nmv \"$PIDS.new\" \"$PIDS\"\nwait\n", false},
        {"a process left the group with standard error",
         "setsid sleep 600 &\necho $$ $! > \"$PIDS.new\"\nmv \"$PIDS.new\" \"$PIDS\"\nwait\n", true},
    };
    int saved = NetRecordStream::timeout_interval;
    NetRecordStream::timeout_interval = 2;
    auto running = [](int pid) {
        std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
        std::string id, comm, state;
        return static_cast<bool>(st >> id >> comm >> state) && state != "Z";
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zvtest::TestLog log;
        zvtest::TempDir bin("zvuppsilent");
        std::string pids = bin.path() + "/pids";
        int r = 0;
        string text;
        ASSERT_NO_FATAL_FAILURE(deleteWithFake(bin, "PIDS=" + pids + "\n" + c.script, r, text));
        EXPECT_EQ(r, -2);
        int shell = 0, child = 0;
        std::ifstream(pids) >> shell >> child;
        ASSERT_GT(shell, 0);
        ASSERT_GT(child, 0);
        if (c.escapes) {
            EXPECT_TRUE(
                log.waitFor({"The standard error of zvuserproxy on hostB is still open as it ends"}, 60000));
            kill(child, SIGKILL);
        }
        auto gone = [&] { return !running(shell) && (c.escapes || !running(child)); };
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!gone() && std::chrono::steady_clock::now() < end) usleep(20000);
        EXPECT_TRUE(gone()) << "the child or what it started outlived the bound";
    }
    NetRecordStream::timeout_interval = saved;
}

// No thread to read the child's standard error: no dialogue begins, and the child is ended and
// reaped rather than left to stop on a full pipe (nor the daemon to end on the failed start).
TEST_F(UserProxyPair, NoReaderForItsStandardErrorEndsTheChildUnspoken) {
    zvtest::TempDir bin("zvuppnothread");
    ASSERT_EQ(0, chmod(bin.path().c_str(), 0755));
    std::string prog = bin.path() + "/zvuserproxy";
    { std::ofstream(prog) << "#!/bin/sh\nexec sleep 600\n"; }
    ASSERT_EQ(0, chmod(prog.c_str(), 0755));
    std::unique_ptr<Credential> rc(cred(receiver_user_.user()));
    string text;
    UserProxyProcess *p = new UserProxyProcess("hostB", zs(bin.path() + "/Zelva_schedd"), "-d", rc.get(),
                                               nullptr, text, nullptr);
    p->get_ref("test");
    Vector<string> n = names({dst_ + "/nothing"});
    // A stack no address space holds: every start of a thread fails meanwhile.
    size_t saved = Thread::default_attrs.stacksize;
    Thread::default_attrs.stacksize = SIZE_MAX / 2;
    int r = p->deleteFiles(n);
    Thread::default_attrs.stacksize = saved;
    EXPECT_EQ(r, -2);
    EXPECT_EQ(std::string(text.c_str()),
              "Schedd on hostB cannot start a thread to read the standard error of " + prog + ".\n");
    ASSERT_GT(p->pid(), 0);
    EXPECT_NE(0, kill(p->pid(), 0)) << "the child outlived the dialogue that never began";
    p->rel_ref("test");
}

TEST_F(UserProxyPair, AProgramPathWithoutADirectoryIsNotRun) {
    std::unique_ptr<Credential> rc(cred(receiver_user_.user()));
    string text;
    UserProxyProcess *p =
        new UserProxyProcess("hostB", "Zelva_schedd", "-d", rc.get(), nullptr, text, nullptr);
    p->get_ref("test");
    Vector<string> n = names({});
    EXPECT_EQ(p->deleteFiles(n), -2);
    EXPECT_EQ(std::string(text.c_str()),
              "Schedd on hostB cannot spawn process to invoke ./zvuserproxy, errno 2 (No such file or "
              "directory).\n");
    p->rel_ref("test");
}

}  // namespace
