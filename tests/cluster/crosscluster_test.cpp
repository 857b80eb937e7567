// Commands and queries across clusters: a user of A queries B and acts on his jobs there as the
// user B maps him to; B's inbound daemon takes such requests only over TLS from the clusters it
// serves, and an unmapped user is told why with nothing changed.
#include <arpa/inet.h>
#include <dirent.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "MultiCluster.h"
#include "fwork/MachineQueue.h"
#include "fwork/TransStream.h"
#include "model/answer/ReturnData.h"
#include "model/request/RemoteCmdParms.h"
#include "model/request/ZvHoldParms.h"
#include "security/SslSecurity.h"
#include "stream/NetRecordStream.h"
#include "stream/SslFileDesc.h"

using namespace zvcluster;

namespace {

// One record of transaction number over TLS from source to addr:port under keys: the peer's ack,
// or -1 when the handshake or the peer refused.
int tlsSend(const std::string &source, const std::string &addr, int port, SslSecurity &keys, unsigned number,
            Element *record) {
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
    if (!s.route(record) || !s.endofrecord(true)) return -1;
    s.decode();
    int ack = -1;
    if (!s.route(ack)) return -1;
    s.skiprecord();
    return ack == TransStream::REFUSAL ? -1 : ack;
}

// The IPv4 addresses and ports process pid listens on over TCP (read in its own network namespace).
std::vector<std::pair<std::string, int>> listeningOn(pid_t pid) {
    std::set<std::string> inodes;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            char link[128];
            ssize_t n = readlink((dir + "/" + e->d_name).c_str(), link, sizeof link - 1);
            if (n <= 0) continue;
            link[n] = 0;
            if (strncmp(link, "socket:[", 8) == 0) inodes.insert(std::string(link + 8, strlen(link) - 9));
        }
        closedir(d);
    }
    std::vector<std::pair<std::string, int>> out;
    std::ifstream tcp("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string line;
    std::getline(tcp, line);
    while (std::getline(tcp, line)) {
        std::stringstream f(line);
        std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
        f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
        if (state != "0A" || !inodes.count(inode)) continue;
        struct in_addr a;
        a.s_addr = static_cast<in_addr_t>(std::stoul(local.substr(0, 8), nullptr, 16));
        out.push_back({inet_ntoa(a), std::stoi(local.substr(9), nullptr, 16)});
    }
    return out;
}

// uA's zvq -X B as it runs alone, then the same started while B's job queue daemon is held still,
// so that what the test does meanwhile comes while the command waits at its answer port.
struct HeldQuery {
    std::string base;  // the output and exit status of the command alone
    int baseCode = -1;
    pid_t held = -1;  // B's job queue daemon, stopped
    pid_t pid = -1;
    int fd = -1;
    std::string address;  // where the command waits
    int port = -1;
};

