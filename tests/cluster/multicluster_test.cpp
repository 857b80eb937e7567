// Work between clusters: two clusters on loopback blocks of their own, each with its munged and
// its TLS keys; the gateways serve the secure port to the hosts the other cluster lists.
#include "MultiCluster.h"

#include <openssl/ssl.h>

#include <regex>

#include "fwork/MachineQueue.h"
#include "fwork/TransStream.h"
#include "model/answer/ReturnData.h"
#include "security/SslSecurity.h"
#include "stream/NetRecordStream.h"
#include "stream/SslFileDesc.h"

using namespace zvcluster;

namespace {

// A: a1 central manager and job queue daemon, a2 the gateway. B: b1 central manager and gateway,
// b2 an execute node.

// One transaction over TLS from source to addr:port under the given keys, its request written by
// body: the peer's ack, or -1 when the handshake or the peer refused.
int tlsSend(const std::string &source, const std::string &addr, int port, SslSecurity &keys,
            unsigned int number, const std::function<bool(ZvStream &)> &body) {
    FileDesc *raw =
        MachineQueue::connectTo(MachineQueue::INET_QUEUE, addr.c_str(), port, SOCKET_STREAM, 10, source);
    if (!raw) return -1;
    int fd = raw->release();
    delete raw;
    SSL_CTX *ctx = keys.context();
    SslFileDesc *d = new SslFileDesc(fd, ctx, false);
    SSL_CTX_free(ctx);
    d->setTimeout(20);
    TransStream s(d, 4096u, 4096u, 20);
    s.setOwnsSocket(true);
    if (d->handshake() != 0) return -1;
    s.decode();
    s.skiprecord();
    s.encode();
    if (!TransStream::writeHeader(s, number, ZV_PROTOCOL_VERSION)) return -1;
    if (!body(s) || !s.endofrecord(true)) return -1;
    s.decode();
    int ack = -1;
    if (!s.route(ack)) return -1;
    s.skiprecord();
    return ack == TransStream::REFUSAL ? -1 : ack;
}

// An answer (136) for a job.
int tlsAnswer(const std::string &source, const std::string &addr, int port, SslSecurity &keys,
              const std::string &job) {
    return tlsSend(source, addr, port, keys, 136u, [&](ZvStream &s) {
        ReturnData *r = new ReturnData();
        r->get_ref(nullptr);
        r->text2 = job.c_str();
        r->flags = ReturnData::FINAL;
        Element *e = r;
        bool ok = s.route(e);
        r->rel_ref(nullptr);
        return ok;
    });
}

// A mail (139) for user at host of cluster.
int tlsMail(const std::string &source, const std::string &addr, int port, SslSecurity &keys,
            const std::string &cluster, const std::string &user, const std::string &host) {
    return tlsSend(source, addr, port, keys, 139u, [&](ZvStream &s) {
        string c(cluster.c_str()), u(user.c_str()), h(host.c_str()), subject("forged"), body("text");
        return s.route(c) && s.route(u) && s.route(h) && s.route(subject) && s.route(body);
    });
}

}  // namespace

TEST(MultiCluster, GatewaysServeTheSecurePortToTheHostsTheOtherClusterLists) {
    std::string missing = tlsClustersMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    MultiCluster mc(gatewayPair());
    shapeGatewayPair(mc);
    std::string why;
    ASSERT_TRUE(mc.prepare(&why)) << why;
    mc.startAll();
    Cluster &a = mc[0], &b = mc[1];
    ASSERT_TRUE(a.waitFor("A up", [&] { return a.allUp(); }));
    ASSERT_TRUE(b.waitFor("B up", [&] { return b.allUp(); }));
    EXPECT_TRUE(a.logHas(1, "SchedLog", "SSL: the secure listener serves port"));
    EXPECT_TRUE(b.logHas(0, "SchedLog", "SSL: the secure listener serves port"));
    EXPECT_EQ(a.log(0, "SchedLog").find("SSL:"), std::string::npos) << "a1 is no gateway";

    SslSecurity keysA;
    ASSERT_EQ(keysA.initializeSsl(mc.authDir(0), "", why), 0) << why;
    // From a2, which A lists: taken, and with no command waiting for the job, dropped.
    EXPECT_EQ(tlsAnswer(a.machine(1).addr, b.machine(0).addr, mc.securePort(1), keysA, "a1.99"), 1);
    EXPECT_TRUE(b.logHas(0, "SchedLog", "no command waits for the answers of job a1.99"));
    // A's certificate from a1, which A does not list: refused.
    EXPECT_EQ(tlsAnswer(a.machine(0).addr, b.machine(0).addr, mc.securePort(1), keysA, "a1.98"), -1);
    EXPECT_TRUE(b.logHas(0, "SchedLog", "is not one cluster A lists"));
    // A mail for a host that is no machine of B: refused, nothing mailed.
    EXPECT_EQ(tlsMail(a.machine(1).addr, b.machine(0).addr, mc.securePort(1), keysA, "B", "someone", "a1"),
              1);
    EXPECT_TRUE(b.logHas(0, "SchedLog", "that host is no machine of this cluster"));
    // A mail for anything but one user b2 knows, named without an address: refused, nothing mailed.
    // Nor a user of the machine who owns no job cluster A holds from B (root is B's administrator).
    for (const char *to : {"u x@example.invalid,root", "someone@example.invalid", "root,root", "root root",
                           "-froot", "zvnosuchuser", "", "nobody"}) {
        EXPECT_EQ(tlsMail(a.machine(1).addr, b.machine(0).addr, mc.securePort(1), keysA, "B", to, "b2"), 1)
            << to;
        EXPECT_TRUE(b.logHas(0, "SchedLog", std::string("for \"") + to + "\" is refused")) << to;
    }
    EXPECT_TRUE(b.logHas(0, "SchedLog", "for \"nobody\" is refused: that user owns no job cluster A holds"));
    // A recipient with control characters in it: refused in one line of the log, shown, not acted on.
    struct Odd {
        const char *to, *shown;
    } odd[] = {{"zvxcb\nroot", "zvxcb\\nroot"},
               {"zvxcc\r\troot", "zvxcc\\r\\troot"},
               {"zvxcd\x1b[2Jroot", "zvxcd\\x1b[2Jroot"}};
    for (const Odd &o : odd) {
        EXPECT_EQ(tlsMail(a.machine(1).addr, b.machine(0).addr, mc.securePort(1), keysA, "B", o.to, "b2"), 1)
            << o.shown;
        EXPECT_TRUE(b.logHas(0, "SchedLog",
                             std::string("for \"") + o.shown + "\" is refused: it is no single user name."))
            << o.shown;
    }
    for (const std::string &line : linesOf(b.log(0, "SchedLog"))) {
        EXPECT_NE(line.rfind("root\" is refused", 0), 0u) << "a line of the sender's making: " << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    }
    EXPECT_EQ(b.mails().size(), 0u);
    // One user of the machine: mailed, to that user alone.
    EXPECT_EQ(tlsMail(a.machine(1).addr, b.machine(0).addr, mc.securePort(1), keysA, "B", "root", "b2"), 1);
    EXPECT_TRUE(b.waitFor("the mail for root", [&] { return b.mails().size() == 1; }));
    EXPECT_EQ(b.mailsWith("To: root@b2\n"), 1) << (b.mails().empty() ? "" : b.mails()[0]);
    EXPECT_TRUE(mc.stopAll());
}

TEST(MultiCluster, AKeyOthersCanReadTurnsMultiClusterWorkOffAndIsMailed) {
    std::string missing = tlsClustersMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    MultiCluster mc(gatewayPair());
    shapeGatewayPair(mc);
    std::string why;
    ASSERT_TRUE(mc.prepare(&why)) << why;
    ASSERT_EQ(chmod((mc.authDir(0) + "/key.pem").c_str(), 0644), 0);
    mc.startAll();
    Cluster &a = mc[0], &b = mc[1];
    ASSERT_TRUE(a.waitFor("A up", [&] { return a.allUp(); }));
    ASSERT_TRUE(b.waitFor("B up", [&] { return b.allUp(); }));
    EXPECT_TRUE(a.logHas(1, "SchedLog", "SSL: multi-cluster work is off"));
    ASSERT_TRUE(a.waitFor("the administrators' mail", [&] {
        return a.mailsWith("Unable to initialize the SSL security environment on a2.") >= 1;
    }));
    std::string mail;
    for (const std::string &m : a.mails())
        if (m.find("SSL security environment") != std::string::npos) mail = m;
    // The two lines, then the end of the daemon's log, which tells the reason.
    EXPECT_NE(mail.find("Subject: Zelvane Problem"), std::string::npos) << mail;
    EXPECT_NE(mail.find("Unable to initialize the SSL security environment on a2.\n"
                        "Multi-cluster processing will be disabled on the machine.\n\n"),
              std::string::npos)
        << mail;
    size_t tail = mail.find("SSL: multi-cluster work is off");
    EXPECT_NE(tail, std::string::npos) << mail;
    EXPECT_GT(tail, mail.find("Multi-cluster processing will be disabled")) << mail;
    EXPECT_FALSE(Cluster::listening(a.machine(1).addr, mc.securePort(0))) << "no secure listener";
    EXPECT_TRUE(a.up(1)) << "the daemon serves on";
    EXPECT_TRUE(mc.stopAll());
}

