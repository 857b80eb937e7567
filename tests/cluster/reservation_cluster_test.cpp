// Advance reservations on three machines under backfill: zvmkres, zvrmres and zvqres as users and
// as the administrator, work kept off reserved machines until the reservation goes, a reservation
// through WAITING, ACTIVE and COMPLETE, and reservations kept through kill -9 of the negotiator and
// of the job queue daemon; steps bound with zvbind running only on their reservation's machines,
// unbound with zvbind -r, and bound again after kill -9 of both daemons; a reservation made from a
// job command file with its steps bound and run there only, and lengthened with zvchres while
// active.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

class Reservations : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p =
                unbuilt({"zvsubmit", "zvq", "zvmkres", "zvchres", "zvrmres", "zvqres", "zv_cluster_client"});
            !p.empty())
            GTEST_SKIP() << p << " is not built";
        // zm1: central manager, the one job queue daemon and an execute node; zm2, zm3: execute
        // nodes; one step a machine.
        c.machines(3);
        for (size_t i = 1; i < 3; i++) c.machine(i).schedd = false;
        c.machine(0).stanza =
            "\tNEGOTIATOR_DEBUG = D_FULLDEBUG D_NEGOTIATE D_RESERVATION\n\tSCHEDD_DEBUG = D_FULLDEBUG "
            "D_SCHEDD D_RESERVATION\n";
        c.set("SCHEDULER_TYPE = BACKFILL");
        c.set("RESERVATION_MIN_ADVANCE_TIME = 0");
        c.set("MAX_STARTERS = 1");
        // Ended reservations stay listed in their final state.
        c.set("NEGOTIATOR_REMOVE_COMPLETED = 3600");
        configure();
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvrs");
        v = c.user("zvrt");
        ASSERT_FALSE(u.name.empty() || v.name.empty()) << "useradd failed";
        c.set(u.name + ": type = user\n\tmax_reservations = " + std::to_string(userLimit(5)));
        c.set(v.name + ": type = user\n\tmax_reservations = " + std::to_string(userLimit(1)));
        c.writeConfig();
        started = true;
        c.writeFile(u, "wait.sh", "#!/bin/sh\nwhile [ ! -e \"$HOME/$1.go\" ]; do sleep 0.1; done\n");
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons of three machines up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the execute nodes known", [&] { return c.machinesKnown(); }));
    }
    void TearDown() override {
        if (!started) return;
        EXPECT_TRUE(c.stopAll()) << c.listing();
    }
    // A fixture's own settings, before the cluster is prepared.
    virtual void configure() {}
    // The users' max_reservations (the fixture's own value given).
    virtual int userLimit(int own) { return own; }
    // zvqres's standard table: one "id owner state" per row, ids as shown.
    std::vector<std::string> listed() {
        std::vector<std::string> rows;
        std::stringstream lines(as(u, {"zvqres"}));
        std::string l;
        while (std::getline(lines, l)) {
            std::stringstream f(l);
            std::string rid, owner, st;
            f >> rid >> owner >> st;
            if (rid.find(".r") != std::string::npos || (rid.size() > 1 && rid[0] == '*'))
                rows.push_back(rid + " " + owner + " " + st);
        }
        return rows;
    }
    // The rows of listed() that show id (in full or shortened with '*'), as "owner state".
    static std::vector<std::string> rowsOf(const std::vector<std::string> &rows, const std::string &id) {
        std::vector<std::string> out;
        for (const std::string &r : rows) {
            std::string rid = r.substr(0, r.find(' '));
            if (rid == id || (rid[0] == '*' && id.size() >= rid.size() - 1 &&
                              id.compare(id.size() - (rid.size() - 1), rid.size() - 1, rid.substr(1)) == 0))
                out.push_back(r.substr(r.find(' ') + 1));
        }
        return out;
    }

    // A command as w, in UTC (the times typed and shown are UTC's).
    std::string as(const ClusterUser &w, const std::vector<std::string> &args, int *code = nullptr) {
        std::vector<std::string> argv = {"/usr/bin/env", "TZ=UTC", binDir() + "/" + args[0]};
        argv.insert(argv.end(), args.begin() + 1, args.end());
        return c.runAs(w, 0, argv, code);
    }
    std::string asRoot(const std::vector<std::string> &args, int *code = nullptr) {
        return c.command(0, args, code);
    }
    // The id zvmkres prints on success; "" otherwise.
    static std::string madeId(const std::string &out) {
        const std::string key = "The reservation ";
        size_t at = out.find(key);
        if (at == std::string::npos) return "";
        at += key.size();
        return out.substr(at, out.find(' ', at) - at);
    }
    // The state zvqres's standard table shows for the reservation; "" when it is not listed.
    void kill9AndAwaitRestart(const std::string &d) { c.kill9AndAwaitRestart(0, d); }
    std::string resState(const std::string &id) {
        std::stringstream lines(as(u, {"zvqres"}));
        std::string l;
        while (std::getline(lines, l)) {
            std::stringstream f(l);
            std::string rid, owner, st;
            f >> rid >> owner >> st;
            if (rid == id || (rid.size() > 1 && rid[0] == '*' && id.size() >= rid.size() - 1 &&
                              id.compare(id.size() - (rid.size() - 1), rid.size() - 1, rid.substr(1)) == 0))
                return st;
        }
        return "";
    }
    // A clientside reservation of the machines from start seconds on, for duration seconds, made
    // by u (or by root, an administrator).
    std::string clientRes(int start, int duration, const std::vector<std::string> &hosts,
                          bool admin = false) {
        std::vector<std::string> argv = {binDir() + "/zv_cluster_client",
                                         "mkres",
                                         c.machine(0).addr,
                                         std::to_string(c.port("SCHEDD_STREAM_PORT")),
                                         std::to_string(start),
                                         std::to_string(duration)};
        argv.insert(argv.end(), hosts.begin(), hosts.end());
        std::string out;
        if (admin) {
            argv[0] = "zv_cluster_client";
            out = c.command(0, argv);
        } else {
            out = c.runAs(u, 0, argv);
        }
        if (out.rfind("code 0 id ", 0) != 0) return "(" + out + ")";
        std::string id = out.substr(10);
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        return id;
    }
    std::string serial(const std::string &name, const std::string &script = "wait.sh") {
        std::string file = name + ".cmd";
        c.writeFile(u, file,
                    "# @ job_name = " + name + "\n# @ wall_clock_limit = 1800\n# @ executable = " +
                        c.home(u) + "/" + script + "\n# @ arguments = " + name +
                        "\n# @ output = /dev/null\n# @ error = /dev/null\n# @ queue\n");
        std::string out, id = c.submit(u, 0, file, &out);
        EXPECT_FALSE(id.empty()) << out;
        return id + ".0";
    }
    // The machine zvq shows the step running on; "" when it is not listed.
    std::string on(const std::string &step) {
        std::stringstream lines(c.commandAs(u, 0, {"zvq"}));
        std::string l;
        while (std::getline(lines, l)) {
            std::stringstream f(l);
            std::string id, owner, date, time, st, pri, cls, where;
            f >> id >> owner >> date >> time >> st >> pri >> cls >> where;
            if (id == step) return where;
        }
        return "";
    }
    void go(const std::string &name) { c.writeFile(u, name + ".go", "go\n"); }
    // The reservation zvq -l shows the step bound to; "" when none.
    std::string boundTo(const std::string &step) {
        std::string out = c.commandAs(u, 0, {"zvq", "-l", step});
        const std::string key = "Reservation ID: ";
        size_t at = out.find(key);
        if (at == std::string::npos) return "";
        at += key.size();
        return out.substr(at, out.find('\n', at) - at);
    }
    std::string state(const std::string &step) { return c.stepState(u, step); }
    int cycles() { return countOf(c.log(0, "NegotiatorLog"), "Do_hard_dispatching_time = "); }
    static int countOf(const std::string &text, const std::string &what) {
        int n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
        return n;
    }

    Cluster c;
    ClusterUser u, v;
    bool started = false;
};

