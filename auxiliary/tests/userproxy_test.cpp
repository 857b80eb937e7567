// zvuserproxy against a root driver that plays the job queue daemon on the proxy's three pipes,
// with a real test user as the job owner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ReachableFiles.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "TestUsers.h"
#include "model/core/Element.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "stream/FileDesc.h"
#include "stream/PipedNetFile.h"
#include "stream/Vector.h"
#include "stream/ZvError.h"
#include "stream/ZvStream.h"

namespace {

std::string slurp(const std::string &p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The daemon's end of one proxy.
class ProxyDriver {
public:
    ~ProxyDriver() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        delete to_;
        delete from_;
        delete to_fd_;
        delete from_fd_;
        if (err_thread_.joinable()) err_thread_.join();
    }
    bool start(const std::string &prog, const std::vector<std::string> &args) {
        int in[2], out[2], err[2];
        if (pipe(in) || pipe(out) || pipe(err)) return false;
        // Made before the fork: a forked child of a threaded test only makes system calls.
        std::vector<std::string> a(args);
        std::vector<char *> argv;
        std::string p = prog;
        argv.push_back(p.data());
        for (auto &s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd = 3; fd < 64; fd++) close(fd);
            execv(p.c_str(), argv.data());
            _exit(121);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        to_fd_ = new FileDesc(in[1]);
        from_fd_ = new FileDesc(out[0]);
        to_ = new ZvStream(to_fd_, 4096, 4096, 30, 110);
        from_ = new ZvStream(from_fd_, 4096, 4096, 30, 110);
        to_->encode();
        from_->decode();
        int efd = err[0];
        err_thread_ = std::thread([this, efd] {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(efd, buf, sizeof(buf))) > 0) err_.append(buf, n);
            close(efd);
        });
        return true;
    }
    bool giveIdentity(const std::string &name, int uid, int gid) {
        Credential *c = Credential::allocate();
        c->uname = name.c_str();
        c->uid = uid;
        c->gid = gid;
        to_->setRouteFlag(NetStream::makeRouteFlag(2, 2, 0x8c));
        Element *e = c;
        bool ok = to_->route(e) && to_->endofrecord(true);
        delete c;
        return ok;
    }
    // The ready flag; 0 brings the proxy's reason.
    int ready(std::string *why) {
        int f = -9;
        if (!from_->skiprecord() || !from_->route(f)) return -9;
        if (f == 0 && why) {
            string m;
            from_->route(m);
            *why = m.c_str();
        }
        return f;
    }
    int nextInt() {
        int f = -9;
        if (!from_->skiprecord() || !from_->route(f)) return -9;
        return f;
    }
    bool sendList(const std::vector<std::string> &names, bool eor = true) {
        Vector<string> v(0, 5);
        for (auto &n : names) v.insert(string(n.c_str()));
        return v.route(*to_) && (!eor || to_->endofrecord(true));
    }
    // The acknowledgement and its message.
    int ack(std::string *msg) {
        int a = nextInt();
        if (a == 0 && msg) {
            string m;
            if (from_->route(m)) *msg = m.c_str();
        }
        return a;
    }
    bool sendFileFrom(const std::string &path) {
        FileDesc *fd = FileDesc::open(path.c_str(), O_RDONLY);
        if (!fd) return false;
        PipedNetFile pf(string(path.c_str()), fd, from_, to_);
        bool ok = true;
        try {
            pf.sendFile();
        } catch (ZvError *e) {
            delete e;
            ok = false;
        }
        delete fd;
        return ok;
    }
    bool receiveInto(const std::string &path) {
        FileDesc *fd = FileDesc::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (!fd) return false;
        PipedNetFile pf(string(path.c_str()), fd, from_, to_);
        bool ok = true;
        try {
            from_->skiprecord();
            pf.receiveFile();
        } catch (ZvError *e) {
            delete e;
            ok = false;
        }
        delete fd;
        return ok;
    }
    // The exit status (128 + signal for a signal).
    int wait() {
        if (pid_ <= 0) return status_;
        int st = 0;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
    }
    std::string errText() {
        if (err_thread_.joinable()) err_thread_.join();
        return err_;
    }
    pid_t pid() const { return pid_; }
    // The daemon's end of the proxy's standard input closed, as at the daemon's end.
    void closeTo() {
        delete to_;
        to_ = nullptr;
        delete to_fd_;
        to_fd_ = nullptr;
    }
    ZvStream *to() { return to_; }
    ZvStream *from() { return from_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    FileDesc *to_fd_ = nullptr, *from_fd_ = nullptr;
    ZvStream *to_ = nullptr, *from_ = nullptr;
    std::thread err_thread_;
    std::string err_;
};