// A: a1 central manager and job queue daemon, a2 the gateway. B: b1 central manager, job queue
// daemon and gateway (inbound for A alone), b2 an execute node.
class CrossCluster : public ::testing::Test {
protected:
    void SetUp() override {
        std::string missing = Cluster::missing();
        if (!missing.empty()) GTEST_SKIP() << missing;
        // b1 takes requests from A alone; C (c1 for everything) lists it all the same.
        mc = std::make_unique<MultiCluster>(
            std::vector<ClusterSpec>{{"A", 2, {1}, {1}, "", ""},
                                     {"B", 2, {0}, {0}, "", "\tinbound_hosts = b1(A)\n"},
                                     {"C", 1, {0}, {0}, "", ""}});
        Cluster &a = (*mc)[0], &b = (*mc)[1];
        a.machine(0).startd = false;
        a.machine(1).startd = false;
        b.machine(0).startd = false;
        b.machine(1).schedd = false;
        (*mc)[2].machine(0).startd = false;
        uA = a.user("xa");
        uB = b.user("xb");
        uX = a.user("xx");
        other = b.user("xo");
        ASSERT_FALSE(uA.name.empty() || uB.name.empty() || uX.name.empty() || other.name.empty());
        // B maps uA to uB and refuses every other name.
        setUserMapper(b, "[ \"$1\" = " + uA.name + " ] && { echo " + uB.name + "; exit 0; }\nexit 3\n");
        b.set("EXIT_TIMEOUT = 20");
        a.set("MULTICLUSTER_ANSWER_TIMEOUT = 60");
        a.machine(1).stanza += "\tSCHEDD_DEBUG = D_FULLDEBUG D_SCHEDD D_DEVODA\n";
        b.machine(0).stanza += "\tSCHEDD_DEBUG = D_FULLDEBUG D_SCHEDD D_DEVODA\n";
        std::string why;
        ASSERT_TRUE(mc->prepare(&why)) << why;
        mc->startAll();
        ASSERT_TRUE(a.waitFor("A up", [&] { return a.allUp(); }));
        ASSERT_TRUE(b.waitFor("B up", [&] { return b.allUp(); }));
        Cluster &c = (*mc)[2];
        ASSERT_TRUE(c.waitFor("C up", [&] { return c.allUp(); }));
        uC = c.user("xc");
        ASSERT_FALSE(uC.name.empty());
    }
    void TearDown() override {
        if (mc) {
            EXPECT_TRUE(mc->stopAll());
        }
    }
    // A job of u in B that waits: its requirements name no machine there.
    std::string waitingJob(const ClusterUser &u) {
        Cluster &b = (*mc)[1];
        b.writeFile(u, "w.cmd",
                    "#!/bin/sh\n# @ job_name = w\n# @ output = w.out\n# @ error = w.err\n"
                    "# @ requirements = (Machine == \"nowhere\")\n# @ queue\nsleep 1\n");
        std::string out;
        std::string id = b.submit(u, 0, "w.cmd", &out);
        EXPECT_FALSE(id.empty()) << out;
        return id;
    }
    std::string inA(const ClusterUser &u, const std::vector<std::string> &args, int *code) {
        return (*mc)[0].commandAs(u, 0, args, code);
    }

    HeldQuery startHeldQuery(Cluster &a, Cluster &b) {
        HeldQuery q;
        waitingJob(uB);
        q.base = inA(uA, {"zvq", "-X", "B"}, &q.baseCode);
        EXPECT_EQ(q.baseCode, 0) << q.base;
        q.held = b.stopDaemon(0, "Zelva_schedd");
        if (q.held <= 0) return q;
        auto [pid, fd] = a.startAs(uA, 0, {binDir() + "/zvq", "-X", "B"});
        q.pid = pid;
        q.fd = fd;
        std::vector<std::pair<std::string, int>> ports;
        if (pid > 0 && a.waitFor("the answer port", [&] {
                ports = listeningOn(pid);
                return !ports.empty();
            })) {
            q.address = ports[0].first == "0.0.0.0" ? a.machine(0).addr : ports[0].first;
            q.port = ports[0].second;
        }
        return q;
    }

    // B goes on; the command ends as it does alone.
    void finishHeldQuery(HeldQuery &q, const std::string &why) {
        if (q.held > 0) kill(q.held, SIGCONT);
        ASSERT_GT(q.port, 0) << "the command never waited at an answer port";
        std::string out = drain(q.fd);
        int status = 0;
        childEnded(q.pid, &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == q.baseCode) << status << "\n" << out;
        EXPECT_EQ(out, q.base) << why;
    }

    std::unique_ptr<MultiCluster> mc;
    ClusterUser uA, uB, uX, other, uC;
};

// A listing without the banner naming the cluster that answered (and the empty line after it).
std::string withoutClusterHeader(const std::string &text, const std::string &cluster) {
    std::string banner = "=================== Cluster " + cluster + " ";
    if (text.rfind(banner, 0) != 0) return text;
    size_t end = text.find("\n\n");
    return end == std::string::npos ? text : text.substr(end + 2);
}