TEST_F(Reservations, WorkKeepsOffReservedMachinesUntilTheReservationGoes) {
    int code = -1;
    std::string out = as(u, {"zvmkres", "-t", clockIn(2), "-d", "60", "-h", "zm2", "zm3"}, &code);
    std::string id = madeId(out);
    ASSERT_EQ(code, 0) << out << c.listing();
    ASSERT_FALSE(id.empty()) << out;
    EXPECT_EQ(resState(id), "W");
    // The machine listing names it on the machines it holds, and only there.
    for (const char *m : {"zm2", "zm3"}) {
        std::string listing;
        EXPECT_TRUE(c.waitFor(std::string(m) + " naming the reservation", [&] {
            listing = c.command(0, {"zvstatus", "-l", m});
            return listing.find("Reservations        = " + id + "\n") != std::string::npos;
        })) << listing;
    }
    EXPECT_EQ(c.command(0, {"zvstatus", "-l", "zm1"}).find(id), std::string::npos);
    // Another user at his limit.
    out = as(v, {"zvmkres", "-t", clockIn(200), "-d", "10", "-n", "1"}, &code);
    EXPECT_EQ(code, 0) << out;
    out = as(v, {"zvmkres", "-t", clockIn(300), "-d", "10", "-n", "1"}, &code);
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("RESERVATION_USER_LIMIT_EXCEEDED"), std::string::npos) << out;

    // Three one-slot jobs of 30 minutes: one runs on zm1, the two others never on zm2 or zm3.
    std::vector<std::string> steps = {serial("A"), serial("B"), serial("C")};
    ASSERT_TRUE(c.waitFor("one job running", [&] {
        int r = 0;
        for (auto &s : steps) r += state(s) == "R";
        return r == 1;
    })) << c.listing();
    int seen = cycles();
    ASSERT_TRUE(c.waitFor("two more cycles", [&] { return cycles() >= seen + 2; }));
    int running = 0;
    for (auto &s : steps) {
        if (state(s) != "R") continue;
        running++;
        EXPECT_EQ(on(s).substr(0, 3), "zm1") << c.listing();
    }
    EXPECT_EQ(running, 1) << c.listing() << c.log(0, "NegotiatorLog");

    // Another user's removal leaves it, refused aloud; the administrator's removes it, and the jobs
    // start.
    out = as(v, {"zvrmres", "-R", id}, &code);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("2512-867 Unable to complete the request. zv_remove_reservation() returns "
                       "RESERVATION_NO_PERMISSION."),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("has been sent"), std::string::npos) << out;
    EXPECT_TRUE(c.logHas(0, "NegotiatorLog", "has no permission to remove reservation " + id)) << c.listing();
    EXPECT_EQ(resState(id), "W");
    out = asRoot({"zvrmres", "-R", id}, &code);
    EXPECT_EQ(code, 0) << out;
    ASSERT_TRUE(c.waitFor("all three jobs running", [&] {
        int r = 0;
        for (auto &s : steps) r += state(s) == "R";
        return r == 3;
    })) << c.listing();
    // Cancelled: listed as such until its removal goes to its job queue daemon.
    EXPECT_EQ(resState(id), "CA");
    EXPECT_NE(as(u, {"zvqres", "-l", "-R", id}).find("           Status: CANCEL"), std::string::npos);
    for (const char *n : {"A", "B", "C"}) go(n);
}

// A reservation of zm3 a few seconds ahead: a step that needs every machine is the top dog and is
// planned at the reservation's end; a serial step that would still run then waits beside the free
// machines; the top dog runs once the reservation is over.
TEST_F(Reservations, TheTopDogIsPlannedAtTheEndOfAReservationInItsWay) {
    std::string id = clientRes(6, 20, {"zm3"});
    ASSERT_EQ(id.find('('), std::string::npos) << id << c.listing();
    c.writeFile(u, "T.cmd",
                "# @ job_name = T\n# @ job_type = parallel\n# @ node = 3\n# @ wall_clock_limit = 30\n"
                "# @ executable = " +
                    binDir() + "/tkd\n# @ arguments = " + c.home(u) +
                    "/wait.sh T\n# @ output = /dev/null\n# @ error = /dev/null\n# @ queue\n");
    std::string out, t = c.submit(u, 0, "T.cmd", &out);
    ASSERT_FALSE(t.empty()) << out;
    t += ".0";
    ASSERT_TRUE(c.logHas(0, "NegotiatorLog", "BF PR: TopDog = " + t + ", now = ")) << c.listing();
    std::string s = serial("S");
    // The future start is the reservation's end, the one time point there is.
    std::string log = c.log(0, "NegotiatorLog");
    const std::string end_key = "BF PR: end time of " + id + " is at ";
    size_t at = log.find(end_key);
    ASSERT_NE(at, std::string::npos) << log;
    std::string end = log.substr(at + end_key.size(), log.find('\n', at) - at - end_key.size());
    EXPECT_TRUE(c.logHas(0, "NegotiatorLog", ", future = " + end + "\n")) << log;
    int seen = cycles();
    ASSERT_TRUE(c.waitFor("two more cycles", [&] { return cycles() >= seen + 2; }));
    EXPECT_EQ(state(s), "I") << c.listing();
    EXPECT_EQ(state(t), "I");
    ASSERT_TRUE(c.waitFor(
        "T running after the reservation", [&] { return state(t) == "R"; }, 90))
        << c.listing();
    go("T");
    EXPECT_TRUE(c.waitFor(
        "S running", [&] { return state(s) == "R"; }, 60))
        << c.listing();
    go("S");
    EXPECT_EQ(c.log(0, "NegotiatorLog").find("LOCK ORDER:"), std::string::npos);
}