class UserProxy : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!made_.made()) return;
        reach_ = new zvtest::ReachableFiles("zvupbin");
        // Installed in sbin beside the job queue daemon; the build tree keeps it in bin.
        std::string installed = zvTestBinDir() + "/../sbin/zvuserproxy";
        prog_ =
            reach_->copy(access(installed.c_str(), X_OK) == 0 ? installed : zvTestBinDir() + "/zvuserproxy");
    }
    static void TearDownTestSuite() {
        delete reach_;
        reach_ = nullptr;
    }
    void SetUp() override {
        if (!made_.made()) GTEST_SKIP() << "the user proxy's identity change needs root and a test user";
        ASSERT_FALSE(prog_.empty());
        user_ = made_.user();
        tmp_ = std::make_unique<zvtest::TempDir>("zvup");
        dir_ = tmp_->path();
        ASSERT_EQ(0, chown(dir_.c_str(), user_.uid, user_.gid));
        ASSERT_EQ(0, chmod(dir_.c_str(), 0755));
    }
    void put(const std::string &name, const std::string &text, mode_t mode = 0644, bool users = true) {
        std::string p = dir_ + "/" + name;
        { std::ofstream(p) << text; }
        chmod(p.c_str(), mode);
        if (users) chown(p.c_str(), user_.uid, user_.gid);
    }
    bool exists(const std::string &p) {
        struct stat st;
        return lstat(p.c_str(), &st) == 0;
    }
    // The names in dir_ the test did not make: temporary files left behind.
    std::vector<std::string> strays(const std::vector<std::string> &known) {
        std::vector<std::string> out;
        for (auto &e : std::filesystem::directory_iterator(dir_)) {
            std::string n = e.path().filename().string();
            if (std::find(known.begin(), known.end(), n) == known.end()) out.push_back(n);
        }
        return out;
    }
    // Starts the proxy and passes the identity; answers the ready flag.
    int begin(ProxyDriver &d, const std::vector<std::string> &args, std::string *why = nullptr) {
        if (!d.start(prog_, args)) return -9;
        if (!d.giveIdentity(user_.name, user_.uid, user_.gid)) return -9;
        return d.ready(why);
    }

    static zvtest::ScopedTestUser made_;
    static zvtest::ReachableFiles *reach_;
    static std::string prog_;
    zvtest::TestUser user_;
    std::unique_ptr<zvtest::TempDir> tmp_;
    std::string dir_;
};

zvtest::ScopedTestUser UserProxy::made_("zvup", "/nonexistent", false);
zvtest::ReachableFiles *UserProxy::reach_ = nullptr;
std::string UserProxy::prog_;