// A machine record relayed from B carries all B's manager sent: zvstatus -X B as zvstatus in B.
TEST_F(CrossCluster, RelayedMachineRecordsAreWhole) {
    Cluster &b = (*mc)[1];
    const std::string b2 = b.machine(1).name;
    int code = -1;
    // Figures change between two listings: taken when B's own, with b2 in it, stays the same
    // around A's.
    std::string there, here;
    auto b2shown = [&](const std::string &t) {
        return t.find("\n" + b2 + " ") != std::string::npos || t.find("= " + b2 + "\n") != std::string::npos;
    };
    auto same = [&](const std::vector<std::string> &args) {
        std::vector<std::string> x = args;
        x.insert(x.begin() + 1, {"-X", "B"});
        there = b.commandAs(uB, 0, args, &code);
        here = inA(uA, x, &code);
        return code == 0 && b2shown(there) && there == b.commandAs(uB, 0, args) &&
               withoutClusterHeader(here, "B") == there;
    };
    EXPECT_TRUE(b.waitFor("the long listing of b2 relayed whole",
                          [&] {
                              return same({"zvstatus", "-l", b2});
                          }))
        << "relayed:\n"
        << here << "\nin B:\n"
        << there;
    EXPECT_NE(there.find("\nLoadAvg "), std::string::npos) << there;

    // The short listing: b2's line, with its state and load, as in B (b2 runs no job queue
    // daemon: that column says None, asked from A too).
    EXPECT_TRUE(b.waitFor("the listing relayed whole", [&] { return same({"zvstatus"}); }))
        << "relayed:\n"
        << here << "\nin B:\n"
        << there;
    std::stringstream lines(here);
    std::string line, row;
    while (std::getline(lines, line))
        if (line.rfind(b2 + " ", 0) == 0) row = line;
    ASSERT_FALSE(row.empty()) << here;
    EXPECT_NE(row.find(" Idle "), std::string::npos) << row;
}

TEST_F(CrossCluster, QueriesAndActionsAsTheMappedUser) {
    Cluster &b = (*mc)[1];
    std::string id = waitingJob(uB);
    ASSERT_FALSE(id.empty());
    std::string step = id + ".0";
    int code = -1;

    // zvq -X B lists B's jobs as zvq run in B does.
    std::string there = b.commandAs(uB, 0, {"zvq"}, &code);
    std::string here = inA(uA, {"zvq", "-X", "B"}, &code);
    EXPECT_EQ(code, 0) << here;
    ASSERT_NE(here.find(there), std::string::npos) << here << "\nin B:\n"
                                                   << there << "\na2:\n"
                                                   << (*mc)[0].log(1, "SchedLog") << "\nb1:\n"
                                                   << b.log(0, "SchedLog");

    // zvstatus -X B shows B's machines; zvclass -X B its classes; zvstatus -C -X B its records.
    here = inA(uA, {"zvstatus", "-X", "B"}, &code);
    EXPECT_NE(here.find(b.machine(0).name), std::string::npos) << here;
    here = inA(uA, {"zvclass", "-X", "B"}, &code);
    EXPECT_EQ(code, 0) << here;
    here = inA(uA, {"zvstatus", "-C", "-X", "B"}, &code);
    EXPECT_NE(here.find("B: type = cluster\n\tLocal = True"), std::string::npos) << here;

    // zvq -X B -s: B analyses its waiting step.
    std::string analysis = b.commandAs(uB, 0, {"zvq", "-s", step}, &code);
    here = inA(uA, {"zvq", "-X", "B", "-s", step}, &code);
    EXPECT_EQ(code, 0) << here;
    EXPECT_NE(here.find(analysis.substr(0, analysis.find('\n'))), std::string::npos) << here << "\nin B:\n"
                                                                                     << analysis;
    EXPECT_NE(here.find(step), std::string::npos) << here;

    // zvprio -X B and zvmodify -X B change the step in B.
    here = inA(uA, {"zvprio", "-X", "B", "-p", "77", step}, &code);
    EXPECT_EQ(code, 0) << here;
    EXPECT_TRUE(b.waitFor("priority 77", [&] {
        return b.commandAs(uB, 0, {"zvq"}).find(" 77 ") != std::string::npos;
    })) << b.commandAs(uB, 0, {"zvq"});
    here = inA(uA, {"zvmodify", "-X", "B", "-a", "acct42", step}, &code);
    EXPECT_EQ(code, 0) << here;
    EXPECT_TRUE(b.waitFor("account acct42", [&] {
        return b.commandAs(uB, 0, {"zvq", "-l", step}).find("acct42") != std::string::npos;
    })) << b.commandAs(uB, 0, {"zvq", "-l", step});
    // A wall clock limit is the administrators' to lengthen: the central manager's refusal is
    // the user's answer.
    here = inA(uA, {"zvmodify", "-X", "B", "-W", "2", step}, &code);
    EXPECT_EQ(code, 1) << here;
    EXPECT_NE(here.find("Only a Zelvane administrator may change"), std::string::npos) << here;

    // zvhold -X B holds uB's job in B; -r releases it.
    here = inA(uA, {"zvhold", "-X", "B", step}, &code);
    EXPECT_EQ(code, 0) << here;
    EXPECT_TRUE(b.waitFor("held", [&] { return b.stepState(uB, step) == "H"; }))
        << b.commandAs(uB, 0, {"zvq"});
    here = inA(uA, {"zvhold", "-X", "B", "-r", step}, &code);
    EXPECT_EQ(code, 0) << here;
    EXPECT_TRUE(b.waitFor("released", [&] { return b.stepState(uB, step) == "I"; }));

    // As uX: the mapper's refusal, nothing changed.
    here = inA(uX, {"zvhold", "-X", "B", step}, &code);
    EXPECT_EQ(code, 1) << here;
    EXPECT_NE(here.find("User mapper failed in B"), std::string::npos) << here;
    EXPECT_EQ(b.stepState(uB, step), "I");

    // A job of another user of B: the central manager refuses, the job stays.
    std::string theirs = waitingJob(other);
    here = inA(uA, {"zvcancel", "-X", "B", theirs + ".0"}, &code);
    EXPECT_EQ(code, 1) << here;
    EXPECT_NE(b.stepState(other, theirs + ".0"), "");

    // zvcancel -X B removes uB's job.
    here = inA(uA, {"zvcancel", "-X", "B", step}, &code);
    EXPECT_EQ(code, 0) << here;
    EXPECT_TRUE(b.waitFor("removed", [&] { return b.stepState(uB, step) == ""; }));

    // From C, for which b1 is no inbound daemon: ack 2, and 2512-258 on C.
    here = (*mc)[2].commandAs(uC, 0, {"zvq", "-X", "B"}, &code);
    EXPECT_NE(here.find("2512-258"), std::string::npos) << here;
    EXPECT_TRUE(b.logHas(0, "SchedLog", "is not configured to receive remote command from cluster C"));

    // B's inbound daemon silent: four attempts, one answer, the command ends.
    EXPECT_TRUE(b.stopAll());
    here = inA(uA, {"zvhold", "-X", "B", theirs + ".0"}, &code);
    EXPECT_EQ(code, 1) << here;
    EXPECT_NE(here.find("Failed to connect to remote inbound schedd in B"), std::string::npos) << here;
}