// Two active reservations over every machine: each machine's long listing names its own, and the
// analysis of a step without a reservation says that every machine is kept from it and by what.
TEST_F(Reservations, TheAnalysisOfAStepKeptOffEveryMachineNamesEachMachinesReservation) {
    std::string a = clientRes(2, 900, {"zm1", "zm2"});
    std::string b = clientRes(2, 900, {"zm3"});
    ASSERT_EQ(a.find('('), std::string::npos) << a << c.listing();
    ASSERT_EQ(b.find('('), std::string::npos) << b << c.listing();
    ASSERT_TRUE(c.waitFor("both reservations active", [&] {
        return resState(a) == "A" && resState(b) == "A";
    })) << c.listing();
    for (auto [m, id] :
         std::vector<std::pair<std::string, std::string>>{{"zm1", a}, {"zm2", a}, {"zm3", b}}) {
        std::string listing;
        EXPECT_TRUE(c.waitFor(m + " naming its reservation", [&] {
            listing = c.command(0, {"zvstatus", "-l", m});
            return listing.find("Reservations        = " + id + "\n") != std::string::npos;
        })) << listing;
    }
    std::string step = serial("K");
    int seen = cycles();
    ASSERT_TRUE(c.waitFor("two more cycles", [&] { return cycles() >= seen + 2; }));
    EXPECT_EQ(state(step), "I") << c.listing();
    int code = -1;
    std::string out = c.commandAs(u, 0, {"zvq", "-s", step}, &code);
    EXPECT_NE(out.find("All machines in the Zelvane cluster have one or more job reservations that are "
                       "incompatible with this job step."),
              std::string::npos)
        << out;
    const std::string kept = " : Machine has an active not shared reservation (";
    EXPECT_EQ(countOf(out, kept + a + "). Job step has no reservation."), 2) << out;
    EXPECT_EQ(countOf(out, kept + b + "). Job step has no reservation."), 1) << out;
    for (const char *m : {"zm1", "zm2", "zm3"}) {
        size_t at = out.find(kept);
        bool named = false;
        for (; at != std::string::npos; at = out.find(kept, at + 1)) {
            size_t bol = out.rfind('\n', at);
            bol = bol == std::string::npos ? 0 : bol + 1;
            named = named || out.substr(bol, at - bol).find(m) != std::string::npos;
        }
        EXPECT_TRUE(named) << m << "\n" << out;
    }
    go("K");
    EXPECT_EQ(c.log(0, "NegotiatorLog").find("LOCK ORDER:"), std::string::npos);
}

TEST_F(Reservations, ThroughTheirStatesAndKill9OfBothDaemons) {
    c.allowSignal(9);
    std::string active = clientRes(3, 900, {"zm2"});
    std::string waiting = clientRes(5000, 600, {"zm2"});
    std::string brief = clientRes(2, 6, {"zm3"});
    ASSERT_EQ(active.find('('), std::string::npos) << active;
    ASSERT_EQ(waiting.find('('), std::string::npos) << waiting << c.log(0, "NegotiatorLog");
    ASSERT_EQ(brief.find('('), std::string::npos) << brief;
    EXPECT_EQ(resState(waiting), "W");
    ASSERT_TRUE(c.waitFor("a reservation active", [&] { return resState(active) == "A"; })) << c.listing();
    ASSERT_TRUE(c.waitFor("a reservation complete", [&] { return resState(brief) == "C"; })) << c.listing();
    std::string raw = as(u, {"zvqres", "-r", "-R", waiting});
    EXPECT_EQ(raw.rfind(waiting + "!", 0), 0u) << raw;
    EXPECT_NE(raw.find("!WAITING!"), std::string::npos) << raw;
    EXPECT_NE(raw.find("!1!zm2!0\n"), std::string::npos) << raw;

    // The negotiator dies: once its master has restarted it, the job queue daemon's resync
    // brings both back in their states, and work keeps off the active one's machine.
    ASSERT_NO_FATAL_FAILURE(kill9AndAwaitRestart("Zelva_negotiator"));
    ASSERT_TRUE(c.waitFor("both reservations back", [&] {
        return resState(active) == "A" && resState(waiting) == "W";
    })) << c.listing();
    std::string step = serial("J");
    ASSERT_TRUE(c.waitFor("the job running", [&] { return state(step) == "R"; })) << c.listing();
    EXPECT_NE(on(step).substr(0, 3), "zm2") << c.listing();

    // The job queue daemon dies: it comes back with both from its file and sends them in its 132.
    ASSERT_NO_FATAL_FAILURE(kill9AndAwaitRestart("Zelva_schedd"));
    ASSERT_TRUE(c.logHas(0, "SchedLog", "RES_SYNC: Sent 2 reservations to CM", 60)) << c.listing();
    EXPECT_EQ(resState(active), "A");
    EXPECT_EQ(resState(waiting), "W");
    go("J");
}

TEST_F(Reservations, MadeFromAJobFileItsStepsRunThereOnlyAndZvchresMovesItsEnd) {
    auto step = [&](const std::string &name) {
        return "# @ step_name = " + name + "\n# @ wall_clock_limit = 600\n# @ executable = " + c.home(u) +
               "/wait.sh\n# @ arguments = " + name +
               "\n# @ output = /dev/null\n# @ error = /dev/null\n# @ queue\n";
    };
    c.writeFile(u, "two.cmd", step("fa") + step("fb"));
    // An hour from now; zvchres moves a start by whole minutes, the cluster client to the second.
    // With its year: an hour from now may be in the next one.
    time_t later = time(nullptr) + 3600;
    struct tm tmv;
    gmtime_r(&later, &tmv);
    char date[16], clock[16];
    strftime(date, sizeof date, "%m/%d/%Y", &tmv);
    strftime(clock, sizeof clock, "%H:%M", &tmv);
    int code = -1;
    std::string out = as(u, {"zvmkres", "-t", date, clock, "-d", "30", "-f", c.home(u) + "/two.cmd"}, &code);
    ASSERT_EQ(code, 0) << out << c.listing();
    std::string id = madeId(out);
    const std::string key = "The job \"";
    size_t at = out.find(key);
    ASSERT_NE(at, std::string::npos) << out;
    at += key.size();
    std::string job = out.substr(at, out.find('"', at) - at);
    std::vector<std::string> steps = {job + ".0", job + ".1"};
    ASSERT_TRUE(
        c.waitFor("both steps bound", [&] { return boundTo(steps[0]) == id && boundTo(steps[1]) == id; }))
        << c.commandAs(u, 0, {"zvq", "-l", job}) << c.listing();
    std::string listing = as(u, {"zvqres", "-l", "-R", id});
    const std::string nodes = "Nodes: 1\n";
    at = listing.find(nodes);
    ASSERT_NE(at, std::string::npos) << listing;
    std::string reserved = listing.substr(listing.find_first_not_of(' ', at + nodes.size()), 3);

    // Active: the first step runs on the reserved machine, the second after it, there too.
    std::string moved = c.runAs(u, 0,
                                {binDir() + "/zv_cluster_client", "chstart", c.machine(0).addr,
                                 std::to_string(c.port("NEGOTIATOR_STREAM_PORT")), id, "3"});
    ASSERT_EQ(moved.rfind("code 0", 0), 0u) << moved << c.log(0, "NegotiatorLog");
    ASSERT_TRUE(c.waitFor("the reservation active", [&] { return resState(id) == "A"; })) << c.listing();
    ASSERT_TRUE(c.waitFor("the first step running", [&] { return state(steps[0]) == "R"; })) << c.listing();
    EXPECT_EQ(on(steps[0]).substr(0, 3), reserved) << c.listing();
    EXPECT_EQ(state(steps[1]), "I") << c.listing();
    go("fa");
    ASSERT_TRUE(c.waitFor("the second step running", [&] { return state(steps[1]) == "R"; })) << c.listing();
    EXPECT_EQ(on(steps[1]).substr(0, 3), reserved) << c.listing();

    // Ten minutes more while active: refused to its owner, whom the advance time binds; the
    // administrator's change moves its end.
    auto endLine = [&] {
        std::string l = as(u, {"zvqres", "-l", "-R", id});
        size_t e = l.find("Expected End Time: ");
        return e == std::string::npos ? l : l.substr(e, l.find('\n', e) - e);
    };
    std::string before = endLine();
    out = as(u, {"zvchres", "-d", "+10", "-R", id}, &code);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("RESERVATION_TOO_CLOSE"), std::string::npos) << out;
    out = asRoot({"zvchres", "-d", "+10", "-R", id}, &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("The request to change reservation " + id + " has been sent"), std::string::npos)
        << out;
    EXPECT_NE(as(u, {"zvqres", "-l", "-R", id}).find("Duration: 40 minutes"), std::string::npos);
    EXPECT_NE(endLine(), before);
    go("fb");
}