TEST_F(UserProxy, ReceivesFilesAsTheOwner) {
    ProxyDriver d;
    ASSERT_EQ(begin(d, {"-i", "-w"}), 1) << d.errText();
    std::vector<std::string> names;
    for (int i = 0; i < 3; i++) {
        std::string src = tmp_->path() + "/../zvup_src" + std::to_string(getpid()) + "_" + std::to_string(i);
        { std::ofstream(src) << "contents " << i << std::string(i * 100000, 'x'); }
        names.push_back(src);
    }
    std::vector<std::string> targets = {dir_ + "/a", dir_ + "/b", dir_ + "/c"};
    ASSERT_TRUE(d.sendList(targets));
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(d.nextInt(), 1) << i;
        ASSERT_TRUE(d.sendFileFrom(names[i]));
    }
    std::string msg;
    EXPECT_EQ(d.ack(&msg), 1) << msg;
    EXPECT_EQ(d.wait(), 0) << d.errText();
    for (int i = 0; i < 3; i++) {
        struct stat st;
        ASSERT_EQ(0, stat(targets[i].c_str(), &st));
        EXPECT_EQ(st.st_uid, user_.uid);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(slurp(targets[i]), slurp(names[i]));
        unlink(names[i].c_str());
    }
    EXPECT_EQ(strays({"a", "b", "c"}), std::vector<std::string>{});
}

TEST_F(UserProxy, AnUnwritableTargetDirectoryIsRefused) {
    ASSERT_EQ(0, mkdir((dir_ + "/ro").c_str(), 0755));  // root's
    ProxyDriver d;
    ASSERT_EQ(begin(d, {"-i", "-w"}), 1) << d.errText();
    std::string target = dir_ + "/ro/out";
    ASSERT_TRUE(d.sendList({target}));
    EXPECT_EQ(d.nextInt(), 0);
    std::string msg;
    EXPECT_EQ(d.ack(&msg), 0);
    EXPECT_NE(msg.find("unable to open output file " + dir_ + "/ro/"), std::string::npos) << msg;
    EXPECT_NE(msg.find("(temporary for " + target + ")"), std::string::npos) << msg;
    EXPECT_EQ(d.wait(), 14);
}

TEST_F(UserProxy, SendsFilesAndStopsAtTheFirstFailure) {
    put("one", "first file");
    put("victim", "precious", 0600, false);
    ASSERT_EQ(0, symlink((dir_ + "/victim").c_str(), (dir_ + "/two").c_str()));
    struct Case {
        std::vector<std::string> names;
        std::vector<int> flags;
        int ack;
        std::string text;
    } cases[] = {
        {{}, {}, 1, ""},
        {{dir_ + "/missing", dir_ + "/one"}, {0}, 0, "unable to open input file " + dir_ + "/missing"},
        {{dir_ + "/one", dir_ + "/two"}, {1, 0}, 0, "unable to open input file " + dir_ + "/two"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.names.size());
        ProxyDriver d;
        ASSERT_EQ(begin(d, {"-i", "-r"}), 1) << d.errText();
        ASSERT_TRUE(d.sendList(c.names));
        for (size_t i = 0; i < c.flags.size(); i++) {
            ASSERT_EQ(d.nextInt(), c.flags[i]) << i;
            if (c.flags[i] == 1) {
                std::string got = tmp_->path() + "/../zvup_got" + std::to_string(getpid());
                ASSERT_TRUE(d.receiveInto(got));
                EXPECT_EQ(slurp(got), "first file");
                unlink(got.c_str());
            }
        }
        std::string msg;
        EXPECT_EQ(d.ack(&msg), c.ack);
        if (!c.text.empty()) {
            EXPECT_NE(msg.find(c.text), std::string::npos) << msg;
        }
        EXPECT_EQ(d.wait(), c.ack == 1 ? 0 : 12);
    }
    EXPECT_EQ(slurp(dir_ + "/victim"), "precious");
}

