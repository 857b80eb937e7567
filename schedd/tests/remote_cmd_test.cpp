// A command relayed from another cluster as the receiving job queue daemon takes it: the user it
// acts as (the mapper exit run for real as a test administrator account), the step identifiers a
// relayed zvq -s may carry, the relayed query's debug header and the zvq -s run itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "JmDaemon.h"
#include "RemoteReturn.h"
#include "ScheddRemoteCmdInboundTransaction.h"
#include "TempDir.h"
#include "TestUsers.h"
#include "config/ZvConfig.h"
#include "model/answer/ReturnData.h"
#include "model/request/QueryParms.h"
#include "model/request/RemoteCmdParms.h"
#include "model/request/ZvCancelParms.h"
#include "model/request/ZvHoldParms.h"
#include "security/AdminAccount.h"

namespace {

// Calls the static functions for relayed commands directly, without a daemon. Each request is
// built as if schedd a1 of cluster A had sent it to cluster B, while configure loads a
// configuration in which B is the local cluster and a generated shell script serves as the mapper.
// Answers to the sender are caught by a sink on RemoteReturn and kept as Answer entries, which
// lets a test tell a refusal from a silent acceptance. The mapping tests call configure first,
// since the mapper setting and the administrator account come from it.
struct Answer {
    int rc;
    std::string text, cluster, schedd;
};

class RemoteCmd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!admin_.made() || !local_.made())
            GTEST_SKIP() << "the mapper runs as a test administrator account: root and test users needed";
        tmp_ = std::make_unique<zvtest::TempDir>("zvrcmd");
        dir_ = tmp_->path();
        // The mapper runs under another account, which needs access to the directory the script
        // lies in.
        ASSERT_EQ(0, chmod(dir_.c_str(), 0777));
        answers_.clear();
        RemoteReturn::setSink([this](ReturnData *rd, const string &c, const string &s) {
            // Copies the texts into std::string, so the entries do not depend on the ReturnData
            // after the sink returns.
            answers_.push_back({rd->rc, rd->messages.c_str(), c.c_str(), s.c_str()});
        });
    }
    // The sink holds a pointer to this fixture object, which gtest destroys after the test, so it
    // must not stay registered.
    void TearDown() override { RemoteReturn::setSink(nullptr); }
    void configure(const std::string &more) {
        std::ofstream(dir_ + "/admin") << "B: type = cluster\n  local = true\n  inbound_hosts = b1\n"
                                          "A: type = cluster\n  inbound_hosts = a1\n  outbound_hosts = a1\n";
        std::ofstream(dir_ + "/Zelva_config")
            << "ZELVA_USER = " << admin_.name() << "\nEXIT_TIMEOUT = 5\nADMIN_FILE = " << dir_ << "/admin\n"
            << more;
        // Loading again replaces the earlier settings, which is how one test runs with a mapper
        // and then without.
        ASSERT_GE(ZvConfig::load((dir_ + "/Zelva_config").c_str()), 0);
        ASSERT_EQ(AdminAccount::load(string(admin_.name().c_str())), 0);
    }
    // A mapper that maps every name in the pairs and ends with code for any other.
    std::string mapper(const std::vector<std::pair<std::string, std::string>> &pairs, int code) {
        std::string p = dir_ + "/mapper";
        std::ofstream f(p);
        f << "#!/bin/sh\ncase \"$1\" in\n";
        // A pair uA and zvother becomes the line "uA) echo zvother; exit 0;;": the mapped name
        // goes to standard output and the exit code says that it counts.
        for (auto &m : pairs) f << "  " << m.first << ") echo " << m.second << "; exit 0;;\n";
        f << "esac\nexit " << code << "\n";
        // The text is buffered and has to be in the file before the script is run.
        f.close();
        chmod(p.c_str(), 0755);
        return p;
    }
    template <class P>
    P *request(const std::string &user) {
        P *p = P::allocate();
        // Takes the reference that the tests give back with rel_ref(nullptr) at their end.
        p->get_ref(nullptr);
        p->user_name = user.c_str();
        p->user_id = 4242;  // the sender's uid counts for nothing
        RemoteCmdParms *r = RemoteCmdParms::allocate();
        // LocalCluster and LocalSchedd are the sender's side; a refusal is addressed to them,
        // which the tests check as A and a1.
        r->LocalCluster = "A";
        r->LocalSchedd = "a1";
        r->RemoteCluster = "B";
        r->OrigHost = "a9";
        r->SocketPort = 4711;
        p->setRemoteParms(r);
        return p;
    }

    // Static, so the two accounts are made once and serve all tests of the fixture.
    static zvtest::ScopedTestUser admin_, local_;
    std::unique_ptr<zvtest::TempDir> tmp_;
    std::string dir_;
    std::vector<Answer> answers_;
};

zvtest::ScopedTestUser RemoteCmd::admin_("zvra", "/nonexistent", false);
zvtest::ScopedTestUser RemoteCmd::local_("zvrb", "/nonexistent", false);