namespace {

// A with the job's owner, B with the user it is mapped to; the mapper maps uA to uB and exits
// with what the test writes in its exit file otherwise.
struct TwoClusters {
    MultiCluster mc{gatewayPair()};
    ClusterUser uA, uB;
    std::string shared;  // a directory both users reach, for the job's output
    std::string why;
    bool ready = false;

    // shapeMore: before prepare, with the users known.
    explicit TwoClusters(const std::function<void(TwoClusters &)> &shapeMore = nullptr) {
        if (!tlsClustersMissing().empty()) return;
        shapeGatewayPair(mc);
        Cluster &a = mc[0], &b = mc[1];
        uA = a.user("mca");
        uB = b.user("mcb");
        if (uA.name.empty() || uB.name.empty()) return;
        shared = sharedDir(b);
        setUserMapper(b, "if [ -f " + b.dir() + "/mapper.answer ]; then cat " + b.dir() +
                             "/mapper.answer; exit 0; fi\nif [ -f " + b.dir() +
                             "/mapper.exit ]; then exit $(cat " + b.dir() +
                             "/mapper.exit); fi\nif [ \"$1\" = \"" + uA.name + "\" ]; then echo " + uB.name +
                             "; exit 0; fi\nexit 1\n");
        if (shapeMore) shapeMore(*this);
        if (!mc.prepare(&why)) return;
        mc.startAll();
        ready = a.waitFor("A up", [&] { return a.allUp(); }) &&
                b.waitFor("B up", [&] { return b.allUp(); }) &&
                b.waitFor("B's execute node known", [&] { return b.machinesKnown(); });
    }
    // zvsubmit -X B as uA on a1; its output and exit code.
    std::string submitToB(const std::string &file, int *code) {
        return mc[0].commandAs(uA, 0, {"zvsubmit", "-X", "B", file}, code);
    }
    // The job files in a machine's spool.
    static int spoolFiles(const Machine &m) {
        int n = 0;
        std::error_code ec;
        for (auto &e : fs::directory_iterator(m.spool(), ec)) {
            std::string f = e.path().filename().string();
            n += f.size() > 3 && f.rfind("job", 0) == 0 && isdigit(static_cast<unsigned char>(f[3]));
        }
        return n;
    }
};

// What a submission through a2 prints, in order and each once: a2 has it, the inbound daemon has
// it, the job is submitted to that cluster.
void expectToldInOrder(const std::string &said, const std::string &inbound, const std::string &cluster) {
    size_t l176 = said.find("assigned to local outbound Schedd a2");
    size_t l175 = said.find("assigned to remote inbound Schedd " + inbound);
    size_t l174 = said.find("has been submitted to cluster \"" + cluster + "\"");
    EXPECT_NE(l176, std::string::npos) << said;
    EXPECT_NE(l175, std::string::npos) << said;
    EXPECT_NE(l174, std::string::npos) << said;
    EXPECT_LT(l176, l175) << said;
    EXPECT_LT(l175, l174) << said;
    EXPECT_EQ(said.find("assigned to remote inbound Schedd", l175 + 1), std::string::npos) << "told once\n"
                                                                                           << said;
}

}  // namespace

TEST(MultiClusterJobs, SubmittedWithXRunsInTheOtherClusterAsTheMappedUser) {
    TwoClusters t;
    if (!t.ready && t.uA.name.empty()) GTEST_SKIP() << "cluster tests need root, munged and openssl";
    ASSERT_TRUE(t.ready) << t.why;
    Cluster &a = t.mc[0], &b = t.mc[1];
    std::string out = t.shared + "/out", staged = t.shared + "/staged";
    std::string input = a.writeFile(t.uA, "in.txt", "from home\n");
    chmod(input.c_str(), 0600);  // only its owner reads it
    a.writeFile(t.uA, "far.cmd",
                "#!/bin/sh\n# @ job_name = far\n# @ output = " + out + "\n# @ error = " + t.shared +
                    "/err\n# @ initialdir = " + t.shared + "\n# @ cluster_input_file = " + input + ", " +
                    staged + "\n# @ notification = complete\n# @ queue\nid -un\ncat " + staged + "\n");
    int code = -1;
    std::string said = t.submitToB("far.cmd", &code);
    EXPECT_EQ(code, 0) << said;
    expectToldInOrder(said, "b1", "B");
    // Its two lines, the second written after the first: the user it ran as, then the input.
    b.waitFor("the job's output", [&] {
        std::string o = slurp(out);
        return o.find(t.uB.name) != std::string::npos && o.find("from home") != std::string::npos;
    });
    ASSERT_NE(slurp(out).find(t.uB.name), std::string::npos) << said;
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, t.uB.uid) << "the job ran as the mapped user";
    EXPECT_NE(slurp(out).find("from home"), std::string::npos) << "the job read its staged input";
    ASSERT_EQ(stat(staged.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, t.uB.uid) << "the staged file is the mapped user's";
    EXPECT_TRUE(a.waitFor("A keeps nothing of the job", [&] {
        return TwoClusters::spoolFiles(a.machine(0)) == 0 && TwoClusters::spoolFiles(a.machine(1)) == 0;
    }));
    EXPECT_TRUE(a.logHas(1, "SchedLog", "is held by the next daemon"));
    EXPECT_TRUE(a.logHas(0, "SchedLog", "is held by the next daemon"));
    // The end mail comes home to the owner, through A's gateway; nothing is mailed from B.
    EXPECT_TRUE(a.waitFor("the end mail in A's sink", [&] { return a.mailsWith("To: " + t.uA.name) >= 1; }));
    EXPECT_EQ(b.mails().size(), 0u);
    EXPECT_TRUE(t.mc.stopAll());
}

// A job whose input every execute machine of the other cluster refuses (a directory): it goes
// back as not run, and its owner is mailed at home the refusal and its reason; it is not sent to
// the machines again, and nothing is mailed in the other cluster.
TEST(MultiClusterJobs, RefusedByEveryMachineThereIsToldToTheOwnerAtHome) {
    TwoClusters t;
    if (!t.ready && t.uA.name.empty()) GTEST_SKIP() << "cluster tests need root, munged and openssl";
    ASSERT_TRUE(t.ready) << t.why;
    Cluster &a = t.mc[0], &b = t.mc[1];
    a.writeFile(t.uA, "refused.cmd",
                "#!/bin/sh\n# @ job_name = refused\n# @ input = " + t.shared + "\n# @ output = " + t.shared +
                    "/refused.out\n# @ error = " + t.shared + "/refused.err\n# @ initialdir = " + t.shared +
                    "\n# @ notification = complete\n# @ queue\ncat\n");
    int code = -1;
    std::string said = t.submitToB("refused.cmd", &code);
    ASSERT_EQ(code, 0) << said;
    std::string mail;
    ASSERT_TRUE(a.waitFor(
        "the refusal mailed at home",
        [&] {
            for (const std::string &m : a.mails())
                if (m.find("To: " + t.uA.name) != std::string::npos &&
                    m.find("every execute machine of the cluster has rejected it") != std::string::npos)
                    mail = m;
            return !mail.empty();
        },
        240))
        << a.listing() << b.listing();
    EXPECT_NE(mail.find("cannot run in cluster B"), std::string::npos) << mail;
    EXPECT_NE(mail.find(b.machine(1).name + ": "), std::string::npos) << mail;
    EXPECT_NE(mail.find("Cannot open stdin file"), std::string::npos) << mail;
    EXPECT_TRUE(b.logHas(0, "NegotiatorLog", "Sent JobNotRunCommand to schedd on")) << b.listing();
    // Ended there, not waiting to be sent again: the owner's query at home finds it not waiting.
    EXPECT_TRUE(a.waitFor("the job no longer waiting in B", [&] {
        std::string out = a.commandAs(t.uA, 0, {"zvq", "-X", "B"});
        return out.find(" I ") == std::string::npos;
    })) << a.commandAs(t.uA, 0, {"zvq", "-X", "B"});
    EXPECT_EQ(b.mails().size(), 0u);
    EXPECT_TRUE(t.mc.stopAll());
}