TEST_F(UserProxy, CopiesPairsLocally) {
    put("s1", "one");
    put("s3", "three");
    put("suid", "setuid source", 04755);
    struct Case {
        const char *what;
        std::vector<std::string> src, dst;
        int ack;
        std::string text;
    } cases[] = {
        {"the second of three fails",
         {dir_ + "/s1", dir_ + "/nosuch", dir_ + "/s3"},
         {dir_ + "/d1", dir_ + "/d2", dir_ + "/d3"},
         0,
         "unable to open input file " + dir_ + "/nosuch"},
        {"set-id bits are dropped", {dir_ + "/suid"}, {dir_ + "/dsuid"}, 1, ""},
        {"equal names are skipped", {dir_ + "/s1"}, {dir_ + "/s1"}, 1, ""},
        {"unequal lists",
         {dir_ + "/s1", dir_ + "/s3"},
         {dir_ + "/x1"},
         0,
         "The number of source files 2, does not match the number of destination files 1."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ProxyDriver d;
        ASSERT_EQ(begin(d, {"-i", "-rw"}), 1) << d.errText();
        ASSERT_TRUE(d.sendList(c.src, false));
        ASSERT_TRUE(d.sendList(c.dst));
        std::string msg;
        EXPECT_EQ(d.ack(&msg), c.ack) << msg;
        if (!c.text.empty()) {
            EXPECT_NE(msg.find(c.text), std::string::npos) << msg;
        }
        EXPECT_EQ(d.wait(), c.ack == 1 ? 0 : 10);
    }
    EXPECT_FALSE(exists(dir_ + "/d1"));
    EXPECT_FALSE(exists(dir_ + "/d2"));
    EXPECT_EQ(slurp(dir_ + "/d3"), "three");
    struct stat st;
    ASSERT_EQ(0, stat((dir_ + "/dsuid").c_str(), &st));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, user_.uid);
    EXPECT_EQ(slurp(dir_ + "/s1"), "one");
    EXPECT_FALSE(exists(dir_ + "/x1"));
    EXPECT_EQ(strays({"s1", "s3", "suid", "d3", "dsuid"}), std::vector<std::string>{});
}

TEST_F(UserProxy, DeletesWhatItCanAndNoLink) {
    put("present", "x");
    put("victim", "precious");
    ASSERT_EQ(0, symlink((dir_ + "/victim").c_str(), (dir_ + "/link").c_str()));
    ProxyDriver d;
    ASSERT_EQ(begin(d, {"-i", "-d"}), 1) << d.errText();
    ASSERT_TRUE(d.sendList({dir_ + "/missing", dir_ + "/present"}));
    std::string msg;
    EXPECT_EQ(d.ack(&msg), 0);
    EXPECT_EQ(msg, "Unlink of file " + dir_ + "/missing failed, errno=2 [No such file or directory].\n");
    EXPECT_FALSE(exists(dir_ + "/present"));
    EXPECT_EQ(d.wait(), 16);

    ProxyDriver l;
    ASSERT_EQ(begin(l, {"-i", "-d"}), 1) << l.errText();
    ASSERT_TRUE(l.sendList({dir_ + "/link"}));
    EXPECT_EQ(l.ack(&msg), 0);
    EXPECT_NE(msg.find("Unlink of file " + dir_ + "/link failed, errno=40"), std::string::npos) << msg;
    EXPECT_TRUE(exists(dir_ + "/link"));
    EXPECT_EQ(slurp(dir_ + "/victim"), "precious");
}

TEST_F(UserProxy, UsageEndsWithStatusTwo) {
    std::vector<std::vector<std::string>> cases = {
        {}, {"-i", "-f"}, {"-f", "-d", "-w"}, {"-f", "-rx"}, {"-f", "-k", "-r"}, {"-i", "-d", "-k"}};
    for (auto &args : cases) {
        ProxyDriver d;
        ASSERT_TRUE(d.start(prog_, args));
        EXPECT_EQ(d.wait(), 2);
        EXPECT_NE(d.errText().find("Usage: zvuserproxy [-v] [-i|-f] [-d|-r|-w|-rw|-k]"), std::string::npos);
    }
}

