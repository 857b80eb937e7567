// The five reservation commands as programs against a stand-in central manager that records what
// it is sent: their start-up without a configuration, zvqres's answers to what comes back, the ids
// zvbind and zvrmres leave to the library, the texts of the shared messages and zvqres's long help.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CmStandInCommand.h"
#include "LoopbackBlocks.h"
#include "SuiteMunged.h"
#include "TestChild.h"
#include "TestPaths.h"
#include "TestPeer.h"
#include "model/core/Element.h"
#include "model/job/Reservation.h"
#include "model/request/ZvBindParms.h"
#include "stream/RouteWord.h"
#include "stream/ZvStream.h"

using namespace zvtest;

namespace {

enum Peer {
    NONE,      // nobody listens at the central manager's port
    EMPTY,     // the reservation query finds none
    TWO,       // two reservations, 2033-05-18 for 30 minutes
    ANSWER0,   // bind and removal requests are taken
    NO_CONFIG  // the configuration file is not there
};

struct Case {
    const char *program;
    std::vector<std::string> args;
    Peer peer;
    int status;
    const char *out;          // a text the output holds
    int sent;                 // the transaction the central manager received (0: nothing)
    const char *absent = "";  // a text the output must not hold
};

const char *const kHeadAndRule =
    "ID                       Owner      ST  Start Time Duration #Nodes\n"
    "------------------------ ---------- -- ----------- -------- ------\n";

const Case kCases[] = {
    // -?, -H and -v are answered without a configuration, wherever they stand; a request is not.
    {"zvqres", {"-?"}, NO_CONFIG, 0, "Usage: zvqres", 0, "2512-023"},
    {"zvmkres", {"-H"}, NO_CONFIG, 0, "Usage: zvmkres", 0, "2512-023"},
    {"zvchres", {"-v"}, NO_CONFIG, 0, "zvchres ", 0, "2512-023"},
    {"zvrmres", {"-q", "-H"}, NO_CONFIG, 0, "Usage: zvrmres", 0, "2512-023"},
    {"zvbind", {"-?"}, NO_CONFIG, 0, "Usage: zvbind", 0, "2512-023"},
    {"zvrmres",
     {"-R", "all"},
     NO_CONFIG,
     1,
     "zvrmres: 2512-023 Could not obtain configuration data.\n",
     0,
     "Usage"},
    // zvqres and what the central manager answers.
    {"zvqres",
     {},
     NONE,
     1,
     "zvqres: 2512-301 An error occurred while receiving data from the Zelva_negotiator daemon on host "
     "cm1.\n",
     0},
    {"zvqres", {}, EMPTY, 0, "zvqres: There is currently no reservation status to report.\n", 127},
    {"zvqres", {"-b", "01/01/2040", "00:00"}, TWO, 0, kHeadAndRule, 127, "c1.1.r"},
    {"zvqres", {"-e", "01/01/2000 00:00"}, TWO, 0, kHeadAndRule, 127, "c1.1.r"},
    {"zvqres", {}, TWO, 0, "c1.2.r                   alice       A  5/18 03:33       30      2\n", 127},
    {"zvqres",
     {"-R", "bad.x"},
     TWO,
     1,
     "zvqres: 2512-870 Encountered one or more errors while processing the list of reservation IDs.\n",
     0},
    {"zvqres",
     {"-u"},
     TWO,
     1,
     "zvqres: 2512-251 No userlist was specified. A userlist is required with the -u option.\n",
     0},
    {"zvqres", {"-b"}, TWO, 1, "using the format:  [mm/dd[/[cc]yy] ]HH:MM\nUsage:", 0, "HH:MM."},
    // zvbind and zvrmres: the letter alone picks the option, the library judges the ids.
    {"zvbind",
     {"-rx", "c1.5"},
     ANSWER0,
     0,
     "Request to unbind job steps from their respective reservations has been sent",
     126},
    {"zvbind",
     {"-R", "r1", "c1.5"},
     ANSWER0,
     1,
     "zvbind: 2512-867 Unable to complete the request. zv_bind() returns ",
     0},
    {"zvbind",
     {"-R", "r1", "c1.5"},
     ANSWER0,
     1,
     "zvbind: 2512-882 Bind request failed. The job steps are not bound to reservation r1.\n",
     0},
    {"zvbind",
     {"c1.5", "-R"},
     ANSWER0,
     1,
     "zvbind: 2512-881 The ID of an existing reservation must be provided when binding job steps to a "
     "reservation.\n",
     0},
    {"zvbind",
     {"-R", "7", "c1.5"},
     ANSWER0,
     0,
     "Request to bind job steps to reservation 7 has been sent",
     126},
    {"zvrmres",
     {"-R", "r1"},
     ANSWER0,
     1,
     "zvrmres: 2512-867 Unable to complete the request. zv_remove_reservation() returns ",
     0},
    {"zvrmres", {"-R", "all"}, ANSWER0, 0, "The request to remove reservations has been sent", 125},
    // A central manager that is not there: the connection is named, not a scheduler's reason.
    {"zvrmres",
     {"-R", "all"},
     NONE,
     1,
     "zvrmres: 2512-867 Unable to complete the request. zv_remove_reservation() returns "
     "RESERVATION_API_CANT_CONNECT.\n",
     0},
    {"zvbind",
     {"-R", "7", "c1.5"},
     NONE,
     1,
     "zvbind: 2512-867 Unable to complete the request. zv_bind() returns RESERVATION_API_CANT_CONNECT.\n",
     0},
    // The shared messages in their catalog form.
    {"zvchres",
     {"-R"},
     ANSWER0,
     1,
     "zvchres: 2512-848 No reservation was specified. reservation is required with the -R option.\n",
     0},
    {"zvmkres",
     {"-t", "10:00", "-d", "30", "-n", "1", "-U"},
     ANSWER0,
     1,
     "zvmkres: 2512-848 No userlist was specified. A userlist is required with the -U option.\n",
     0},
    // No time at all: the message's second form, which ends in a line with a full stop.
    {"zvmkres", {}, ANSWER0, 1, "using the format:  [mm/dd[/[cc]yy] ]HH:MM\n.\nUsage:", 0},
    {"zvmkres",
     {"-d", "30", "-n", "1"},
     ANSWER0,
     1,
     "using the format:  [mm/dd[/[cc]yy] ]HH:MM\n.\nUsage:",
     0},
    {"zvrmres",
     {"-u"},
     ANSWER0,
     1,
     "zvrmres: 2512-848 No userlist was specified. userlist is required with the -u option.\n",
     0},
    {"zvrmres",
     {"-g"},
     ANSWER0,
     1,
     "zvrmres: 2512-848 No grouplist was specified. grouplist is required with the -g option.\n",
     0},
    // zvmkres's -t without a time: the first form, its sentence ended by a full stop.
    {"zvmkres", {"-t"}, ANSWER0, 1, "using the format:  [mm/dd[/[cc]yy] ]HH:MM.\nUsage:", 0},
    {"zvchres", {"-t"}, ANSWER0, 1, "using the format:  [mm/dd[/[cc]yy] ]HH:MM\nUsage:", 0, "HH:MM."},
};

// The reservation query's framing: a record with the count, then one with the reservations.
void answerReservations(TestPeer &peer, int made) {
    peer.leg(127, "QueryReservations", TestPeer::fields("e"), [made](ZvStream &s, const PeerRecord &, int) {
        s.encode();
        s.setRouteFlag(zv_route_word(ZV_KIND_NEGOTIATOR, ZV_KIND_CLIENT, 127));
        int count = made;
        bool ok = s.route(count) && s.endofrecord(true);
        for (int i = 0; i < made; i++) {
            Reservation *r = Reservation::allocate();
            r->reservation_id = ("c1." + std::to_string(i + 1) + ".r").c_str();
            r->owner = "alice";
            r->zv_group = "staff";
            r->start_time = 2000000000;
            r->duration = 1800;
            r->reservation_state_code = Reservation::ACTIVE;
            r->reserved_nodes.insert(string("c1"));
            r->reserved_nodes.insert(string("cm1"));
            ok = ok && Element::route_encode(s, r);
            zv_release_element(r);
        }
        return ok && s.endofrecord(true);
    });
}

class ReservationCommandTest : public ::testing::TestWithParam<Case> {
protected:
    static SuiteMunged suite;
    static void SetUpTestSuite() { suite.start(); }
    static void TearDownTestSuite() { suite.stop(); }

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the commands' credential daemon runs as root here; run as root";
        if (!suite.ok) GTEST_SKIP() << suite.why;
        at = std::make_unique<CmStandInCommand>("zv-rescmd", zvtest::loopback_block("127.25"));
    }

