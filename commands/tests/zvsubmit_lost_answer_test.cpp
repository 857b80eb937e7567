// zvsubmit against two stand-in job queue daemons (a real one cannot lose its answer on cue): a
// daemon that refuses lets the job go to the next; one that took the job and whose last answer
// was lost ends the submission, so that the job is never queued twice.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandsFixture.h"
#include "stream/FileDesc.h"
#include "stream/NetFile.h"

using namespace zvtest;

namespace {

enum class First { RefuseJobNumber, AnswerZero, FinalZero, FinalLost };

struct LostCase {
    const char *name;
    First first;
    int status;           // zvsubmit's exit status
    bool second_gets_34;  // whether the job went on to the second daemon
    const char *text;     // in zvsubmit's output
};

const LostCase kCases[] = {
    {"JobNumberRefused", First::RefuseJobNumber, 0, true, "The job \"zs2.1\" has been submitted."},
    {"FirstAnswerZero", First::AnswerZero, 0, true, "The job \"zs2.1\" has been submitted."},
    {"FinalAnswerZero", First::FinalZero, 0, true, "The job \"zs2.1\" has been submitted."},
    {"FinalAnswerLost", First::FinalLost, 254, false,
     "The job \"zs1.1\" was taken by the job queue daemon on zs1, but its last answer was lost: the job "
     "may be queued. Check with zvq before submitting it again."},
};

// A job queue daemon's side of 30 and 34: a job number, then the job, its files and the flag of
// the job command file; first and final answers as given, the final one left out when lost.
void standIn(TestPeer &p, const std::string &host, int first, int final_answer, bool final_lost) {
    p.leg(30, "GetJobId", TestPeer::fields(""), [host](ZvStream &s, const PeerRecord &, int) {
        s.encode();
        string h(host.c_str());
        int n = 1;
        return s.route(h) && s.route(n) && s.endofrecord(true);
    });
    p.leg(34, "SubmitJob", TestPeer::fields("e"), [=](ZvStream &s, const PeerRecord &r, int) {
        Job *job = r.elements.empty() ? nullptr : dynamic_cast<Job *>(r.elements[0]);
        s.encode();
        int a = first;
        if (!s.route(a) || !s.endofrecord(true) || first != 1 || !job) return true;
        // Laid out as the job queue daemon reads it: each file a record, then the flag's (the
        // job's record was read to its end already).
        s.decode();
        for (int i = 0; i < job->executables; i++) {
            if (i > 0) s.skiprecord();
            FileDesc sink(open("/dev/null", O_WRONLY));
            NetFile nf(string("/dev/null"), &sink, &s);
            if (nf.receive() < 0) return false;
        }
        s.skiprecord();
        int flag = -1;
        if (!s.route(flag)) return false;
        s.skiprecord();
        if (final_lost) return false;  // the connection ends without the last answer
        s.encode();
        int f = final_answer;
        return s.route(f) && s.endofrecord(true);
    });
}

class ZvsubmitLostAnswer : public CommandsFixture, public ::testing::WithParamInterface<LostCase> {
protected:
    void SetUp() override {
        CommandsFixture::SetUp();
        if (IsSkipped()) return;
        std::string block = local_addr.substr(0, local_addr.rfind('.') + 1);
        s1_addr = block + "4";
        s2_addr = block + "5";
        std::ofstream(tmp / "hosts") << local_addr << " zc1\n"
                                     << cm_addr << " zcm\n"
                                     << s1_addr << " zs1\n"
                                     << s2_addr << " zs2\n";
        // Both stand-ins listen on the job queue daemons' port, each on its own address.
        writeConfig(
            "MACHINE_LIST = zc1 zcm zs1 zs2\nzc1: type = machine\n\tSCHEDD_RUNS_HERE = false\n"
            "zs1: type = machine\n\tschedd_host = true\nzs2: type = machine\n\tschedd_host = true\n");
        std::ofstream(tmp / "job.sh") << "#!/bin/sh\necho hello\n";
        chmod((tmp / "job.sh").c_str(), 0755);
        std::ofstream(tmp / "job.cmd") << "# @ executable = " << (tmp / "job.sh") << "\n# @ queue\n";
    }
    std::string s1_addr, s2_addr;
};

TEST_P(ZvsubmitLostAnswer, NeverTwoDaemons) {
    const LostCase &c = GetParam();
    TestPeer s1("zs1", s1_addr), s2("zs2", s2_addr);
    if (c.first != First::RefuseJobNumber)
        standIn(s1, "zs1", c.first == First::AnswerZero ? 0 : 1, 0, c.first == First::FinalLost);
    standIn(s2, "zs2", 1, 1, false);
    ASSERT_EQ(sport, s1.listen(sport));
    ASSERT_EQ(sport, s2.listen(sport));

    CommandResult r = run({"zvsubmit", "job.cmd"});
    EXPECT_EQ(c.status, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, (r.out + r.err).find(c.text)) << r.out << r.err;
    s2.waitFor(34, 1, c.second_gets_34 ? 20000 : 1);
    int got = 0;
    for (auto &rec : s2.records()) got += rec.number == 34;
    EXPECT_EQ(c.second_gets_34 ? 1 : 0, got) << r.out << r.err;
    if (c.first == First::FinalLost) {
        // "not submitted" could be untrue here.
        EXPECT_EQ(std::string::npos, (r.out + r.err).find("2512-051")) << r.err;
        // Printed bare, as the command's own lines are.
        EXPECT_EQ(0u, r.err.find("The job \"zs1.1\"")) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZvsubmitLostAnswer, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