// A step's credential proxy: ready as the owner, then it stays until the daemon's end of its pipe
// closes (status 0) or its SIGTERM (status 15).
TEST_F(UserProxy, KeepModeStaysAsTheOwnerUntilItsPipeClosesOrItsSigterm) {
    const struct {
        const char *what;
        bool term;
        int status;
    } cases[] = {{"the pipe closes", false, 0}, {"SIGTERM", true, 15}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ProxyDriver d;
        ASSERT_TRUE(d.start(prog_, {"-i", "-k"}));
        ASSERT_TRUE(d.giveIdentity(user_.name, static_cast<int>(user_.uid), static_cast<int>(user_.gid)));
        std::string why;
        ASSERT_EQ(d.ready(&why), 1) << why << d.errText();
        std::ifstream f("/proc/" + std::to_string(d.pid()) + "/status");
        std::string line;
        long uid = -1;
        while (std::getline(f, line))
            if (line.rfind("Uid:", 0) == 0) uid = strtol(line.c_str() + 4, nullptr, 10);
        EXPECT_EQ(uid, static_cast<long>(user_.uid)) << "runs as the owner";
        EXPECT_EQ(waitpid(d.pid(), nullptr, WNOHANG), 0) << "still there once ready";
        if (c.term)
            ::kill(d.pid(), SIGTERM);
        else
            d.closeTo();
        EXPECT_EQ(d.wait(), c.status) << d.errText();
    }
}