// The keys the clusters run with were made by zvclusterauth: a second -k changes nothing, and a
// user may not make them.
TEST_F(CrossCluster, TheKeysAreZvclusterauthsAndNeverReplaced) {
    std::string dir = mc->authDir(1);
    struct stat st;
    ASSERT_EQ(stat((dir + "/key.pem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat((dir + "/authorized").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    std::string key = slurp(dir + "/key.pem");
    int code = -1;
    std::string out = runProgram({binDir() + "/zvclusterauth", "-k"},
                                 {"ZELVA_CONFIG=" + mc->authConfig(1), "PATH=/usr/bin:/bin"}, &code);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("exists already"), std::string::npos) << out;
    EXPECT_EQ(slurp(dir + "/key.pem"), key);
    out = (*mc)[0].runAs(uA, 0, {binDir() + "/zvclusterauth", "-k"}, &code);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("Only root"), std::string::npos) << out;
    out = runProgram({"/usr/bin/openssl", "x509", "-noout", "-subject", "-in", dir + "/cert.pem"},
                     {"PATH=/usr/bin:/bin"}, &code);
    EXPECT_NE(out.find("CN = B"), std::string::npos) << out;
}

// A request over TLS whose record names another issuing cluster than its certificate's is refused
// with ack 2 and nothing is done; an answer for a command no daemon relayed for is dropped.
TEST_F(CrossCluster, TheCertificateNamesTheIssuingCluster) {
    Cluster &a = (*mc)[0], &b = (*mc)[1];
    std::string id = waitingJob(uB);
    ASSERT_FALSE(id.empty());
    SslSecurity keysA, keysB;
    std::string why;
    ASSERT_EQ(keysA.initializeSsl(mc->authDir(0), "", why), 0) << why;
    ASSERT_EQ(keysB.initializeSsl(mc->authDir(1), "", why), 0) << why;
    ZvHoldParms *p = ZvHoldParms::allocate();
    p->get_ref(nullptr);
    p->user_name = uA.name.c_str();
    p->jobs.insert(string(id.c_str()));
    RemoteCmdParms *r = RemoteCmdParms::allocate();
    r->LocalCluster = "C";
    r->LocalSchedd = "c1";
    r->RemoteCluster = "B";
    r->OrigHost = "c1";
    r->SocketPort = 4711;
    p->setRemoteParms(r);
    EXPECT_EQ(tlsSend(a.machine(1).addr, b.machine(0).addr, mc->securePort(1), keysA, 142, p), 2);
    EXPECT_TRUE(b.logHas(0, "SchedLog", "The command from cluster A names cluster C as its issuer: refused"));
    // Named as A, from A's gateway: accepted (and answered later, to nobody waiting).
    r->LocalCluster = "A";
    r->LocalSchedd = "a2";
    EXPECT_EQ(tlsSend(a.machine(1).addr, b.machine(0).addr, mc->securePort(1), keysA, 142, p), 0);
    p->rel_ref(nullptr);
    EXPECT_TRUE(b.waitFor("held", [&] { return b.stepState(uB, id + ".0") == "H"; }));
    // Its answer reached a2, which relayed nothing for that command: dropped with a log line.
    EXPECT_TRUE(a.logHas(1, "SchedLog", "no command waits for the answers of job RemoteCmd:c1:4711"));

    ReturnData *rd = ReturnData::allocate();
    rd->get_ref(nullptr);
    rd->text2 = "RemoteCmd:a1:4712";
    rd->flags = ReturnData::FINAL;
    EXPECT_EQ(tlsSend(b.machine(0).addr, a.machine(1).addr, mc->securePort(0), keysB, 136, rd), 1);
    rd->rel_ref(nullptr);
    EXPECT_TRUE(a.logHas(1, "SchedLog", "no command waits for the answers of job RemoteCmd:a1:4712"));
}

}  // namespace