TEST_F(Reservations, BoundStepsRunInsideTheirReservationAndStayBoundThroughKill9) {
    if (std::string p = unbuilt({"zvbind"}); !p.empty()) GTEST_SKIP() << p << " is not built";
    c.allowSignal(9);
    // Longer than the jobs' wall clock limit: a bound step must end inside it.
    std::string id = clientRes(3, 3600, {"zm2", "zm3"});
    ASSERT_EQ(id.find('('), std::string::npos) << id;
    ASSERT_TRUE(c.waitFor("the reservation active", [&] { return resState(id) == "A"; })) << c.listing();
    // zm1 takes the unbound one; the next three wait: zm2 and zm3 are reserved.
    std::string free_one = serial("F");
    ASSERT_TRUE(c.waitFor("F running", [&] { return state(free_one) == "R"; })) << c.listing();
    // Each run of a bound step leaves a line.
    c.writeFile(
        u, "count.sh",
        "#!/bin/sh\necho run >> \"$HOME/$1.runs\"\nwhile [ ! -e \"$HOME/$1.go\" ]; do sleep 0.1; done\n");
    std::vector<std::string> bound = {serial("A", "count.sh"), serial("B", "count.sh")};
    std::string extra = serial("W");
    int seen = cycles();
    ASSERT_TRUE(c.waitFor("two more cycles", [&] { return cycles() >= seen + 2; }));
    for (const std::string &s : {bound[0], bound[1], extra}) EXPECT_EQ(state(s), "I") << s << c.listing();

    // Another user may not use the reservation: refused by the authenticated name.
    int code = -1;
    std::string out = as(v, {"zvbind", "-R", id, extra}, &code);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("RESERVATION_NO_PERMISSION"), std::string::npos) << out;
    EXPECT_NE(out.find("2512-882"), std::string::npos) << out;
    // Nor unbind another user's step.
    out = as(v, {"zvbind", "-r", extra}, &code);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("RESERVATION_NO_PERMISSION"), std::string::npos) << out;
    EXPECT_NE(out.find("2512-883"), std::string::npos) << out;
    EXPECT_TRUE(c.logHas(0, "NegotiatorLog", "has no permission to bind or unbind step")) << out;
    out = as(u, {"zvbind", "-R", id, bound[0], bound[1], extra}, &code);
    ASSERT_EQ(code, 0) << out;
    ASSERT_TRUE(c.waitFor("both bound steps running",
                          [&] { return state(bound[0]) == "R" && state(bound[1]) == "R"; }))
        << c.listing() << c.log(0, "NegotiatorLog");
    std::vector<std::string> where = {on(bound[0]).substr(0, 3), on(bound[1]).substr(0, 3)};
    std::sort(where.begin(), where.end());
    EXPECT_EQ(where, (std::vector<std::string>{"zm2", "zm3"})) << c.listing();
    EXPECT_EQ(on(free_one).substr(0, 3), "zm1");
    // The third bound one waits for its reservation's machines, though zm1 comes free.
    go("F");
    ASSERT_TRUE(c.waitFor("F done", [&] { return state(free_one) == "C" || state(free_one).empty(); }));
    seen = cycles();
    ASSERT_TRUE(c.waitFor("two more cycles", [&] { return cycles() >= seen + 2; }));
    EXPECT_EQ(state(extra), "I") << c.listing();
    EXPECT_EQ(boundTo(extra), id);
    // The job queue daemon stored every binding it acknowledged.
    ASSERT_TRUE(c.logHas(
        0, "SchedLog", "RES: JobBindCmd: step " + extra + ": change reservation_id from () to (" + id + ")"))
        << c.log(0, "SchedLog");

    std::map<std::string, int> filed;
    size_t log_size = c.log(0, "NegotiatorLog").size();
    for (const std::string &s : {bound[0], extra})
        filed[s] =
            countOf(c.log(0, "NegotiatorLog"), "RES: cmReservation::enqueue_step: " + s +
                                                   " has been added to bound_steps of reservation " + id);
    // Both daemons die, the job queue daemon first: the negotiator learns the bindings again only
    // from the job queue daemon's file, and binds the steps once the reservation is back.
    for (const char *d : {"Zelva_schedd", "Zelva_negotiator"})
        ASSERT_NO_FATAL_FAILURE(kill9AndAwaitRestart(d));
    ASSERT_TRUE(c.waitFor("the reservation back", [&] { return resState(id) == "A"; })) << c.listing();
    for (const std::string &s : {bound[0], bound[1], extra})
        EXPECT_TRUE(c.waitFor(s + " bound again", [&] { return boundTo(s) == id; })) << c.listing();
    // The restarted negotiator filed the waiting and the running step in the reservation again.
    for (const std::string &s : {bound[0], extra}) {
        std::string line =
            "RES: cmReservation::enqueue_step: " + s + " has been added to bound_steps of reservation " + id;
        EXPECT_TRUE(c.waitFor(s + " filed in the reservation again", [&] {
            std::string now = c.log(0, "NegotiatorLog");
            // The log goes on, or starts again with the new process.
            return countOf(now, line) > filed[s] || (now.size() < log_size && countOf(now, line) >= 1);
        })) << c.log(0, "NegotiatorLog");
    }
    // Unbound, the waiting one runs outside the reservation.
    out = as(u, {"zvbind", "-r", extra}, &code);
    ASSERT_EQ(code, 0) << out;
    ASSERT_TRUE(c.waitFor("the unbound step running", [&] { return state(extra) == "R"; })) << c.listing();
    EXPECT_EQ(on(extra).substr(0, 3), "zm1");
    EXPECT_EQ(boundTo(extra), "");
    // The bound running one completes, once.
    go("A");
    ASSERT_TRUE(c.waitFor("A completed", [&] { return state(bound[0]) == "C" || state(bound[0]).empty(); }))
        << c.listing();
    std::ifstream runs(c.home(u) + "/A.runs");
    std::stringstream text;
    text << runs.rdbuf();
    EXPECT_EQ(text.str(), "run\n");
    for (const char *n : {"B", "W"}) go(n);
}