    // The program with TZ=UTC, so the table's times do not depend on the host's zone.
    ChildOutput run(const std::string &program, const std::vector<std::string> &args, int port,
                    bool configured) {
        setenv("TZ", "UTC", 1);
        if (configured) return at->run(suite, program, args, port);
        // No configuration file where the environment says it is.
        std::string bin = zvTestBinDir() + "/" + program;
        std::vector<std::string> env = {"ZELVA_CONFIG=" + (at->tmp / "Zelva_config"), "ZELVA_HOSTNAME=c1",
                                        "PATH=/usr/bin:/bin"};
        std::vector<char *> envp;
        for (std::string &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        return child_output(1, [&] {
            dup2(1, 2);
            execve(bin.c_str(), argv.data(), envp.data());
            return 127;
        });
    }

    std::unique_ptr<CmStandInCommand> at;
};

SuiteMunged ReservationCommandTest::suite;

TEST_P(ReservationCommandTest, AnswersAndWhatIsSent) {
    const Case &c = GetParam();
    if (c.peer == EMPTY) answerReservations(*at->cm, 0);
    if (c.peer == TWO) answerReservations(*at->cm, 2);
    for (int n : {125, 126}) at->cm->leg(n, "Request", TestPeer::fields("e"), TestPeer::answers({0}));
    int port = at->cm->listen(0);
    ASSERT_GT(port, 0);
    if (c.peer == NONE) at->cm.reset();
    ChildOutput r = run(c.program, c.args, port, c.peer != NO_CONFIG);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    if (*c.absent) {
        EXPECT_EQ(r.out.find(c.absent), std::string::npos) << r.out;
    }
    if (c.peer == NO_CONFIG) {
        // Said once: the process object is made once.
        EXPECT_EQ(r.out.find("2512-023"), r.out.rfind("2512-023")) << r.out;
        EXPECT_EQ(r.out.find("cannot be read"), r.out.rfind("cannot be read")) << r.out;
    }
    if (!at->cm) return;
    if (c.sent == 0) {
        EXPECT_TRUE(at->cm->records().empty()) << "a request went out: " << at->cm->records()[0].number;
        return;
    }
    ASSERT_TRUE(at->cm->waitFor(c.sent)) << r.out;
    if (c.sent == 126 && c.args[0] == "-R") {
        auto *b = dynamic_cast<ZvBindParms *>(at->cm->records()[0].elements[0]);
        ASSERT_NE(b, nullptr);
        EXPECT_STREQ(b->reservation_id.c_str(), "c1.7.r");  // completed by the library
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ReservationCommandTest, ::testing::ValuesIn(kCases));

// zvqres -H, from the catalog's pieces.
TEST_F(ReservationCommandTest, ZvqresLongHelp) {
    int port = at->cm->listen(0);
    ChildOutput r = run("zvqres", {"-H"}, port, true);
    EXPECT_EQ(r.status, 0) << r.out;
    std::string path = std::string(ZV_SOURCE_DIR) + "/commands/tests/golden/zvqres-H.txt";
    if (getenv("ZV_UPDATE_GOLDEN")) std::ofstream(path) << r.out;
    std::ifstream f(path);
    std::stringstream want;
    want << f.rdbuf();
    EXPECT_EQ(want.str(), r.out);
}

}  // namespace
