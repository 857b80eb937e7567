// A listing relayed between clusters is passed on as the bytes its jobs came in: each leg must
// write exactly what decoding the jobs and encoding them again would have written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/answer/QJobReturnData.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/Step.h"
#include "model/tests/model_support.h"

using modeltest::decode;
using modeltest::encode;

namespace {

// The negotiator's answer to a query, and the word each leg of the relay writes under.
const unsigned int kAnswerWord = modeltest::route(ZV_KIND_NEGOTIATOR, ZV_KIND_CLIENT, 31);

struct Shape {
    const char *name;
    int jobs;
    int steps;
    bool credential;
    const char *text;  // step names and job name: lengths that pad differently
};

const Shape kShapes[] = {
    {"one bare job", 1, 1, false, ""},
    {"jobs of several steps", 3, 4, true, "abc"},
    {"names of every padding", 4, 2, true, "abcdefgh-ijk"},
    {"a long listing", 200, 1, true, "x"},
};

Job *makeJob(const Shape &sh, int n) {
    Job *j = Job::allocate();
    j->schedd_host = "b1.example";
    j->job_no = 100 + n;
    j->name = string::format("%s%d", sh.text, n);
    for (int i = 0; i < sh.steps; i++) {
        Step *s = Step::allocate();
        s->step_no = i;
        s->name = string::format("%.*s", (n + i) % 13, sh.text);
        j->addStep(s);
    }
    if (sh.credential) {
        Credential *c = Credential::allocate();
        c->uname = string::format("user%d", n % 3);
        j->setCredential(c);
    }
    return j;
}

QJobReturnData *answer() {
    QJobReturnData *rd = new QJobReturnData();
    rd->get_ref(nullptr);
    rd->rc = 0;
    rd->flags = ReturnData::FINAL;
    rd->cmd = 31;
    rd->timestamp = 1700000000;
    rd->desthostname = "a1.example";
    rd->socketport = 4100;
    rd->text2 = "RemoteCmd:a1.example:4100";
    rd->records_writer = ZV_KIND_NEGOTIATOR;
    return rd;
}

// What the receiving gateway changes before it passes the answer on.
void readdress(ReturnData *r) {
    r->desthostname = "a1.example";
    r->socketport = 4321;
    r->text2 = r->text2 + ":0123456789abcdef";
}

class RelayedListing : public ::testing::TestWithParam<Shape> {};

TEST_P(RelayedListing, EachLegWritesTheBytesOfADecodeAndEncode) {
    const Shape &sh = GetParam();
    QJobReturnData *decoded = answer(), *raw = answer();
    for (int n = 0; n < sh.jobs; n++) {
        Job *src = makeJob(sh, n);
        std::string bytes = encode(src, kAnswerWord);
        delete src;
        ASSERT_FALSE(bytes.empty());
        decoded->jobs->append(dynamic_cast<Job *>(decode(bytes, kAnswerWord)));
        ZvStream in(bytes.data(), static_cast<unsigned int>(bytes.size()));
        in.decode();
        in.routeFlag(kAnswerWord);
        Element *e = nullptr;
        std::string listed;
        ASSERT_TRUE(zvlist::decodeForList(in, e, listed));
        raw->jobs->append(dynamic_cast<Job *>(e));
        raw->job_bytes.push_back(listed);
    }
    // The sending gateway: jobs as read against jobs as they came.
    const unsigned int leg = decoded->relayWord(136);
    std::string sent = encode(decoded, leg);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(encode(raw, leg), sent);

    // The receiving gateway: the answer read and written again against its rest kept unread.
    const unsigned int in = ReturnData::relayedWord(leg);
    ReturnData *whole = dynamic_cast<ReturnData *>(decode(sent, in));
    ASSERT_NE(whole, nullptr);
    whole->get_ref(nullptr);
    // A read list owns no objects (the wire says so); the test's jobs are the test's to delete.
    if (auto *q = dynamic_cast<QJobReturnData *>(whole)) q->jobs->ownsElements = 1;
    ZvStream s(sent.data(), static_cast<unsigned int>(sent.size()));
    s.decode();
    s.routeFlag(in);
    ReturnData *kept = ReturnData::decodeRelayed(s);
    ASSERT_NE(kept, nullptr);
    kept->get_ref(nullptr);
    EXPECT_FALSE(kept->relayed_tail.empty());
    EXPECT_EQ(kept->text2, whole->text2);
    readdress(whole);
    readdress(kept);
    std::string passed = encode(whole, leg);
    ASSERT_FALSE(passed.empty());
    EXPECT_EQ(encode(kept, leg), passed);
    whole->rel_ref(nullptr);
    kept->rel_ref(nullptr);
    decoded->rel_ref(nullptr);
    raw->rel_ref(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Model, RelayedListing, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape> &i) {
                             std::string n = i.param.name;
                             for (char &c : n)
                                 if (c == ' ') c = '_';
                             return n;
                         });

// A record cut short is no answer: the kept rest must end with the object's end.
TEST(RelayedAnswer, ARecordCutShortIsRefused) {
    QJobReturnData *rd = answer();
    Shape sh = kShapes[1];
    rd->jobs->append(makeJob(sh, 1));
    std::string sent = encode(rd, rd->relayWord(136));
    rd->rel_ref(nullptr);
    ASSERT_GT(sent.size(), 64u);
    std::string cut = sent.substr(0, sent.size() - 8);
    ZvStream s(cut.data(), static_cast<unsigned int>(cut.size()));
    s.decode();
    s.routeFlag(ReturnData::relayedWord(modeltest::route(ZV_KIND_NEGOTIATOR, ZV_KIND_CLIENT, 136)));
    EXPECT_EQ(ReturnData::decodeRelayed(s), nullptr);
}

}  // namespace