// With preemption at setup: a reservation an administrator makes over a running preemptable job
// suspends it when it enters setup; the job resumes once the reservation is over and runs once.
class ReservationSetup : public Reservations {
protected:
    void configure() override {
        c.set("RESERVATION_SETUP_PREEMPTION = 1");
        // An administrator may reserve a machine that runs preemptable work.
        c.set("RESERVATION_PRIORITY = HIGH");
        c.set("root: type = user\n\tmax_reservations = 5");
    }
};

TEST_F(ReservationSetup, RunningJobSuspendedAtSetupResumesAfterTheEnd) {
    c.writeFile(
        u, "counted.sh",
        "#!/bin/sh\necho x >> \"$HOME/starts\"\nwhile [ ! -e \"$HOME/$1.go\" ]; do sleep 0.1; done\n");
    std::string step = serial("P", "counted.sh");
    ASSERT_TRUE(c.waitFor("the job running", [&] { return state(step) == "R"; })) << c.listing();
    std::string where = on(step).substr(0, 3);
    auto stopped = [&] {
        auto s = statesOf(u.uid);
        if (s.empty()) return false;
        for (auto &p : s)
            if (p.second != 'T') return false;
        return true;
    };
    auto anyStopped = [&] {
        for (auto &p : statesOf(u.uid))
            if (p.second == 'T') return true;
        return false;
    };
    EXPECT_FALSE(anyStopped());
    std::string id = clientRes(4, 8, {where}, true);
    ASSERT_EQ(id.find('('), std::string::npos) << id << c.log(0, "NegotiatorLog");
    ASSERT_TRUE(c.waitFor("the job suspended at setup", stopped)) << c.listing() << c.log(0, "NegotiatorLog");
    EXPECT_TRUE(c.logHas(0, "NegotiatorLog", "RES: Step " + step + " in state Running will be preempted."));
    ASSERT_TRUE(c.waitFor("the reservation complete", [&] { return resState(id) == "C"; })) << c.listing();
    ASSERT_TRUE(c.waitFor("the job resumed", [&] { return !anyStopped() && state(step) == "R"; }))
        << c.listing() << c.log(0, "NegotiatorLog");
    EXPECT_EQ(on(step).substr(0, 3), where);
    go("P");
    ASSERT_TRUE(c.waitFor("the job complete", [&] { return state(step) == "C" || state(step).empty(); }))
        << c.listing();
    EXPECT_EQ(linesOf(slurp(c.home(u) + "/starts")).size(), 1u);
}

// A suspended step resumes only where the end its resume gives it (its old end moved by the time
// it stood suspended) keeps out of a reservation of its machine: suspended by its class's rule on
// zm3 and by an administrator on zm2, both end before the reservation by their old ends and in it
// by their moved ones; neither runs until the reservation is over, then both resume and complete.
class ReservationResume : public Reservations {
protected:
    void configure() override {
        c.set("low: type = class");
        c.set("high: type = class");
        c.set("CLASS = low(1) high(1)");
        c.set("PREEMPT_CLASS[high] = ENOUGH:SU { low }");
    }
    std::string pinned(const std::string &name, const std::string &cls, const std::string &machine, int limit,
                       const std::string &script, const std::string &args) {
        std::string file = name + ".cmd";
        c.writeFile(u, file,
                    "# @ job_name = " + name + "\n# @ class = " + cls +
                        "\n# @ requirements = (Machine == \"" + machine +
                        "\")\n# @ wall_clock_limit = " + std::to_string(limit) +
                        "\n# @ executable = " + c.home(u) + "/" + script + "\n# @ arguments = " + args +
                        "\n# @ output = /dev/null\n# @ error = /dev/null\n# @ queue\n");
        std::string out, id = c.submit(u, 0, file, &out);
        EXPECT_FALSE(id.empty()) << out;
        return id + ".0";
    }
};

TEST_F(ReservationResume, ASuspendedStepWaitsOutAReservationItsMovedEndRunsInto) {
    c.writeFile(u, "short.sh", "#!/bin/sh\nsleep 15\n");
    const std::string zm2 = c.machine(1).name, zm3 = c.machine(2).name;
    // Old ends 50 s after their starts.
    std::string byRule = pinned("A", "low", zm3, 50, "wait.sh", "A");
    std::string byAdmin = pinned("B", "low", zm2, 50, "wait.sh", "B");
    for (const std::string &s : {byRule, byAdmin})
        ASSERT_TRUE(c.waitFor(s + " running", [&] { return state(s) == "R"; })) << c.listing();
    // From about ten seconds after their old ends, for 20 s.
    std::string id = clientRes(58, 20, {zm2, zm3});
    ASSERT_EQ(id.find('('), std::string::npos) << id << c.listing();
    int code = -1;
    std::string out = asRoot({"zvpreempt", "-m", "su", byAdmin.substr(0, byAdmin.rfind('.'))}, &code);
    EXPECT_EQ(code, 0) << out;
    // Ends long before the reservation: it takes A's machine by its class's rule.
    std::string high = pinned("H", "high", zm3, 30, "short.sh", "");
    for (const std::string &s : {byRule, byAdmin})
        ASSERT_TRUE(c.waitFor(s + " suspended", [&] { return state(s) == "E"; })) << c.listing();
    // H's fifteen seconds are the time both stand suspended: their moved ends fall in the
    // reservation.
    ASSERT_TRUE(c.waitFor("H completed", [&] { return state(high) == "C" || state(high).empty(); }))
        << c.listing();
    out = asRoot({"zvpreempt", "-r", byAdmin.substr(0, byAdmin.rfind('.'))}, &code);
    EXPECT_EQ(code, 0) << out;
    // Running seen before the reservation is seen still waiting or active: resumed into it.
    std::vector<std::string> early;
    ASSERT_TRUE(c.waitFor(
        "the reservation complete",
        [&] {
            std::vector<std::string> running;
            for (const std::string &s : {byRule, byAdmin})
                if (state(s) == "R") running.push_back(s);
            std::string rs = resState(id);
            if (rs == "W" || rs == "S" || rs == "A" || rs == "AS")
                for (const std::string &s : running) early.push_back(s + " in " + rs);
            return rs == "C";
        },
        240))
        << c.listing() << (early.empty() ? "" : early.front());
    EXPECT_TRUE(early.empty()) << early.front() << "\n" << c.listing() << c.log(0, "NegotiatorLog");
    for (const std::string &s : {byRule, byAdmin})
        ASSERT_TRUE(c.waitFor(s + " resumed", [&] { return state(s) == "R"; })) << c.listing();
    go("A");
    go("B");
    for (const std::string &s : {byRule, byAdmin})
        EXPECT_TRUE(c.waitFor(s + " completed", [&] { return state(s) == "C" || state(s).empty(); }))
            << c.listing();
}

}  // namespace