TEST_F(UserProxy, RefusesRootAnUnknownUserAndANonRootStart) {
    struct Case {
        const char *what;
        std::string name;
        int uid;
        std::string text;
    } cases[] = {
        {"root", "root", 0, "Unable to set uid for user"},
        {"an unknown name", "zvnosuchuser", 54321, "Unable to set uid for user"},
        {"a name under another id", user_.name, static_cast<int>(user_.uid) + 1,
         "Unable to set uid for user"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ProxyDriver d;
        ASSERT_TRUE(d.start(prog_, {"-i", "-d"}));
        ASSERT_TRUE(d.giveIdentity(c.name, c.uid, 0));
        std::string why;
        EXPECT_EQ(d.ready(&why), 0);
        EXPECT_NE(why.find(c.text), std::string::npos) << why;
        EXPECT_EQ(d.wait(), 1);
    }
    // Started by the user itself: no identity change is possible.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!zvtest::become_user(user_)) _exit(120);
        ProxyDriver d;
        if (!d.start(prog_, {"-i", "-d"}) || !d.giveIdentity(user_.name, user_.uid, user_.gid)) _exit(121);
        std::string why;
        int r = d.ready(&why);
        _exit(r == 0 && why.find("root") != std::string::npos && d.wait() == 1 ? 0 : 122);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

TEST_F(UserProxy, ReparsesAJobCommandFile) {
    put("job.cmd", "# @ executable = /bin/true\n# @ queue\n");
    put("bad.cmd", "# @ executable = /bin/true\n# @ colour = red\n# @ queue\n");
    struct Case {
        const char *what;
        std::string file;
        int steps;
        int status;
        int exit_status;
    } cases[] = {
        {"a good file", "job.cmd", 1, 1, 1},
        {"another step count", "job.cmd", 2, 3, 0},
        {"a syntax error", "bad.cmd", 1, 2, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ProxyDriver d;
        std::string p = "-p " + dir_ + " 7 hostA " + std::to_string(c.steps);
        ASSERT_EQ(begin(d, {"-i", p}), 1) << d.errText();
        ASSERT_EQ(d.nextInt(), 1);
        ASSERT_TRUE(d.sendFileFrom(dir_ + "/" + c.file));
        EXPECT_EQ(d.nextInt(), c.status);
        if (c.status == 1) {
            d.from()->skiprecord();
            Element *e = nullptr;
            ASSERT_TRUE(Element::route_decode(*d.from(), e));
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->sub_type(), ZV_JOB_TYPE);
            EXPECT_EQ(static_cast<Job *>(e)->stepCount(), 1);
            delete e;
        }
        EXPECT_EQ(d.ack(nullptr), 1);
        int st = d.wait();
        if (c.exit_status >= 0) {
            EXPECT_EQ(st, c.exit_status);
        } else {
            EXPECT_NE(st, 0);
        }
        if (c.status == 2) {
            EXPECT_NE(d.errText().find("colour"), std::string::npos) << d.errText();
        }
    }
}

TEST_F(UserProxy, AReparseWithInputFilesReceivesThemToo) {
    put("job.cmd", "# @ executable = /bin/true\n# @ queue\n");
    ProxyDriver d;
    std::string p = "-p " + dir_ + " 7 hostA 1 -w";
    ASSERT_EQ(begin(d, {"-i", p}), 1) << d.errText();
    ASSERT_EQ(d.nextInt(), 1);
    ASSERT_TRUE(d.sendFileFrom(dir_ + "/job.cmd"));
    ASSERT_EQ(d.nextInt(), 1);
    d.from()->skiprecord();
    Element *e = nullptr;
    ASSERT_TRUE(Element::route_decode(*d.from(), e));
    delete e;
    ASSERT_TRUE(d.sendList({dir_ + "/input"}));
    ASSERT_EQ(d.nextInt(), 1);
    ASSERT_TRUE(d.sendFileFrom(dir_ + "/job.cmd"));
    std::string msg;
    EXPECT_EQ(d.ack(&msg), 1) << msg;
    EXPECT_EQ(d.wait(), 1);
    EXPECT_EQ(slurp(dir_ + "/input"), slurp(dir_ + "/job.cmd"));
}

TEST_F(UserProxy, SigtermMidTransferLeavesNoTemporary) {
    ProxyDriver d;
    ASSERT_EQ(begin(d, {"-i", "-w"}), 1) << d.errText();
    ASSERT_TRUE(d.sendList({dir_ + "/big"}));
    ASSERT_EQ(d.nextInt(), 1);
    // Part of a file: the header and a few chunks, more than the stream's buffer so that they leave
    // as fragments of a record that does not end.
    string name("big");
    long long size = 1 << 20;
    std::vector<char> chunk(4096, 'z');
    ZvStream *s = d.to();
    ASSERT_TRUE(s->route(name) && s->route(size));
    for (int i = 0; i < 4; i++) {
        unsigned int n = static_cast<unsigned int>(chunk.size());
        ASSERT_TRUE(s->route(n) && s->route_fixed(chunk.data(), n));
    }
    // The temporary is there while the proxy waits for the rest.
    for (int i = 0; i < 2000 && strays({}).empty(); i++) usleep(5000);
    EXPECT_EQ(strays({}).size(), 1u);
    ::kill(d.pid(), SIGTERM);
    EXPECT_EQ(d.wait(), 15);
    EXPECT_EQ(strays({}), std::vector<std::string>{});
}

// The re-parse's private directory goes too.
TEST_F(UserProxy, SigtermMidReparseLeavesNoDirectory) {
    auto mine = [&] {
        std::vector<std::string> out;
        for (auto &e : std::filesystem::directory_iterator("/tmp")) {
            struct stat st;
            if (e.path().filename().string().rfind("zvjcf", 0) == 0 && lstat(e.path().c_str(), &st) == 0 &&
                st.st_uid == user_.uid)
                out.push_back(e.path().string());
        }
        return out;
    };
    ASSERT_EQ(mine(), std::vector<std::string>{});
    ProxyDriver d;
    std::string p = "-p " + dir_ + " 7 hostA 1";
    ASSERT_EQ(begin(d, {"-i", p}), 1) << d.errText();
    ASSERT_EQ(d.nextInt(), 1);
    string name("job.cmd");
    long long size = 1 << 20;
    std::vector<char> chunk(4096, '#');
    ZvStream *s = d.to();
    ASSERT_TRUE(s->route(name) && s->route(size));
    for (int i = 0; i < 4; i++) {
        unsigned int n = static_cast<unsigned int>(chunk.size());
        ASSERT_TRUE(s->route(n) && s->route_fixed(chunk.data(), n));
    }
    EXPECT_EQ(mine().size(), 1u);
    ::kill(d.pid(), SIGTERM);
    EXPECT_EQ(d.wait(), 15);
    EXPECT_EQ(mine(), std::vector<std::string>{});
}

}  // namespace