// An input file far over the bound of one request (300 MB, sparse at home) is staged whole and
// the job reads it in the other cluster.
TEST(MultiClusterJobs, ALargeInputFileIsStagedWhole) {
    TwoClusters t;
    if (!t.ready && t.uA.name.empty()) GTEST_SKIP() << "cluster tests need root, munged and openssl";
    ASSERT_TRUE(t.ready) << t.why;
    Cluster &a = t.mc[0], &b = t.mc[1];
    const off_t size = 300LL << 20;
    std::string input = a.writeFile(t.uA, "big.in", "");
    {
        int fd = open(input.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const char tail[] = "the last line\n";
        ASSERT_EQ(ftruncate(fd, size - (sizeof tail - 1)), 0);
        ASSERT_EQ(pwrite(fd, tail, sizeof tail - 1, size - (sizeof tail - 1)),
                  static_cast<ssize_t>(sizeof tail - 1));
        close(fd);
    }
    std::string out = t.shared + "/big.out", staged = t.shared + "/big.staged";
    a.writeFile(t.uA, "big.cmd",
                "#!/bin/sh\n# @ output = " + out + "\n# @ error = " + t.shared +
                    "/big.err\n# @ initialdir = " + t.shared + "\n# @ cluster_input_file = " + input + ", " +
                    staged + "\n# @ queue\nwc -c < " + staged + "\ntail -n 1 " + staged + "\nrm -f " +
                    staged + "\n");
    int code = -1;
    std::string said = t.submitToB("big.cmd", &code);
    EXPECT_EQ(code, 0) << said;
    EXPECT_NE(said.find("has been submitted to cluster \"B\""), std::string::npos) << said;
    ASSERT_TRUE(b.waitFor(
        "the job's output", [&] { return slurp(out).find("the last line") != std::string::npos; }, 300))
        << said << b.log(0, "SchedLog");
    EXPECT_EQ(linesOf(slurp(out)).at(0), std::to_string(size)) << slurp(out);
    unlink(input.c_str());
    EXPECT_TRUE(t.mc.stopAll());
}

namespace {

// A child of parent (of any of its threads) that runs program with arg among its arguments; -1
// when there is none. Read from the parent's children lists, fast enough to be polled without pause.
pid_t childRunning(pid_t parent, const std::string &program, const std::string &arg) {
    std::error_code ec;
    for (auto &task : fs::directory_iterator("/proc/" + std::to_string(parent) + "/task", ec)) {
        std::stringstream kids(slurp(task.path().string() + "/children"));
        pid_t kid;
        while (kids >> kid) {
            std::vector<std::string> argv;
            std::stringstream cmd(slurp("/proc/" + std::to_string(kid) + "/cmdline"));
            for (std::string a; std::getline(cmd, a, '\0');) argv.push_back(a);
            if (argv.empty() || argv[0].substr(argv[0].rfind('/') + 1) != program) continue;
            if (std::find(argv.begin(), argv.end(), arg) != argv.end()) return kid;
        }
    }
    return -1;
}

// The lines of a command's output printed more than once, each with its count.
std::string repeatedLines(const std::string &said) {
    std::map<std::string, int> seen;
    for (const std::string &l : linesOf(said))
        if (!l.empty()) seen[l]++;
    std::string out;
    for (auto &[line, n] : seen)
        if (n > 1) out += std::to_string(n) + "x " + line + "\n";
    return out;
}

}  // namespace

namespace {

// The read offset of the file at path as process pid has it open; -1 while it has it not open.
long long readOffset(pid_t pid, const std::string &path) {
    std::error_code ec;
    const std::string proc = "/proc/" + std::to_string(pid);
    for (auto &fd : fs::directory_iterator(proc + "/fd", ec)) {
        std::error_code rc;
        if (fs::read_symlink(fd.path(), rc) != path) continue;
        std::stringstream info(slurp(proc + "/fdinfo/" + fd.path().filename().string()));
        std::string key;
        long long pos = -1;
        if (info >> key >> pos && key == "pos:") return pos;
    }
    return -1;
}

// Whether pid is stopped by a signal in every thread (or gone).
bool stoppedOrGone(pid_t pid) {
    return zvtest::stat_fields("/proc/" + std::to_string(pid) + "/stat").empty() ||
           Cluster::threadsStopped(pid);
}

// Where in the input the sending gateway dies: the gateway's proxy is let read the owner's file
// until it has read at least that many bytes.
struct StagingKill {
    const char *name;
    long long at;
};

const StagingKill kStagingKills[] = {
    {"AfterItsFirstBytes", 1},
    {"HalfWay", 30LL << 20},
    {"TwoThirdsIn", 40LL << 20},
};

class MultiClusterStagingKill : public ::testing::TestWithParam<StagingKill> {};

}  // namespace

// The sending gateway killed (-9) while a 60 MB input file stages: the command's last word is what
// becomes of the job ("submitted" when it runs, "not submitted" when it never will, "unknown" when
// the command cannot know), and the job runs at most once.
TEST_P(MultiClusterStagingKill, TheSendingGatewayKilledWhileAnInputStagesIsToldAsTheJobEnds) {
    const StagingKill &k = GetParam();
    TwoClusters t([](TwoClusters &x) {
        x.mc[0].allowSignal(SIGKILL);
        x.mc[0].set("MULTICLUSTER_ANSWER_TIMEOUT = 300");
    });
    if (!t.ready && t.uA.name.empty()) GTEST_SKIP() << "cluster tests need root, munged and openssl";
    ASSERT_TRUE(t.ready) << t.why;
    Cluster &a = t.mc[0], &b = t.mc[1];
    const off_t size = 60LL << 20;
    std::string input = a.writeFile(t.uA, "sixty.in", "");
    {
        int fd = open(input.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const char tail[] = "the last line\n";
        ASSERT_EQ(ftruncate(fd, size - (sizeof tail - 1)), 0);
        ASSERT_EQ(pwrite(fd, tail, sizeof tail - 1, size - (sizeof tail - 1)),
                  static_cast<ssize_t>(sizeof tail - 1));
        close(fd);
    }
    const std::string opened = fs::canonical(input).string();
    std::string count = t.shared + "/runs", staged = t.shared + "/sixty.staged";
    a.writeFile(t.uA, "sixty.cmd",
                "#!/bin/sh\n# @ output = /dev/null\n# @ error = /dev/null\n# @ initialdir = " + t.shared +
                    "\n# @ cluster_input_file = " + input + ", " + staged + "\n# @ queue\necho \"$(wc -c < " +
                    staged + ") $(tail -n 1 " + staged + ")\" >> " + count + "\n");
    pid_t gateway = a.daemonPid(1, "Zelva_schedd");
    ASSERT_GT(gateway, 0);
    auto [pid, fd] = a.startAs(t.uA, 0, {binDir() + "/zvsubmit", "-X", "B", "sixty.cmd"});
    ASSERT_GT(pid, 0);
    // The gateway's proxy reading the owner's file: held still, let on a little at a time until it
    // has read the row's bytes, so the staging is that far in when its daemon dies; then let go to
    // find its daemon gone.
    pid_t proxy = -1;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(zvtest::scaled_seconds(60));
    int status = 0;
    bool ended = false;
    while (proxy < 0 && std::chrono::steady_clock::now() < until &&
           !(ended = childEnded(pid, &status, false)))
        proxy = childRunning(gateway, "zvuserproxy", "-r");
    ASSERT_GT(proxy, 0) << "no proxy of the gateway was seen staging the input\n" << a.log(1, "SchedLog");
    kill(proxy, SIGSTOP);
    long long read = -1;
    bool was_open = false;
    until = std::chrono::steady_clock::now() + std::chrono::seconds(zvtest::scaled_seconds(120));
    while (std::chrono::steady_clock::now() < until) {
        while (!stoppedOrGone(proxy) && std::chrono::steady_clock::now() < until) {
        }
        ASSERT_TRUE(stoppedOrGone(proxy)) << "the proxy did not stop in all its threads";
        read = readOffset(proxy, opened);
        was_open = was_open || read >= 0;
        if (read >= k.at || (was_open && read < 0)) break;
        // Let on until it has read more, or for a moment (it may wait on its daemon meanwhile).
        kill(proxy, SIGCONT);
        auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
        while (readOffset(proxy, opened) == read && std::chrono::steady_clock::now() < slice) {
        }
        kill(proxy, SIGSTOP);
    }
    ASSERT_GE(read, k.at) << "the proxy did not read " << k.at << " bytes of the input while watched";
    ASSERT_LT(read, static_cast<long long>(size)) << "the proxy had read the whole input";
    ASSERT_EQ(kill(gateway, SIGKILL), 0);
    kill(proxy, SIGCONT);
    std::string said = drain(fd);
    if (!ended) childEnded(pid, &status);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
    bool submitted = said.find("has been submitted to cluster \"B\"") != std::string::npos;
    bool refused = said.find("2512-051") != std::string::npos;
    bool unknown = said.find("is unknown") != std::string::npos;
    EXPECT_EQ(submitted + refused + unknown, 1) << "one last word\n" << said;
    EXPECT_EQ(code, submitted ? 0 : refused ? 1 : 254) << said;
    EXPECT_EQ(repeatedLines(said), "") << said;
    // Once both clusters hold nothing more of the job, whatever it is to do is done.
    auto settled = [&] {
        return TwoClusters::spoolFiles(a.machine(0)) == 0 && TwoClusters::spoolFiles(a.machine(1)) == 0 &&
               TwoClusters::spoolFiles(b.machine(0)) == 0;
    };
    if (submitted) {
        EXPECT_TRUE(b.waitFor(
            "the job's run", [&] { return !slurp(count).empty(); }, 300))
            << said;
    }
    EXPECT_TRUE(b.waitFor("both clusters settled", settled, 300)) << said;
    std::vector<std::string> runs = linesOf(slurp(count));
    if (submitted) {
        EXPECT_EQ(runs.size(), 1u) << said;
    } else if (refused) {
        EXPECT_EQ(runs.size(), 0u) << said;
    }
    EXPECT_LE(runs.size(), 1u) << said;
    for (const std::string &r : runs)
        EXPECT_EQ(r, std::to_string(size) + " the last line") << "the job read its input whole";
    // The sender retries what broke: a run is told as submitted.
    EXPECT_TRUE(submitted) << said << a.log(1, "SchedLog");
    unlink(input.c_str());
    EXPECT_TRUE(t.mc.stopAll());
}

INSTANTIATE_TEST_SUITE_P(, MultiClusterStagingKill, ::testing::ValuesIn(kStagingKills),
                         [](const ::testing::TestParamInfo<StagingKill> &i) {
                             return std::string(i.param.name);
                         });

// B's gateway stopped for 10 s while a job goes to it, by zvsubmit -X or by zvmovejob: the
// command prints each answer once, the job is taken and runs once.
struct StoppedCase {
    const char *name;
    bool move;  // zvmovejob of a job submitted in A, else zvsubmit -X B
};

class MultiClusterStoppedGateway : public ::testing::TestWithParam<StoppedCase> {};

TEST_P(MultiClusterStoppedGateway, EachAnswerIsPrintedOnce) {
    const StoppedCase &sc = GetParam();
    TwoClusters t([](TwoClusters &x) {
        x.mc[0].set("ZELVA_ADMIN = root");
        x.mc[0].set("MULTICLUSTER_ANSWER_TIMEOUT = 300");
    });
    if (!t.ready && t.uA.name.empty()) GTEST_SKIP() << "cluster tests need root, munged and openssl";
    ASSERT_TRUE(t.ready) << t.why;
    Cluster &a = t.mc[0], &b = t.mc[1];
    std::string count = t.shared + "/runs";
    a.writeFile(t.uA, "once.cmd",
                "#!/bin/sh\n# @ output = /dev/null\n# @ error = /dev/null\n# @ initialdir = " + t.shared +
                    "\n# @ queue\necho run >> " + count + "\n");
    std::string said;
    int code = -1;
    std::thread command;
    if (sc.move) {
        std::string job = a.submit(t.uA, 0, "once.cmd");
        ASSERT_FALSE(job.empty());
        command = std::thread([&, job] { said = a.command(0, {"zvmovejob", "-C", "B", "-j", job}, &code); });
    } else {
        command = std::thread([&] { said = t.submitToB("once.cmd", &code); });
    }
    // Stopped once A's gateway sends the job on, for as long as the fault lasts.
    bool sent = a.logHas(1, "SchedLog", "on to cluster B", 120);
    pid_t gateway = b.daemonPid(0, "Zelva_schedd");
    if (sent && gateway > 0) {
        kill(gateway, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        kill(gateway, SIGCONT);
    }
    command.join();
    ASSERT_TRUE(sent) << said;
    ASSERT_GT(gateway, 0);
    EXPECT_EQ(code, 0) << said;
    EXPECT_EQ(repeatedLines(said), "") << said;
    EXPECT_NE(said.find("assigned to local outbound Schedd a2"), std::string::npos) << said;
    EXPECT_NE(said.find("has been submitted to cluster \"B\""), std::string::npos) << said;
    EXPECT_TRUE(b.waitFor(
        "the job's run", [&] { return !slurp(count).empty(); }, 120))
        << said;
    EXPECT_TRUE(b.waitFor(
        "B done with the job", [&] { return TwoClusters::spoolFiles(b.machine(0)) == 0; }, 120));
    EXPECT_EQ(linesOf(slurp(count)).size(), 1u) << said;
    EXPECT_TRUE(t.mc.stopAll());
}

INSTANTIATE_TEST_SUITE_P(Rows, MultiClusterStoppedGateway,
                         ::testing::Values(StoppedCase{"Submit", false}, StoppedCase{"Move", true}),
                         [](const ::testing::TestParamInfo<StoppedCase> &i) {
                             return std::string(i.param.name);
                         });

// Refusals: the submitter reads why, zvsubmit ends with 1, and neither cluster keeps the job.
struct Refusal {
    const char *name;
    std::function<void(TwoClusters &)> shape;   // before the clusters start
    std::function<void(TwoClusters &)> before;  // once they are up
    const char *cluster;                        // the -X argument
    const char *text;                           // in the command's output
    int status = 1;                             // zvsubmit's exit code
};

class MultiClusterRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(MultiClusterRefusals, TheSubmitterIsToldAndNothingIsKept) {
    const Refusal &r = GetParam();
    TwoClusters t(r.shape);
    if (!t.ready && t.uA.name.empty()) GTEST_SKIP() << "cluster tests need root, munged and openssl";
    ASSERT_TRUE(t.ready) << t.why;
    Cluster &a = t.mc[0], &b = t.mc[1];
    if (r.before) r.before(t);
    a.writeFile(t.uA, "no.cmd",
                "#!/bin/sh\n# @ output = /dev/null\n# @ error = /dev/null\n# @ queue\ntrue\n");
    int code = -1;
    std::string said = a.commandAs(t.uA, 0, {"zvsubmit", "-X", r.cluster, "no.cmd"}, &code);
    EXPECT_EQ(code, r.status) << said;
    EXPECT_NE(said.find(r.text), std::string::npos) << said;
    EXPECT_NE(said.find("2512-051"), std::string::npos) << said;
    EXPECT_TRUE(a.waitFor("neither cluster keeps the job", [&] {
        return TwoClusters::spoolFiles(a.machine(0)) == 0 && TwoClusters::spoolFiles(a.machine(1)) == 0 &&
               TwoClusters::spoolFiles(b.machine(0)) == 0;
    }));
    EXPECT_EQ(b.log(0, "SchedLog").find("queued to CM"), std::string::npos) << "B announced nothing";
    EXPECT_TRUE(t.mc.stopAll());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MultiClusterRefusals,
    ::testing::Values(
        Refusal{"Drained", nullptr,
                [](TwoClusters &t) {
                    Cluster &b = t.mc[1];
                    int code = -1;
                    b.command(0, {"zvctl", "-h", "b1", "drain", "schedd"}, &code);
                    b.logHas(0, "SchedLog", "Got DRAIN command.");
                },
                "B", "the remote Schedd is drained"},
        Refusal{"NotInboundForA", [](TwoClusters &t) { t.mc.spec(1).localStanza = "\tinbound_hosts = b2\n"; },
                nullptr, "B", "2512-258"},
        Refusal{"MapperRefuses", nullptr,
                [](TwoClusters &t) { std::ofstream(t.mc[1].dir() + "/mapper.exit") << "3\n"; }, "B",
                "Did not receive mapped user name"},
        Refusal{"MappedToRoot", nullptr,
                [](TwoClusters &t) { std::ofstream(t.mc[1].dir() + "/mapper.answer") << "root\n"; }, "B",
                "is not a valid user on cluster B"},
        Refusal{"ExcludedUser",
                [](TwoClusters &t) { t.mc.spec(0).stanza = "\texclude_users = " + t.uB.name + "\n"; },
                nullptr, "B", "may not run jobs of cluster A here"},
        Refusal{"ExcludedClass",
                [](TwoClusters &t) { t.mc.spec(0).stanza = "\texclude_classes = No_Class\n"; }, nullptr, "B",
                "does not take jobs of cluster A"},
        // Refused by the library before any daemon: the command's status for a job not submitted.
        Refusal{"UnknownCluster", nullptr, nullptr, "C", "is not one this cluster is associated with", 255}),
    [](const ::testing::TestParamInfo<Refusal> &i) { return std::string(i.param.name); });

// A daemon killed at a point of the hand-over: the job runs once (in B, or in A where a2 takes it
// itself), and A keeps nothing once it is settled.
struct CrashCase {
    const char *name;
    size_t cluster, machine;  // the daemon killed
    const char *point;
    // A's configuration lists a2 first among B's inbound daemons: a2 takes the job in itself.
    bool localTake = false;
    // How long the command waits for its final answer.
    int answerSeconds = 60;
    // What the command's output holds (nullptr: not looked at).
    const char *told = nullptr;
};

// A lists its gateway a2 as B's first inbound daemon, and a2 runs jobs.
static void listOwnGatewayForB(TwoClusters &x) {
    x.mc.spec(1).othersStanza =
        "\tinbound_hosts = " + x.mc[0].machine(1).name + " " + x.mc[1].machine(0).name + "\n";
    x.mc[0].machine(1).startd = true;
}

class MultiClusterCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(MultiClusterCrash, TheJobRunsOnceAndASettles) {
#ifndef ZV_CRASH_POINTS
    GTEST_SKIP() << "the daemons have no crash points in this build (ZV_CRASH_POINTS)";
#endif
    const CrashCase &cc = GetParam();
    TwoClusters t([&](TwoClusters &x) {
        x.mc[cc.cluster].set(std::string("SCHEDD_CRASH_POINT = ") + cc.point);
        x.mc[cc.cluster].allowSignal(SIGKILL);
        x.mc[0].set("MULTICLUSTER_ANSWER_TIMEOUT = " + std::to_string(cc.answerSeconds));
        if (cc.localTake) listOwnGatewayForB(x);
    });
    if (!t.ready && t.uA.name.empty()) GTEST_SKIP() << "cluster tests need root, munged and openssl";
    ASSERT_TRUE(t.ready) << t.why;
    Cluster &a = t.mc[0], &b = t.mc[1], &k = t.mc[cc.cluster];
    std::string count = t.shared + "/count";
    a.writeFile(t.uA, "once.cmd",
                "#!/bin/sh\n# @ output = /dev/null\n# @ error = /dev/null\n# @ initialdir = " + t.shared +
                    "\n# @ queue\necho run >> " + count + "\n");
    int code = -1;
    std::string said = t.submitToB("once.cmd", &code);
    EXPECT_TRUE(k.logHas(cc.machine, "SchedLog", std::string("CRASH_POINT: ") + cc.point)) << said;
    ASSERT_TRUE(b.waitFor(
        "the job's run", [&] { return !slurp(count).empty(); }, 120))
        << said;
    EXPECT_TRUE(a.waitFor(
        "A settled",
        [&] {
            return TwoClusters::spoolFiles(a.machine(0)) == 0 && TwoClusters::spoolFiles(a.machine(1)) == 0;
        },
        120))
        << said;
    EXPECT_TRUE(b.waitFor(
        "B done with the job", [&] { return TwoClusters::spoolFiles(b.machine(0)) == 0; }, 120));
    EXPECT_EQ(linesOf(slurp(count)).size(), 1u) << "the job ran once\n" << said;
    // It runs: the command never says otherwise.
    EXPECT_EQ(said.find("not submitted"), std::string::npos) << said;
    if (cc.told) {
        EXPECT_NE(said.find(cc.told), std::string::npos) << said;
    }
    EXPECT_TRUE(t.mc.stopAll());
}

INSTANTIATE_TEST_SUITE_P(
    Points, MultiClusterCrash,
    ::testing::Values(CrashCase{"OutboundBeforeSending", 0, 1, "remote_job_before_send"},
                      CrashCase{"InboundBeforeItsStore", 1, 0, "remote_job_before_store"},
                      CrashCase{"OutboundBeforeSettling", 0, 1, "remote_job_before_settle"},
                      // Still outbound when killed: the restart takes it again, and answers.
                      CrashCase{"LocalTakeBeforeItsStore", 0, 1, "local_take_before_store", true, 60,
                                "has been submitted to cluster \"A\""},
                      // A job of A when killed: the restart runs it; its command may hear nothing.
                      CrashCase{"LocalTakeAfterItsStore", 0, 1, "local_take_stored", true, 10}),
    [](const ::testing::TestParamInfo<CrashCase> &i) { return std::string(i.param.name); });

TEST(MultiClusterJobs, AnInboundDaemonThatDoesNotAnswerIsPassedOverAfterSixAttempts) {
    // B lists b1 and b2 as inbound; b1 runs no job queue daemon.
    TwoClusters t([](TwoClusters &x) {
        x.mc.spec(1).inbound = {0, 1};
        x.mc[1].machine(0).schedd = false;
        x.mc[1].machine(1).schedd = true;
    });
    if (!t.ready && t.uA.name.empty()) GTEST_SKIP() << "cluster tests need root, munged and openssl";
    ASSERT_TRUE(t.ready) << t.why;
    Cluster &a = t.mc[0], &b = t.mc[1];
    std::string out = t.shared + "/out";
    a.writeFile(t.uA, "over.cmd",
                "#!/bin/sh\n# @ output = " + out + "\n# @ error = /dev/null\n# @ initialdir = " + t.shared +
                    "\n# @ queue\nid -un\n");
    int code = -1;
    std::string said = t.submitToB("over.cmd", &code);
    EXPECT_EQ(code, 0) << said;
    EXPECT_NE(said.find("assigned to remote inbound Schedd b2"), std::string::npos) << said;
    EXPECT_TRUE(a.logHas(1, "SchedLog", "6 attempts at b1 failed; trying the next daemon"));
    EXPECT_TRUE(
        b.waitFor("the job's output", [&] { return slurp(out).find(t.uB.name) != std::string::npos; }));
    EXPECT_TRUE(t.mc.stopAll());
}

// A's configuration lists its own gateway a2 among B's inbound daemons: a2, an outbound daemon of
// A for B, is then the inbound daemon the job goes to (first, or once b1 has failed six times),
// and takes it in itself. The job runs once, in A, and its command says it was submitted.
struct LocalTake {
    const char *name;
    bool afterFailOver;  // b1 runs no job queue daemon and is listed before a2
};

class MultiClusterLocalTake : public ::testing::TestWithParam<LocalTake> {};

TEST_P(MultiClusterLocalTake, AnOutboundDaemonListedAsTheTargetsInboundDaemonTakesTheJobItself) {
    const LocalTake &lt = GetParam();
    TwoClusters t([&](TwoClusters &x) {
        listOwnGatewayForB(x);
        if (!lt.afterFailOver) return;
        x.mc.spec(1).othersStanza =
            "\tinbound_hosts = " + x.mc[1].machine(0).name + " " + x.mc[0].machine(1).name + "\n";
        x.mc[1].machine(0).schedd = false;
    });
    if (!t.ready && t.uA.name.empty()) GTEST_SKIP() << "cluster tests need root, munged and openssl";
    ASSERT_TRUE(t.ready) << t.why;
    Cluster &a = t.mc[0], &b = t.mc[1];
    ASSERT_TRUE(a.waitFor("A's execute node known", [&] { return a.machinesKnown(); }));
    std::string shared = sharedDir(a), runs = shared + "/runs", input = shared + "/in";
    std::string from = a.writeFile(t.uA, "local.in", "staged here\n");
    a.writeFile(t.uA, "local.cmd",
                "#!/bin/sh\n# @ output = " + shared + "/out\n# @ error = /dev/null\n# @ initialdir = " +
                    shared + "\n# @ cluster_input_file = " + from + ", " + input +
                    "\n# @ queue\n(id -un; cat " + input + ") >> " + runs + "\n");
    int code = -1;
    std::string said = t.submitToB("local.cmd", &code);
    EXPECT_EQ(code, 0) << said;
    expectToldInOrder(said, "a2", "A");
    EXPECT_EQ(said.find("not submitted"), std::string::npos) << said;
    EXPECT_EQ(said.find("failed to connect"), std::string::npos) << said;
    ASSERT_TRUE(a.waitFor("the job's run", [&] {
        return slurp(runs).find("staged here") != std::string::npos;
    })) << said;
    EXPECT_TRUE(a.logHas(1, "SchedLog", "it is taken here"));
    if (lt.afterFailOver) {
        EXPECT_TRUE(a.logHas(1, "SchedLog", "6 attempts at b1 failed; trying the next daemon"));
    }
    // Ended and gone from A's queues, having run once, as its owner, with its input copied.
    EXPECT_TRUE(a.waitFor("A keeps nothing of the job", [&] {
        return TwoClusters::spoolFiles(a.machine(0)) == 0 && TwoClusters::spoolFiles(a.machine(1)) == 0;
    }));
    EXPECT_EQ(slurp(runs), t.uA.name + "\nstaged here\n");
    EXPECT_EQ(b.log(0, "SchedLog").find("REMOTE_JOB: Receiving job"), std::string::npos)
        << "nothing went to B";
    EXPECT_TRUE(t.mc.stopAll());
}

INSTANTIATE_TEST_SUITE_P(Rows, MultiClusterLocalTake,
                         ::testing::Values(LocalTake{"First", false}, LocalTake{"AfterFailOver", true}),
                         [](const ::testing::TestParamInfo<LocalTake> &i) {
                             return std::string(i.param.name);
                         });

TEST(MultiClusterJobs, WithoutTheFinalAnswerInTimeTheOutcomeIsUnknown) {
    // B's mapper takes longer than the submitter waits.
    TwoClusters t([](TwoClusters &x) { x.mc[0].set("MULTICLUSTER_ANSWER_TIMEOUT = 2"); });
    if (!t.ready && t.uA.name.empty()) GTEST_SKIP() << "cluster tests need root, munged and openssl";
    ASSERT_TRUE(t.ready) << t.why;
    Cluster &a = t.mc[0], &b = t.mc[1];
    std::string mapper = b.dir() + "/mapper";
    std::ofstream(mapper) << "#!/bin/sh\nsleep 6\necho " << t.uB.name << "\nexit 0\n";
    std::string out = t.shared + "/late";
    a.writeFile(t.uA, "late.cmd",
                "#!/bin/sh\n# @ output = " + out + "\n# @ error = /dev/null\n# @ initialdir = " + t.shared +
                    "\n# @ queue\nid -un\n");
    int code = -1;
    std::string said = t.submitToB("late.cmd", &code);
    EXPECT_EQ(code, 254) << said;
    EXPECT_NE(said.find("is unknown"), std::string::npos) << said;
    // The job was not lost for that.
    EXPECT_TRUE(
        b.waitFor("the job's output", [&] { return slurp(out).find(t.uB.name) != std::string::npos; }));
    EXPECT_TRUE(t.mc.stopAll());
}

TEST(MultiClusterJobs, WorkBetweenClustersIsRefusedOnThePlainPortAndAForwardedMailFromAUser) {
    TwoClusters t;
    if (!t.ready && t.uA.name.empty()) GTEST_SKIP() << "cluster tests need root, munged and openssl";
    ASSERT_TRUE(t.ready) << t.why;
    Cluster &b = t.mc[1];
    std::string port = std::to_string(b.port("SCHEDD_STREAM_PORT"));
    for (const char *n : {"137", "139", "142"}) {
        std::string said = b.command(0, {"zv_cluster_client", "send", "b1", port, n, "2"});
        EXPECT_TRUE(b.logHas(0, "SchedLog",
                             std::string("Transaction ") + n +
                                 " from root on b1 refused: taken from another "
                                 "cluster on the secure port only"))
            << said;
    }
    std::string said = b.commandAs(t.uB, 0, {"zv_cluster_client", "send", "b1", port, "149", "2"});
    EXPECT_TRUE(b.logHas(0, "SchedLog", "Transaction 149 refused: sender")) << said;
    EXPECT_EQ(b.log(0, "SchedLog").find("RemoteMail:"), std::string::npos) << "nothing was forwarded";
    EXPECT_TRUE(t.mc.stopAll());
}

// A job whose cluster the metric exit of A chooses ("any"): a1 runs the exit, which answers what
// the case writes; the answer's road is the -X one, its errors reach the submitter.
struct MetricCase {
    const char *name;
    const char *script;   // the exit's body; absent: no CLUSTER_METRIC
    const char *text;     // in the command's output
    int status;           // zvsubmit's exit code
    bool dash_x = false;  // "any" as -X rather than the file's cluster_list
};

class MultiClusterMetric : public ::testing::TestWithParam<MetricCase> {};

TEST_P(MultiClusterMetric, TheExitChoosesTheClusterOrTheSubmitterHearsWhy) {
    const MetricCase &mc = GetParam();
    TwoClusters t([&](TwoClusters &x) {
        if (!mc.script) return;
        Cluster &a = x.mc[0];
        std::string metric = a.dir() + "/metric";
        std::ofstream(metric) << "#!/bin/sh\necho \"$@\" > " << a.dir() << "/metric.args\n" << mc.script;
        chmod(metric.c_str(), 0755);
        a.set("CLUSTER_METRIC = " + metric);
    });
    if (!t.ready && t.uA.name.empty()) GTEST_SKIP() << "cluster tests need root, munged and openssl";
    ASSERT_TRUE(t.ready) << t.why;
    Cluster &a = t.mc[0], &b = t.mc[1];
    std::string out = t.shared + "/chosen";
    a.writeFile(t.uA, "any.cmd",
                "#!/bin/sh\n# @ output = " + out + "\n# @ error = /dev/null\n# @ initialdir = " + t.shared +
                    (mc.dash_x ? "" : "\n# @ cluster_list = any") + "\n# @ queue\nid -un\n");
    int code = -1;
    std::vector<std::string> words = {"zvsubmit", "any.cmd"};
    if (mc.dash_x) words = {"zvsubmit", "-X", "any", "any.cmd"};
    std::string said = a.commandAs(t.uA, 0, words, &code);
    EXPECT_EQ(code, mc.status) << said;
    EXPECT_NE(said.find(mc.text), std::string::npos) << said;
    if (mc.status == 0) {
        EXPECT_EQ(linesOf(slurp(a.dir() + "/metric.args")).at(0).substr(0, 2), "a1") << "the job's id first";
        EXPECT_NE(slurp(a.dir() + "/metric.args").find(" 0"), std::string::npos) << "no candidates";
        EXPECT_NE(said.find("assigned to local outbound Schedd a2"), std::string::npos) << said;
        EXPECT_TRUE(
            b.waitFor("the job's output", [&] { return slurp(out).find(t.uB.name) != std::string::npos; }));
    }
    EXPECT_TRUE(a.waitFor("A keeps nothing of the job", [&] {
        return TwoClusters::spoolFiles(a.machine(0)) == 0 && TwoClusters::spoolFiles(a.machine(1)) == 0;
    }));
    EXPECT_TRUE(t.mc.stopAll());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MultiClusterMetric,
    ::testing::Values(MetricCase{"ChoosesB", "echo B\nexit 0\n", "has been submitted to cluster \"B\"", 0},
                      MetricCase{"ChoosesBForDashXAny", "echo B\nexit 0\n",
                                 "has been submitted to cluster \"B\"", 0, true},
                      MetricCase{"Fails", "echo B\nexit 1\n",
                                 "requested cluster metric decision but error occured invoking", 1},
                      MetricCase{"ChoosesAClusterWithoutOutboundDaemon", "echo Z\nexit 0\n",
                                 "2512-256 An outbound schedd for cluster \"Z\" is not configured", 1},
                      MetricCase{"NotConfigured", nullptr, "is not configured for CLUSTER_METRIC", 1}),
    [](const ::testing::TestParamInfo<MetricCase> &i) { return std::string(i.param.name); });

// A job that stays in its own cluster: its cluster input files are copied by its owner before it
// is taken; a source it cannot copy refuses the job and nothing is kept. Its output files are
// copied by its owner at its end.
TEST(MultiClusterJobs, AJobOfTheClusterItselfHasItsClusterFilesCopiedAsItsOwner) {
    TwoClusters t;
    if (!t.ready && t.uA.name.empty()) GTEST_SKIP() << "cluster tests need root, munged and openssl";
    ASSERT_TRUE(t.ready) << t.why;
    Cluster &b = t.mc[1];
    std::string input = b.writeFile(t.uB, "here.txt", "at home\n");
    chmod(input.c_str(), 0600);
    std::string staged = t.shared + "/copied", out = t.shared + "/home.out";
    auto jcf = [&](const std::string &from) {
        return "#!/bin/sh\n# @ output = " + out + "\n# @ error = /dev/null\n# @ initialdir = " + t.shared +
               "\n# @ cluster_input_file = " + from + ", " + staged + "\n# @ queue\ncat " + staged + "\n";
    };
    b.writeFile(t.uB, "home.cmd", jcf(input));
    int code = -1;
    std::string said = b.commandAs(t.uB, 0, {"zvsubmit", "home.cmd"}, &code);
    EXPECT_EQ(code, 0) << said;
    EXPECT_TRUE(b.waitFor("the job's output", [&] {
        return slurp(out).find("at home") != std::string::npos;
    })) << said;
    struct stat st {};
    ASSERT_EQ(stat(staged.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, t.uB.uid) << "copied as the owner";
    b.writeFile(t.uB, "gone.cmd", jcf(b.dir() + "/no-such-file"));
    said = b.commandAs(t.uB, 0, {"zvsubmit", "gone.cmd"}, &code);
    EXPECT_NE(code, 0) << said;
    EXPECT_TRUE(b.waitFor("nothing kept", [&] { return TwoClusters::spoolFiles(b.machine(0)) == 0; }));
    EXPECT_TRUE(b.logHas(0, "SchedLog", "no-such-file")) << "the reason is logged";
    // Its cluster output files are copied within the cluster at its end, as its owner, and the
    // owner is told.
    std::string made = t.shared + "/made", back = t.shared + "/back";
    auto outputJob = [&](const std::string &from, const std::string &to, const std::string &more) {
        return "#!/bin/sh\n# @ output = /dev/null\n# @ error = /dev/null\n# @ initialdir = " + t.shared +
               "\n# @ cluster_output_file = " + to + ", " + from + "\n" + more +
               "# @ queue\necho made here > " + made + "\n";
    };
    b.writeFile(t.uB, "outhome.cmd", outputJob(made, back, ""));
    said = b.commandAs(t.uB, 0, {"zvsubmit", "outhome.cmd"}, &code);
    EXPECT_EQ(code, 0) << said;
    EXPECT_TRUE(b.waitFor("the output copied", [&] { return slurp(back) == "made here\n"; })) << said;
    ASSERT_EQ(stat(back.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, t.uB.uid) << "copied as the owner";
    EXPECT_TRUE(b.waitFor("the copy's mail", [&] {
        return b.mailsWith("All output files specifed in cluster_output_file statements have been copied.") ==
               1;
    }));
    // A copy that fails is mailed also to an owner who asked for no mail; the job ends all the same.
    std::string never = t.shared + "/never-made";
    b.writeFile(t.uB, "outgone.cmd", outputJob(never, t.shared + "/back2", "# @ notification = never\n"));
    said = b.commandAs(t.uB, 0, {"zvsubmit", "outgone.cmd"}, &code);
    EXPECT_EQ(code, 0) << said;
    EXPECT_TRUE(b.waitFor("the failed copy's mail", [&] { return b.mailsWith("never-made") == 1; }));
    EXPECT_TRUE(b.logHas(0, "SchedLog", "never-made")) << "the reason is logged";
    EXPECT_TRUE(b.waitFor("both jobs gone", [&] { return TwoClusters::spoolFiles(b.machine(0)) == 0; }));
    EXPECT_NE(access((t.shared + "/back2").c_str(), F_OK), 0);
    EXPECT_EQ(b.mailsWith("All output files specifed in cluster_output_file statements have been copied."),
              1);
    EXPECT_EQ(TwoClusters::spoolFiles(b.machine(0)), 0);
    EXPECT_TRUE(t.mc.stopAll());
}

// Several clusters after -X: the metric exit of A gets them all and its choice is the job's road.
TEST(MultiClusterJobs, SeveralClustersAfterXAreTheMetricExitsCandidates) {
    TwoClusters t([](TwoClusters &x) {
        Cluster &a = x.mc[0];
        // A third cluster A knows of but never reaches: the exit does not choose it.
        a.addStanza(
            "C: type = cluster\n\tinbound_hosts = b2\n\toutbound_hosts = a2\n\tsecure_sockets = "
            "true\n\tsecure_schedd_port = " +
            std::to_string(x.mc.securePort(1)) + "\n");
        std::string metric = a.dir() + "/metric";
        std::ofstream(metric) << "#!/bin/sh\necho \"$@\" > " << a.dir() << "/metric.args\necho B\nexit 0\n";
        chmod(metric.c_str(), 0755);
        a.set("CLUSTER_METRIC = " + metric);
    });
    if (!t.ready && t.uA.name.empty()) GTEST_SKIP() << "cluster tests need root, munged and openssl";
    ASSERT_TRUE(t.ready) << t.why;
    Cluster &a = t.mc[0], &b = t.mc[1];
    std::string out = t.shared + "/several";
    a.writeFile(t.uA, "two.cmd",
                "#!/bin/sh\n# @ output = " + out + "\n# @ error = /dev/null\n# @ initialdir = " + t.shared +
                    "\n# @ queue\nid -un\n");
    int code = -1;
    std::string said = a.commandAs(t.uA, 0, {"zvsubmit", "-X", "B", "C", "two.cmd"}, &code);
    EXPECT_EQ(code, 0) << said;
    EXPECT_NE(said.find("has been submitted to cluster \"B\""), std::string::npos) << said;
    EXPECT_NE(slurp(a.dir() + "/metric.args").find(" 2 B C"), std::string::npos)
        << slurp(a.dir() + "/metric.args");
    EXPECT_TRUE(
        b.waitFor("the job's output", [&] { return slurp(out).find(t.uB.name) != std::string::npos; }));
    EXPECT_TRUE(a.waitFor("A keeps nothing of the job", [&] {
        return TwoClusters::spoolFiles(a.machine(0)) == 0 && TwoClusters::spoolFiles(a.machine(1)) == 0;
    }));
    EXPECT_TRUE(t.mc.stopAll());
}

// The user's job command file comes along with a job for another cluster and is kept in the spool
// of the daemon that takes the job in; one that cannot be taken in on the way refuses the job, and
// what was spooled for it is removed.
TEST(MultiClusterJobs, TheUsersJobCommandFileIsKeptInTheReceivingSpool) {
    TwoClusters t([](TwoClusters &x) {
        x.mc[0].machine(0).stanza += "\tSCHEDD_DEBUG = D_FULLDEBUG D_SCHEDD D_DEVODA\n";
    });
    if (!t.ready && t.uA.name.empty()) GTEST_SKIP() << "cluster tests need root, munged and openssl";
    ASSERT_TRUE(t.ready) << t.why;
    Cluster &a = t.mc[0], &b = t.mc[1];
    // The regular files of a job in a spool, by name.
    auto jobFiles = [](const Machine &m, const std::string &suffix) {
        std::vector<std::string> found;
        std::error_code ec;
        for (auto &e : fs::directory_iterator(m.spool(), ec)) {
            std::string f = e.path().filename().string();
            if (f.size() > 3 && f.rfind("job", 0) == 0 && isdigit(static_cast<unsigned char>(f[3])) &&
                e.is_regular_file() && f.size() >= suffix.size() &&
                f.compare(f.size() - suffix.size(), suffix.size(), suffix) == 0)
                found.push_back(e.path().string());
        }
        return found;
    };
    const std::string text =
        "#!/bin/sh\n# @ job_name = kept\n# @ output = /dev/null\n# @ error = /dev/null\n# @ hold = user\n"
        "# @ queue\ntrue\n";
    a.writeFile(t.uA, "kept.cmd", text);
    int code = -1;
    std::string said = t.submitToB("kept.cmd", &code);
    ASSERT_EQ(code, 0) << said;
    EXPECT_TRUE(b.waitFor("the file in B's spool", [&] {
        std::vector<std::string> f = jobFiles(b.machine(0), ".jcf");
        return f.size() == 1 && slurp(f[0]) == text;
    })) << said;
    EXPECT_TRUE(a.logHas(0, "SchedLog", "(DEVODA)JOB_ARRIVED: Receiving users JCF."));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(said, m, std::regex("Job a1\\.([0-9]+) has been submitted"))) << said;
    int next = std::stoi(m[1].str()) + 1;
    // The next numbers' names taken on a1 (directories): the file cannot be written there.
    std::vector<std::string> taken;
    for (int k = next; k < next + 3; k++) {
        char name[32];
        snprintf(name, sizeof name, "/job%06d.jcf", k);
        taken.push_back(a.machine(0).spool() + name);
        fs::create_directory(taken.back());
    }
    a.writeFile(t.uA, "lost.cmd", text);
    said = t.submitToB("lost.cmd", &code);
    EXPECT_NE(code, 0) << said;
    EXPECT_TRUE(a.logHas(0, "SchedLog", "JOB_ARRIVED: Cannot receive users JCF from request.")) << said;
    EXPECT_TRUE(a.waitFor("a1's spool cleared", [&] { return jobFiles(a.machine(0), "").empty(); }))
        << ::testing::PrintToString(jobFiles(a.machine(0), ""));
    EXPECT_EQ(jobFiles(b.machine(0), ".jcf").size(), 1u) << "B has only the first job's";
    for (auto &d : taken) fs::remove(d);
    EXPECT_TRUE(t.mc.stopAll());
}

namespace {

// What a user may name in place of a file: a FIFO no one has open, a directory, a device, and a
// link to a FIFO. made(kind, path) makes it at path for u (a device is /dev/zero itself).
enum OddKind { ODD_FIFO, ODD_DIR, ODD_DEVICE, ODD_LINK };
const OddKind kOddKinds[] = {ODD_FIFO, ODD_DIR, ODD_DEVICE, ODD_LINK};
const char *oddName(OddKind k) {
    return k == ODD_FIFO ? "fifo" : k == ODD_DIR ? "dir" : k == ODD_DEVICE ? "device" : "link";
}
std::string made(OddKind k, const std::string &path, const ClusterUser &u) {
    if (k == ODD_DEVICE) return "/dev/zero";
    if (k == ODD_FIFO) mkfifo(path.c_str(), 0600);
    if (k == ODD_DIR) mkdir(path.c_str(), 0700);
    if (k == ODD_LINK) {
        mkfifo((path + ".fifo").c_str(), 0600);
        chown((path + ".fifo").c_str(), u.uid, u.gid);
        symlink((path + ".fifo").c_str(), path.c_str());
    }
    lchown(path.c_str(), u.uid, u.gid);
    return path;
}
// The kind as the refusal names it; followed: the path is taken through the owner's own links.
std::string oddReason(OddKind k, bool followed) {
    return k == ODD_FIFO     ? "it is a FIFO"
           : k == ODD_DIR    ? "it is a directory"
           : k == ODD_DEVICE ? "it is a character device"
           : followed        ? "it is a FIFO"
                             : "it is a symbolic link";
}

// TwoClusters with a second user of A (into second), mapped to B's user too.
std::function<void(TwoClusters &)> withSecondUser(ClusterUser &second) {
    return [&second](TwoClusters &x) {
        second = x.mc[0].user("mcd");
        setUserMapper(x.mc[1], "if [ \"$1\" = \"" + x.uA.name + "\" ] || [ \"$1\" = \"" + second.name +
                                   "\" ]; then echo " + x.uB.name + "; exit 0; fi\nexit 1\n");
    };
}

struct Submitted {
    std::string file;
    std::vector<std::string> told;  // what its output must hold
    std::string said;
    int code = -1;
    Submitted(std::string f = {}, std::vector<std::string> t = {}) : file(std::move(f)), told(std::move(t)) {}
};

// Every submission at once, the second user's ordinary one among them: each one's output and code.
void submitAll(TwoClusters &t, const ClusterUser &second, std::vector<Submitted> &bad, Submitted &good) {
    t.mc[0].writeFile(second, "good.cmd",
                      "#!/bin/sh\n# @ output = /dev/null\n# @ error = /dev/null\n# @ initialdir = " +
                          t.shared + "\n# @ queue\ntrue\n");
    good.file = "good.cmd";
    std::vector<std::thread> runs;
    for (Submitted &s : bad) runs.emplace_back([&t, &s] { s.said = t.submitToB(s.file, &s.code); });
    runs.emplace_back([&] {
        good.said = t.mc[0].commandAs(second, 0, {"zvsubmit", "-X", "B", "good.cmd"}, &good.code);
    });
    for (std::thread &r : runs) r.join();
}

}  // namespace

// The files the sending side reads as the owner (a cluster input file, by the gateway's user
// proxy; the executable, by the submission) when the owner names something else: each submission
// is refused at once, names the file's kind, is never sent again, and holds nobody else's.
TEST(MultiClusterUserFiles, TheSendingSideRefusesAnOddFileAtOnceAndPassesTheOthers) {
    ClusterUser second;
    TwoClusters t(withSecondUser(second));
    if (!t.ready && t.uA.name.empty()) GTEST_SKIP() << "cluster tests need root, munged and openssl";
    ASSERT_TRUE(t.ready) << t.why;
    Cluster &a = t.mc[0];
    std::vector<Submitted> bad;
    std::vector<std::string> inputs;
    for (OddKind k : kOddKinds) {
        std::string n = oddName(k);
        std::string in = made(k, a.home(t.uA) + "/in." + n, t.uA);
        a.writeFile(t.uA, "in_" + n + ".cmd",
                    "#!/bin/sh\n# @ output = /dev/null\n# @ error = /dev/null\n# @ initialdir = " + t.shared +
                        "\n# @ cluster_input_file = " + in + ", " + t.shared + "/staged." + n +
                        "\n# @ queue\ntrue\n");
        bad.push_back(
            {"in_" + n + ".cmd", {"unable to open input file " + in + ", errno", oddReason(k, false)}});
        inputs.push_back(in);
        std::string exe = made(k, a.home(t.uA) + "/exe." + n, t.uA);
        a.writeFile(
            t.uA, "exe_" + n + ".cmd",
            "# @ executable = " + exe + "\n# @ output = /dev/null\n# @ error = /dev/null\n# @ queue\n");
        bad.push_back(
            {"exe_" + n + ".cmd",
             {"the executable " + exe + " is " + oddReason(k, true).substr(6) + ", not a regular file"}});
    }
    Submitted good;
    submitAll(t, second, bad, good);
    for (const Submitted &s : bad) {
        EXPECT_NE(s.code, 0) << s.file << "\n" << s.said;
        for (const std::string &w : s.told)
            EXPECT_NE(s.said.find(w), std::string::npos) << s.file << ": " << w << "\n" << s.said;
        EXPECT_EQ(s.said.find("outcome"), std::string::npos) << s.file << "\n" << s.said;
    }
    EXPECT_EQ(good.code, 0) << good.said;
    EXPECT_NE(good.said.find("has been submitted to cluster \"B\""), std::string::npos) << good.said;
    // Refused for good: no input job is sent again, and none stays at home.
    std::string gateway = a.log(1, "SchedLog");
    EXPECT_EQ(gateway.find("the cluster input files could not be sent"), std::string::npos) << gateway;
    EXPECT_EQ(gateway.find("to be sent again"), std::string::npos) << gateway;
    for (const std::string &in : inputs)
        EXPECT_NE(gateway.find("a cluster input file is refused: " + std::string("The zvuserproxy")),
                  std::string::npos)
            << in;
    for (const std::string &in : inputs)
        EXPECT_NE(gateway.find("unable to open input file " + in + ", errno"), std::string::npos) << in;
    EXPECT_TRUE(a.waitFor("A keeps none of the refused jobs", [&] {
        return TwoClusters::spoolFiles(a.machine(0)) == 0 && TwoClusters::spoolFiles(a.machine(1)) == 0;
    }));
    EXPECT_TRUE(t.mc.stopAll());
}

// The files the executing side opens for a job (its step's input, output and error, taken by the
// owner's tasks; its cluster output file, read by the user proxy for the copy home) when the job
// names something else: the step is refused at once with the file and its kind, the copy home is
// given up at once and told to the owner, and another user's submission meanwhile is submitted.
TEST(MultiClusterUserFiles, TheExecutingSideRefusesAnOddFileAtOnceAndPassesTheOthers) {
    ClusterUser second;
    TwoClusters t(withSecondUser(second));
    if (!t.ready && t.uA.name.empty()) GTEST_SKIP() << "cluster tests need root, munged and openssl";
    ASSERT_TRUE(t.ready) << t.why;
    Cluster &a = t.mc[0], &b = t.mc[1];
    std::vector<Submitted> jobs;
    std::vector<std::string> logged;               // in B's logs, one line each
    std::vector<std::vector<std::string>> mailed;  // in one mail at home each
    const char *roles[] = {"input", "output", "error"};
    for (OddKind k : kOddKinds) {
        std::string n = oddName(k);
        for (const char *role : roles) {
            std::string odd = made(k, t.shared + "/" + role + "." + n, t.uB);
            std::string std_files;
            for (const char *r : roles)
                std_files += std::string("# @ ") + r + " = " + (r == role ? odd : "/dev/null") + "\n";
            std::string file = std::string("std_") + role + "_" + n + ".cmd";
            a.writeFile(t.uA, file,
                        "#!/bin/sh\n" + std_files + "# @ initialdir = " + t.shared + "\n# @ queue\ntrue\n");
            jobs.push_back({file, {"has been submitted to cluster \"B\""}});
            std::string which = std::string(role) == "input"    ? "stdin"
                                : std::string(role) == "output" ? "stdout"
                                                                : "stderr";
            logged.push_back("Cannot open " + which + " file. " + odd + ": " + oddReason(k, true));
        }
        // The job makes its cluster output file something else before it ends.
        std::string remote = k == ODD_DEVICE ? std::string("/dev/zero") : t.shared + "/out." + n;
        std::string make = k == ODD_FIFO  ? "mkfifo " + remote
                           : k == ODD_DIR ? "mkdir " + remote
                           : k == ODD_LINK
                               ? "mkfifo " + remote + ".fifo && ln -s " + remote + ".fifo " + remote
                               : "true";
        std::string file = "out_" + n + ".cmd";
        a.writeFile(t.uA, file,
                    "#!/bin/sh\n# @ output = /dev/null\n# @ error = /dev/null\n# @ initialdir = " + t.shared +
                        "\n# @ cluster_output_file = " + a.home(t.uA) + "/home." + n + ", " + remote +
                        "\n# @ queue\n" + make + "\n");
        jobs.push_back({file, {"has been submitted to cluster \"B\""}});
        mailed.push_back({"have NOT been copied", "input file " + remote + ", errno", oddReason(k, false)});
    }
    Submitted good;
    submitAll(t, second, jobs, good);
    for (const Submitted &s : jobs) EXPECT_EQ(s.code, 0) << s.file << "\n" << s.said;
    EXPECT_EQ(good.code, 0) << good.said;
    EXPECT_NE(good.said.find("has been submitted to cluster \"B\""), std::string::npos) << good.said;
    auto bLogs = [&] { return b.log(1, "StarterLog") + b.log(1, "StartLog") + b.log(0, "SchedLog"); };
    for (const std::string &w : logged)
        EXPECT_TRUE(b.waitFor(
            w, [&] { return bLogs().find(w) != std::string::npos; }, 120))
            << w;
    // Each copy home given up, told to the owner in a mail that names the file and its kind.
    for (const std::vector<std::string> &words : mailed) {
        EXPECT_TRUE(a.waitFor(
            words[1],
            [&] {
                for (const std::string &m : a.mails()) {
                    bool all = true;
                    for (const std::string &w : words) all = all && m.find(w) != std::string::npos;
                    if (all) return true;
                }
                return false;
            },
            180))
            << words[1] << " " << words[2];
    }
    // Nothing was written at home in place of what was refused.
    for (OddKind k : kOddKinds)
        EXPECT_NE(access((a.home(t.uA) + "/home." + oddName(k)).c_str(), F_OK), 0) << oddName(k);
    EXPECT_TRUE(t.mc.stopAll());
}

// A job that stays in its own cluster has its cluster input files copied by its owner before it
// is taken: a source of another kind refuses the submission at once (never "its last answer was
// lost"), the owner is mailed the file and its kind, nothing is kept, and another user's
// submission made meanwhile is queued.
TEST(MultiClusterUserFiles, AHomeJobsOddClusterInputFileIsRefusedAtOnceAndHoldsNobody) {
    ClusterUser second;
    TwoClusters t(withSecondUser(second));
    if (!t.ready && t.uA.name.empty()) GTEST_SKIP() << "cluster tests need root, munged and openssl";
    ASSERT_TRUE(t.ready) << t.why;
    Cluster &a = t.mc[0];
    std::vector<Submitted> bad;
    std::vector<std::vector<std::string>> mailed;
    std::vector<std::string> inputs;
    for (OddKind k : kOddKinds) {
        std::string n = oddName(k);
        std::string in = made(k, a.home(t.uA) + "/home_in." + n, t.uA);
        a.writeFile(t.uA, "home_" + n + ".cmd",
                    "#!/bin/sh\n# @ output = /dev/null\n# @ error = /dev/null\n# @ initialdir = " + t.shared +
                        "\n# @ cluster_input_file = " + in + ", " + t.shared + "/home_staged." + n +
                        "\n# @ queue\ntrue\n");
        bad.push_back({"home_" + n + ".cmd", {"could not copy its cluster input files"}});
        mailed.push_back({"was not queued", "input file " + in + ", errno", oddReason(k, false)});
        inputs.push_back(in);
    }
    a.writeFile(second, "good.cmd",
                "#!/bin/sh\n# @ output = /dev/null\n# @ error = /dev/null\n# @ initialdir = " + t.shared +
                    "\n# @ queue\ntrue\n");
    Submitted good("good.cmd");
    std::vector<std::thread> runs;
    for (Submitted &s : bad)
        runs.emplace_back([&a, &t, &s] { s.said = a.commandAs(t.uA, 0, {"zvsubmit", s.file}, &s.code); });
    runs.emplace_back([&] {
        good.said = a.commandAs(second, 0, {"zvsubmit", "-X", "B", "good.cmd"}, &good.code);
    });
    for (std::thread &r : runs) r.join();
    for (const Submitted &s : bad) {
        EXPECT_NE(s.code, 0) << s.file << "\n" << s.said;
        EXPECT_EQ(s.said.find("last answer was lost"), std::string::npos) << s.file << "\n" << s.said;
        for (const std::string &w : s.told)
            EXPECT_NE(s.said.find(w), std::string::npos) << s.file << ": " << w << "\n" << s.said;
    }
    EXPECT_EQ(good.code, 0) << good.said;
    EXPECT_NE(good.said.find("has been submitted to cluster \"B\""), std::string::npos) << good.said;
    for (const std::vector<std::string> &words : mailed)
        EXPECT_TRUE(a.waitFor(words[1],
                              [&] {
                                  for (const std::string &m : a.mails()) {
                                      bool all = true;
                                      for (const std::string &w : words)
                                          all = all && m.find(w) != std::string::npos;
                                      if (all) return true;
                                  }
                                  return false;
                              }))
            << words[1] << " " << words[2];
    for (OddKind k : kOddKinds)
        EXPECT_NE(access((t.shared + "/home_staged." + oddName(k)).c_str(), F_OK), 0) << oddName(k);
    for (const std::string &in : inputs)
        EXPECT_TRUE(a.logHas(0, "SchedLog", "input file " + in + ", errno")) << in;
    EXPECT_TRUE(a.waitFor("nothing kept", [&] { return TwoClusters::spoolFiles(a.machine(0)) == 0; }));
    EXPECT_TRUE(t.mc.stopAll());
}