namespace {

// Reservations answered made or removed, through kill -9 of either daemon, round after round.
class ReservationsKept : public Reservations {
protected:
    // Twenty deaths of the negotiator in a minute are the test's, not a broken daemon's.
    void configure() override { c.set("RESTARTS_PER_HOUR = 200"); }
    int userLimit(int) override { return 60; }
    // Makes as w until zvmkres answers (a restarted negotiator may not yet know the job queue
    // daemon); the id told, "" when never made.
    std::string makeAs(const ClusterUser &w, const std::vector<std::string> &args) {
        std::string id, out;
        c.waitFor("zvmkres answered made", [&] {
            int code = -1;
            std::vector<std::string> argv = {"zvmkres"};
            argv.insert(argv.end(), args.begin(), args.end());
            out = as(w, argv, &code);
            if (code == 0) id = madeId(out);
            return code == 0;
        });
        EXPECT_FALSE(id.empty()) << out << c.listing();
        return id;
    }
    void makesRightAfterAKill(const std::string &count, bool stall = false);
};

TEST_F(ReservationsKept, MadeSurvivesKill9OfTheNegotiatorRightAfterTheAnswer) {
    c.allowSignal(9);
    std::vector<std::string> made;
    for (int round = 0; round < 20; round++) {
        std::string id = makeAs(u, {"-t", clockIn(30 + 3 * round), "-d", "1", "-n", "1"});
        ASSERT_FALSE(id.empty()) << "round " << round;
        made.push_back(id);
        ASSERT_NO_FATAL_FAILURE(kill9AndAwaitRestart("Zelva_negotiator")) << "round " << round;
    }
    std::vector<std::string> rows;
    c.waitFor("every reservation back", [&] {
        rows = listed();
        for (const std::string &id : made)
            if (rowsOf(rows, id).size() != 1) return false;
        return true;
    });
    for (const std::string &id : made)
        EXPECT_EQ(rowsOf(rows, id), std::vector<std::string>{Cluster::shownOwner(u.name) + " W"})
            << id << "\n"
            << as(u, {"zvqres"});
}

// The first owner may hold two.
class ReservationsRemoved : public ReservationsKept {
protected:
    int userLimit(int own) override { return own == 5 ? 2 : 60; }
};

TEST_F(ReservationsRemoved, RemovedStaysRemovedThroughKill9OfTheNegotiator) {
    c.allowSignal(9);
    for (int round = 0; round < 20; round++) {
        std::vector<std::string> when = {"-t", clockIn(30 + 3 * round), "-d", "1", "-h", "zm2"};
        std::string gone = makeAs(u, when);
        ASSERT_FALSE(gone.empty()) << "round " << round;
        int code = -1;
        std::string out = as(u, {"zvrmres", "-R", gone}, &code);
        ASSERT_EQ(code, 0) << out;
        // Its machine and period are free: another user's make of them is made.
        std::string kept = makeAs(v, when);
        ASSERT_FALSE(kept.empty()) << "round " << round << c.log(0, "NegotiatorLog");
        ASSERT_NO_FATAL_FAILURE(kill9AndAwaitRestart("Zelva_negotiator")) << "round " << round;
        std::vector<std::string> rows;
        ASSERT_TRUE(c.waitFor("the other user's reservation back", [&] {
            rows = listed();
            return rowsOf(rows, kept).size() == 1;
        })) << as(u, {"zvqres"});
        EXPECT_EQ(rowsOf(rows, kept), std::vector<std::string>{Cluster::shownOwner(v.name) + " W"})
            << "round " << round;
        std::vector<std::string> was = rowsOf(rows, gone);
        EXPECT_TRUE(was.empty() || was == std::vector<std::string>{Cluster::shownOwner(u.name) + " CA"})
            << "round " << round << ": " << gone << "\n"
            << as(u, {"zvqres"});
    }
    // The cancelled ones count against nobody's limit: each round's make, and two more, fit in
    // the first owner's two.
    for (int more = 0; more < 2; more++) {
        int code = -1;
        std::string out = as(u, {"zvmkres", "-t", clockIn(200 + 3 * more), "-d", "1", "-n", "1"}, &code);
        EXPECT_EQ(code, 0) << out;
    }
}

// Removals sent the moment a killed negotiator is back, before or after the job queue daemon's
// reservations come in again: each told removed stays removed, and an id nobody made is refused.
TEST_F(ReservationsKept, RemovedRightAfterARestartStaysRemovedAndAnUnknownIdIsRefused) {
    c.allowSignal(9);
    std::vector<std::string> gone;
    for (int round = 0; round < 3; round++) {
        std::string id = makeAs(u, {"-t", clockIn(30 + 3 * round), "-d", "1", "-n", "1"});
        ASSERT_FALSE(id.empty()) << "round " << round;
        ASSERT_NO_FATAL_FAILURE(kill9AndAwaitRestart("Zelva_negotiator")) << "round " << round;
        int code = -1;
        std::string out = as(u, {"zvrmres", "-R", id}, &code);
        if (code == 0)
            gone.push_back(id);
        else
            EXPECT_EQ(out.find("has been sent"), std::string::npos) << out;
    }
    EXPECT_FALSE(gone.empty());
    // Once every daemon's reservations are in again, none told removed is waiting.
    ASSERT_NO_FATAL_FAILURE(kill9AndAwaitRestart("Zelva_negotiator"));
    std::string last = makeAs(u, {"-t", clockIn(80), "-d", "1", "-n", "1"});
    ASSERT_FALSE(last.empty());
    std::vector<std::string> rows = listed();
    for (const std::string &id : gone) {
        std::vector<std::string> was = rowsOf(rows, id);
        EXPECT_TRUE(was.empty() || was == std::vector<std::string>{Cluster::shownOwner(u.name) + " CA"})
            << id << "\n"
            << as(u, {"zvqres"});
    }
    std::string unknown = last.substr(0, last.rfind('.', last.size() - 3)) + ".99999.r";
    int code = -1;
    std::string out = as(u, {"zvrmres", "-R", unknown}, &code);
    EXPECT_NE(code, 0) << out;
    EXPECT_EQ(out.find("has been sent"), std::string::npos) << out;
}

// The number in a reservation id "host.N.r"; -1 for anything else.
int ridOf(const std::string &id) {
    size_t end = id.rfind(".r");
    size_t dot = end == std::string::npos || end == 0 ? std::string::npos : id.rfind('.', end - 1);
    return dot == std::string::npos ? -1 : atoi(id.c_str() + dot + 1);
}

// Makes of count machines sent at once after kill -9 of the negotiator and on at a steady pace
// (never more than the four a user may have waiting) until its successor has made two: each is
// made, none is refused with a limit or missing resources the quota and the machines do not set,
// and the numbers follow on from the last one made before, one for each command. With stall, the
// last machine's execute node is stopped across the restart until a make has been found not
// ready for want of its report.
void ReservationsKept::makesRightAfterAKill(const std::string &count, bool stall) {
    c.allowSignal(9);
    std::string before = makeAs(u, {"-t", clockIn(30), "-d", "1", "-n", "1"});
    ASSERT_GT(ridOf(before), 0) << before;
    struct Stalled {
        pid_t pid = 0;
        void go() {
            if (pid > 0) kill(pid, SIGCONT);
            pid = 0;
        }
        ~Stalled() { go(); }
    } stalled;
    if (stall) {
        stalled.pid = c.daemonPid(2, "Zelva_startd");
        ASSERT_GT(stalled.pid, 0);
        ASSERT_EQ(kill(stalled.pid, SIGSTOP), 0);
    }
    const bool stalled_at_start = stall;
    pid_t was = c.daemonPid(0, "Zelva_negotiator");
    ASSERT_GT(was, 0);
    ASSERT_EQ(kill(was, SIGKILL), 0);
    struct Sent {
        pid_t pid;
        int fd;
    };
    std::vector<Sent> running;
    std::vector<std::string> answers;
    std::vector<int> codes;
    int sent = 0, made_after = 0;
    auto reap = [&](bool all) {
        for (size_t i = 0; i < running.size();) {
            int status = 0;
            if (!childEnded(running[i].pid, &status, all)) {
                i++;
                continue;
            }
            answers.push_back(drain(running[i].fd));
            codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status));
            pid_t now = c.daemonPid(0, "Zelva_negotiator");
            if (codes.back() == 0 && now > 0 && now != was) made_after++;
            running.erase(running.begin() + static_cast<long>(i));
        }
    };
    // Paced, not waited on: the commands' own answers end the loop.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(zvtest::scaled_seconds(120));
    while (made_after < 2 && sent < 40 && std::chrono::steady_clock::now() < deadline) {
        reap(false);
        if (stalled.pid > 0 && occurrences(c.log(0, "NegotiatorLog"), "MakeReservationCmd: not ready") > 0)
            stalled.go();
        if (running.size() < 4) {
            std::vector<std::string> argv = {
                "/usr/bin/env", "TZ=UTC", binDir() + "/zvmkres", "-t", clockIn(40 + 2 * sent), "-d", "1",
                "-n",           count};
            auto [pid, fd] = c.startAs(u, 0, argv);
            ASSERT_GT(pid, 0);
            running.push_back({pid, fd});
            sent++;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    reap(true);
    ASSERT_EQ(static_cast<int>(answers.size()), sent);
    std::vector<int> numbers;
    for (size_t i = 0; i < answers.size(); i++) {
        SCOPED_TRACE("request " + std::to_string(i));
        for (const char *false_reason : {"LIMIT_EXCEEDED", "NO_RESOURCE", "NO_MACHINE", "WRONG_MACHINE"})
            EXPECT_EQ(answers[i].find(false_reason), std::string::npos) << answers[i];
        EXPECT_EQ(codes[i], 0) << answers[i];
        if (codes[i] == 0) numbers.push_back(ridOf(madeId(answers[i])));
    }
    EXPECT_GE(made_after, 1) << "the restarted negotiator made none";
    if (stalled_at_start) {
        EXPECT_EQ(stalled.pid, 0) << "no make waited for the stopped node's report";
    }
    // One number a command, taken in a row after the last made before the kill.
    std::sort(numbers.begin(), numbers.end());
    for (size_t i = 0; i < numbers.size(); i++)
        EXPECT_EQ(numbers[i], ridOf(before) + 1 + static_cast<int>(i)) << as(u, {"zvqres"});
}

TEST_F(ReservationsKept, MakesRightAfterAKillAreMadeAndNumberedOncePerCommand) { makesRightAfterAKill("1"); }

// Every configured machine asked for while the restarted negotiator still waits for one of their
// reports: not ready, asked again, and made; never refused for want of machines.
TEST_F(ReservationsKept, MakesRightAfterAKillOfEveryMachineAreMade) { makesRightAfterAKill("3", true); }

// A duration change zvchres was told is stored survives kill -9 of the negotiator right after the
// answer (or, every other round, of the job queue daemon): zvqres -l shows it after the restart, or
// the command said it was not confirmed.
TEST_F(ReservationsKept, ADurationChangeToldStoredSurvivesKill9OfEitherDaemon) {
    c.allowSignal(9);
    std::string id = makeAs(u, {"-t", clockIn(60), "-d", "10", "-n", "1"});
    ASSERT_FALSE(id.empty());
    auto duration = [&] {
        std::smatch m;
        std::string out = as(u, {"zvqres", "-l", "-R", id});
        return std::regex_search(out, m, std::regex("Duration: ([0-9]+) minutes")) ? atoi(m[1].str().c_str())
                                                                                   : -1;
    };
    const char *rounds_env = getenv("ZV_STORE_ROUNDS");
    int rounds = rounds_env && atoi(rounds_env) > 0 ? atoi(rounds_env) : 2;
    for (int r = 0; r < rounds; r++) {
        const std::string victim = r % 2 ? "Zelva_schedd" : "Zelva_negotiator";
        SCOPED_TRACE("round " + std::to_string(r) + ", kill -9 of " + victim);
        int was = duration();
        ASSERT_GT(was, 0) << as(u, {"zvqres", "-l", "-R", id});
        int code = -1;
        std::string out = as(u, {"zvchres", "-d", "+1", "-R", id}, &code);
        ASSERT_NO_FATAL_FAILURE(kill9AndAwaitRestart(victim));
        if (code != 0) {
            EXPECT_NE(out.find("did not confirm"), std::string::npos) << out;
            continue;
        }
        EXPECT_TRUE(c.waitFor("the change read back", [&] { return duration() == was + 1; }))
            << out << as(u, {"zvqres", "-l", "-R", id});
    }
}

// With the negotiator stopped (its master held, so nothing restarts it), each reservation command
// names the connection failure and exits non-zero, and a job is still submitted and queued.
TEST_F(ReservationsKept, CommandsAgainstAStoppedNegotiatorNameTheConnectionFailure) {
    if (std::string p = unbuilt({"zvbind"}); !p.empty()) GTEST_SKIP() << p << " is not built";
    c.allowSignal(9);
    std::string id = makeAs(u, {"-t", clockIn(30), "-d", "1", "-n", "1"});
    ASSERT_FALSE(id.empty());
    std::string step = serial("held");
    pid_t master = c.machine(0).master, cm = c.daemonPid(0, "Zelva_negotiator");
    ASSERT_GT(cm, 0);
    ASSERT_TRUE(c.stopProcess(master, "the master"));
    ASSERT_EQ(kill(cm, SIGKILL), 0);
    // Its held master does not reap it: gone is a zombie, or no process at all.
    ASSERT_TRUE(c.waitFor("the negotiator gone", [&] {
        std::ifstream f("/proc/" + std::to_string(cm) + "/stat");
        std::string pid, name, st;
        return !(f >> pid >> name >> st) || st == "Z";
    }));
    struct Row {
        std::vector<std::string> args;
    };
    const Row rows[] = {
        {{"zvmkres", "-t", clockIn(60), "-d", "1", "-n", "1"}},
        {{"zvchres", "-d", "+5", "-R", id}},
        {{"zvrmres", "-R", id}},
        {{"zvbind", "-R", id, step}},
    };
    for (const Row &r : rows) {
        int code = -1;
        std::string out = as(u, r.args, &code);
        EXPECT_NE(code, 0) << r.args[0] << ": " << out;
        EXPECT_NE(out.find("RESERVATION_API_CANT_CONNECT"), std::string::npos) << r.args[0] << ": " << out;
        EXPECT_EQ(out.find("RESERVATION_NOT_SUPPORTED"), std::string::npos) << r.args[0] << ": " << out;
    }
    std::string out, job = c.submit(u, 0, "held.cmd", &out);
    EXPECT_FALSE(job.empty()) << out;
    ASSERT_EQ(kill(master, SIGCONT), 0);
    ASSERT_TRUE(c.waitFor("the negotiator restarted", [&] {
        pid_t now = c.daemonPid(0, "Zelva_negotiator");
        return now > 0 && now != cm && c.up(0);
    })) << c.listing();
    if (!job.empty()) {
        EXPECT_TRUE(c.waitFor("the job submitted meanwhile listed", [&] {
            return !state(job + ".0").empty();
        })) << c.commandAs(u, 0, {"zvq"});
    }
    // Nothing a command sent while it was down was taken: the reservation is there as made.
    EXPECT_TRUE(c.waitFor("the reservation back", [&] { return resState(id) == "W"; })) << as(u, {"zvqres"});
}

// The job queue daemon loses its reservation file and dies: it takes its reservations back from
// the negotiator, and never hands their numbers to another request.
TEST_F(ReservationsKept, ALostQueueFileNeverNumbersAnotherUsersReservationTheSame) {
    c.allowSignal(9);
    std::string first = makeAs(u, {"-t", clockIn(30), "-d", "1", "-n", "1"});
    ASSERT_FALSE(first.empty());
    int synced = countOf(c.log(0, "SchedLog"), "RES_SYNC: Sent ");
    std::string spool = c.machine(0).spool();
    unlink((spool + "/reservation_queue.pag").c_str());
    unlink((spool + "/reservation_queue.dir").c_str());
    unlink((spool + "/reservation_queue.pag-wal").c_str());
    unlink((spool + "/reservation_queue.pag-shm").c_str());
    ASSERT_NO_FATAL_FAILURE(kill9AndAwaitRestart("Zelva_schedd"));
    ASSERT_TRUE(c.waitFor("the restarted daemon's resync", [&] {
        return countOf(c.log(0, "SchedLog"), "RES_SYNC: Sent ") > synced;
    })) << c.listing();
    std::string second = makeAs(v, {"-t", clockIn(40), "-d", "1", "-n", "1"});
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, first);
    std::vector<std::string> rows = listed();
    EXPECT_EQ(rowsOf(rows, first), std::vector<std::string>{Cluster::shownOwner(u.name) + " W"})
        << as(u, {"zvqres"});
    EXPECT_EQ(rowsOf(rows, second), std::vector<std::string>{Cluster::shownOwner(v.name) + " W"})
        << as(u, {"zvqres"});
}