// Connections of another user to the port where a command waits for B's answers: that command's
// output and exit status are those it has without them.
TEST_F(CrossCluster, JunkAtAWaitingAnswerPortChangesNothing) {
    Cluster &a = (*mc)[0], &b = (*mc)[1];
    HeldQuery q = startHeldQuery(a, b);
    std::string junk;
    int junkCode = -1;
    if (q.port > 0)
        junk =
            a.runAs(uX, 0,
                    {"/bin/bash", "-c",
                     "for i in $(seq 20); do exec 3<>/dev/tcp/" + q.address + "/" + std::to_string(q.port) +
                         " || exit 1; printf 'junk\\n\\0\\377' >&3; exec 3>&-; done"},
                    &junkCode);
    finishHeldQuery(q, "");
    EXPECT_EQ(junkCode, 0) << junk;
}

// Another user's relayed request naming the port where uA's command waits: its answer is not
// taken there, and the command ends as it does alone. uX's request goes to C, whose answer comes
// back while B is held.
TEST_F(CrossCluster, AnotherRequestNamingAWaitingPortDoesNotReachIt) {
    Cluster &a = (*mc)[0], &b = (*mc)[1];
    HeldQuery q = startHeldQuery(a, b);
    std::string sent;
    bool dropped = false;
    if (q.port > 0) {
        sent = a.runAs(
            uX, 0,
            {binDir() + "/zv_cluster_client", "relay", a.machine(1).name, "A", "C", std::to_string(q.port)});
        // a2 gives up on uX's answer at uA's port: the command did not take it.
        dropped = a.logHas(1, "SchedLog", "port " + std::to_string(q.port) + " after", 60);
    }
    finishHeldQuery(q, "a2:\n" + a.log(1, "SchedLog") + "\nb1:\n" + b.log(0, "SchedLog"));
    EXPECT_EQ(sent, "ack 0\n");
    EXPECT_TRUE(dropped) << a.log(1, "SchedLog");
}