TEST_F(RemoteCmd, TheRequestActsAsAUserOfThisCluster) {
    const std::string uB = local_.name();
    struct Case {
        const char *what;
        bool with_mapper;
        std::string user;
        // 0 goes with no answer at all, -1 with exactly one answer, whose own code is -9.
        int rc;
        std::string name;  // the user it acts as; empty when refused
        std::string text;  // in the refusal's answer
    } cases[] = {
        {"no mapper: the same name", false, uB, 0, uB, ""},
        {"no mapper: a name unknown here", false, "zvnosuchuser", -1, "",
         "Mapped user name zvnosuchuser is not a valid user in B"},
        {"no mapper: root", false, "root", -1, "", "Mapped user name root is not a valid user in B"},
        {"mapped", true, "uA", 0, uB, ""},
        {"mapped to root", true, "uR", -1, "", "Mapped user name root is not a valid user in B"},
        {"the mapper refuses", true, "uX", -1, "",
         "RemoteCmd: ScheddRemoteCmdInbound::do_command: User mapper failed in B."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The script knows uA and uR only, so uX falls through to exit 3 and counts as refused. uR
        // does map, but to root, which is turned down just as it is without a mapper.
        configure(c.with_mapper ? "CLUSTER_USER_MAPPER = " + mapper({{"uA", uB}, {"uR", "root"}}, 3) + "\n"
                                : "");
        // Cleared for each case, so the count of one answer below is this case's own.
        answers_.clear();
        ZvHoldParms *p = request<ZvHoldParms>(c.user);
        EXPECT_EQ(ScheddRemoteCmdInboundTransaction::RemoteCmdUserMapper(p), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(std::string(p->user_name.c_str()), c.name);
            // The 4242 that request filled in has to be gone, replaced by the uid of the local
            // account.
            EXPECT_EQ(p->user_id, static_cast<int>(local_.user().uid)) << "the uid is this machine's";
            EXPECT_TRUE(answers_.empty());
        } else {
            ASSERT_EQ(answers_.size(), 1u);
            EXPECT_EQ(answers_[0].rc, -9);
            EXPECT_NE(answers_[0].text.find(c.text), std::string::npos) << answers_[0].text;
            EXPECT_EQ(answers_[0].cluster, "A") << "the answer goes back to the issuing cluster";
            EXPECT_EQ(answers_[0].schedd, "a1");
        }
        p->rel_ref(nullptr);
    }
}

TEST_F(RemoteCmd, AListMapsWholeOrNotAtAll) {
    const std::string uB = local_.name();
    configure("CLUSTER_USER_MAPPER = " + mapper({{"uA", uB}, {"uC", "zvother"}}, 3) + "\n");
    ZvCancelParms *p = request<ZvCancelParms>("uA");
    p->users.insert(string("uA"));
    p->users.insert(string("uC"));
    EXPECT_EQ(ScheddRemoteCmdInboundTransaction::RemoteCmdUserListMapper(p), 0);
    ASSERT_EQ(p->users.size(), 2);
    EXPECT_EQ(std::string(p->users[0].c_str()), uB);
    EXPECT_EQ(std::string(p->users[1].c_str()), "zvother");
    EXPECT_TRUE(answers_.empty());

    // One name that does not map refuses the request; the list stays as it was.
    p->users.clear();
    p->users.insert(string("uA"));
    p->users.insert(string("uX"));
    p->users.insert(string("uC"));
    EXPECT_EQ(ScheddRemoteCmdInboundTransaction::RemoteCmdUserListMapper(p), -1);
    // uA alone would map, but uX ends the script with 3. The first entry still reads uA, so no
    // mapped name is written to the list before all have succeeded.
    EXPECT_EQ(std::string(p->users[0].c_str()), "uA");
    // One answer for the whole list, not one for each name.
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_EQ(answers_[0].rc, -9);
    EXPECT_NE(answers_[0].text.find("User list mapper failed in B"), std::string::npos) << answers_[0].text;
    p->rel_ref(nullptr);

    // An empty list calls nothing; without a mapper the list stays as it came.
    ZvHoldParms *h = request<ZvHoldParms>("uA");
    EXPECT_EQ(ScheddRemoteCmdInboundTransaction::RemoteCmdUserListMapper(h), 0);
    h->rel_ref(nullptr);
    configure("");
    ZvCancelParms *q = request<ZvCancelParms>("uA");
    q->users.insert(string("uX"));
    EXPECT_EQ(ScheddRemoteCmdInboundTransaction::RemoteCmdUserListMapper(q), 0);
    // uX, which the mapper refused above, passes unchanged now that none is configured.
    EXPECT_EQ(std::string(q->users[0].c_str()), "uX");
    q->rel_ref(nullptr);
}

TEST(RemoteCmdIds, OnlyStepIdentifiersReachTheStepAnalysis) {
    // An identifier is a host name, which may contain dots, then a job number and optionally a
    // step number: b1.x.12 is job 12 of host b1.x, while 12.3 has no host. Dashes in front, blanks
    // and semicolons are refused because the accepted text becomes words on zvq's command line.
    struct Case {
        const char *id;
        bool ok;
    } cases[] = {
        {"b1.12", true},     {"b1.example.org.12.0", true},
        {"b1.12.3", true},   {"-h", false},
        {"-hb1.12", false},  {"b1", false},
        {"12.3", false},     {"b1..12", false},
        {"b1.12 -l", false}, {"b1.12;rm", false},
        {"", false},         {"b1.x.12", true},
        {".b1.12", false},   {"b1.12.", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ScheddRemoteCmdInboundTransaction::stepIdentifier(string(c.id)), c.ok) << c.id;
    QueryParms *q = QueryParms::allocate();
    q->steps.insert(string("b1.12.0"));
    q->jobs.insert(string("b1.13"));
    string args, bad;
    EXPECT_TRUE(ScheddRemoteCmdInboundTransaction::stepAnalysisArgs(q, args, bad));
    // Steps come before jobs, and each identifier is followed by a blank, the last one included.
    EXPECT_EQ(std::string(args.c_str()), "b1.12.0 b1.13 ");
    q->jobs.insert(string("-h"));
    // A single bad entry refuses the whole query, and bad names the culprit.
    EXPECT_FALSE(ScheddRemoteCmdInboundTransaction::stepAnalysisArgs(q, args, bad));
    EXPECT_EQ(std::string(bad.c_str()), "-h");
    zv_release_element(q);
}

TEST(RemoteCmdHeader, NamesTheRelayAndTheTargetWhenThereIsOne) {
    RemoteCmdParms *r = RemoteCmdParms::allocate();
    r->Cmd = 31;
    r->OrigHost = "a9";
    r->LocalCluster = "A";
    r->LocalSchedd = "a1";
    r->RemoteCluster = "B";
    r->RemoteSchedd = "b1";
    EXPECT_EQ(std::string(ScheddRemoteCmdInboundTransaction::makeQueryDebugHeader(r).c_str()),
              "(DEVODA)[Cmd=31][OrigHost=a9]->[LocalCluster=A][Schedd=a1]->[RemoteCluster=B][Schedd=b1]");
    r->TargetHost = "b2";
    // The target bracket is added only when TargetHost is set; the header above ends with the
    // remote schedd.
    EXPECT_EQ(std::string(ScheddRemoteCmdInboundTransaction::makeQueryDebugHeader(r).c_str()),
              "(DEVODA)[Cmd=31][OrigHost=a9]->[LocalCluster=A][Schedd=a1]->[RemoteCluster=B][Schedd=b1]->["
              "TargetHost=b2]");
    zv_release_element(r);
}

// zvq -s runs this machine's zvq by argv; both its streams come back, and its exit code does not
// make the run fail.
TEST_F(RemoteCmd, TheStepAnalysisRunsThisMachinesZvq) {
    std::string bin = dir_ + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    // Writes to both streams and exits with 2, so one run shows that the outputs are joined and
    // that the exit code is not taken for a failure.
    std::ofstream(bin + "/zvq") << "#!/bin/sh\necho \"analysis of $# words: $*\"\necho warning >&2\nexit 2\n";
    chmod((bin + "/zvq").c_str(), 0755);
    // Replaces the cluster stanzas with a machine stanza for b1 whose bin directory holds the
    // script, so zvq is looked up there.
    std::ofstream(dir_ + "/admin") << "b1: type = machine\n  bin = " << bin << "\n";
    std::ofstream(dir_ + "/Zelva_config")
        << "ZELVA_USER = " << admin_.name() << "\nEXIT_TIMEOUT = 5\nADMIN_FILE = " << dir_ << "/admin\n";
    // Has to be set before the load: it makes this process b1, the machine the stanza above is
    // for.
    setenv("ZELVA_HOSTNAME", "b1", 1);
    ASSERT_GE(ZvConfig::load((dir_ + "/Zelva_config").c_str()), 0);
    ASSERT_EQ(AdminAccount::load(string(admin_.name().c_str())), 0);
    string steps("b1.12.0 b1.13 "), cluster("B"), out;
    EXPECT_EQ(JmDaemon::zvqsProcess(steps, cluster, out), 0);
    // The script counts its arguments: -s and the two identifiers make 3, so the string was split
    // at its blanks and not passed as one word.
    EXPECT_EQ(std::string(out.c_str()), "analysis of 3 words: -s b1.12.0 b1.13\nwarning\n");
    unlink((bin + "/zvq").c_str());
    // Emptied, so the message found below can come only from the second run.
    out = string();
    // A zvq that cannot be run at all gives -1, unlike one that ran and ended with 2, and the
    // reason is put in out.
    EXPECT_EQ(JmDaemon::zvqsProcess(steps, cluster, out), -1);
    EXPECT_NE(std::string(out.c_str()).find("Cannot access Zelvane zvq binary " + bin + "/zvq"),
              std::string::npos)
        << out.c_str();
    // The environment belongs to the whole test process, so later tests would otherwise still run
    // as b1.
    unsetenv("ZELVA_HOSTNAME");
}

}  // namespace