// The job queue daemon killed between the negotiator's 0 and its store, and between the store and
// the answer: the command is never told made without a stored copy, and the reservation is listed
// once after the restart.
class ReservationCrash : public ReservationsKept {
protected:
    void run(const char *point) {
#ifndef ZV_CRASH_POINTS
        GTEST_SKIP() << "the daemons have no crash points in this build (ZV_CRASH_POINTS)";
#endif
        (void)point;
        c.allowSignal(9);
        pid_t was = c.daemonPid(0, "Zelva_schedd");
        int synced = countOf(c.log(0, "SchedLog"), "RES_SYNC: Sent ");
        int code = -1;
        std::string out = as(u, {"zvmkres", "-t", clockIn(30), "-d", "1", "-n", "1"}, &code);
        EXPECT_NE(code, 0) << out;
        EXPECT_TRUE(madeId(out).empty()) << out;
        ASSERT_TRUE(c.waitFor("the job queue daemon restarted", [&] {
            pid_t now = c.daemonPid(0, "Zelva_schedd");
            return now > 0 && now != was && c.up(0);
        })) << c.listing();
        std::vector<std::string> rows;
        ASSERT_TRUE(c.waitFor("the reservation listed", [&] {
            rows = listed();
            return rows.size() == 1;
        })) << as(u, {"zvqres"});
        EXPECT_EQ(rows[0].substr(rows[0].find(' ') + 1), Cluster::shownOwner(u.name) + " W");
        // The restarted daemon's resync: it holds the reservation from then on.
        ASSERT_TRUE(c.waitFor("the restarted daemon's resync", [&] {
            return countOf(c.log(0, "SchedLog"), "RES_SYNC: Sent ") > synced;
        })) << c.listing();
        // The daemon holds it: kill -9 of the negotiator brings it back from there.
        ASSERT_NO_FATAL_FAILURE(kill9AndAwaitRestart("Zelva_negotiator"));
        ASSERT_TRUE(c.waitFor("the reservation back", [&] { return listed().size() == 1; }))
            << as(u, {"zvqres"});
    }
};
class ReservationCrashBeforeStore : public ReservationCrash {
    void configure() override {
        ReservationsKept::configure();
        c.set("SCHEDD_CRASH_POINT = reservation_made");
    }
};
class ReservationCrashAfterStore : public ReservationCrash {
    void configure() override {
        ReservationsKept::configure();
        c.set("SCHEDD_CRASH_POINT = reservation_stored");
    }
};
TEST_F(ReservationCrashBeforeStore, NeverToldMadeAndListedOnce) { run("reservation_made"); }
TEST_F(ReservationCrashAfterStore, NeverToldMadeAndListedOnce) { run("reservation_stored"); }

}  // namespace
