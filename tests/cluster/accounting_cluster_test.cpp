// zvacctmrg on a three-machine cluster: two job queue daemons' histories gathered into one global
// file, every job once, both daemons' files emptied, and a second run gathering only what ended
// since.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "Cluster.h"

using namespace zvcluster;

namespace {

class Accounting : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zvq", "zvacctmrg", "zv_history_dump"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
        // zm1: manager, job queue daemon and node; zm2: job queue daemon and node; zm3: node.
        c.machines(3);
        c.machine(2).schedd = false;
        c.set("MAX_STARTERS = 4");
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvacct");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        c.writeFile(u, "quick.cmd",
                    "# @ executable = /bin/true\n# @ output = /dev/null\n# @ error = /dev/null\n# @ queue\n");
        started = true;
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons of every machine up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the execute nodes known", [&] { return c.machinesKnown(); }));
        global = c.machine(0).dir + "/global";
        std::filesystem::create_directories(global);
    }
    void TearDown() override {
        if (!started) return;
        EXPECT_TRUE(c.stopAll()) << c.listing();
    }

    // n jobs through machine i's job queue daemon, waited for in its history.
    void jobs(size_t i, int n) {
        int before = c.historyRecords(i);
        for (int k = 0; k < n; k++) ASSERT_FALSE(c.submit(u, i, "quick.cmd").empty());
        ASSERT_TRUE(c.waitFor(
            std::to_string(n) + " jobs in " + c.machine(i).name + "'s history",
            [&] { return c.historyRecords(i) >= before + n; }, 180))
            << c.listing();
    }
    // The job ids of every job record in the global directory's files, with their counts.
    std::map<std::string, int> gathered() {
        std::map<std::string, int> ids;
        for (const auto &e : std::filesystem::directory_iterator(global)) {
            if (e.path().filename().string().rfind("globalhist.", 0) != 0) continue;
            std::stringstream dump(runProgram({binDir() + "/zv_history_dump", e.path().string()}, {}));
            for (std::string line; std::getline(dump, line);)
                if (line.rfind("job ", 0) == 0) ids[line.substr(4, line.find(' ', 4) - 4)]++;
        }
        return ids;
    }

    Cluster c;
    ClusterUser u;
    std::string global;
    bool started = false;
};

TEST_F(Accounting, TwoDaemonsHistoriesAreGatheredOnceAndEmptied) {
    jobs(0, 20);
    jobs(1, 20);
    int code = -1;
    std::string out = c.command(0, {"zvacctmrg", "-d", global}, &code);
    EXPECT_EQ(code, 0) << out;
    for (size_t i = 0; i < 2; i++)
        EXPECT_NE(out.find("History transferred successfully from " + c.machine(i).name), std::string::npos)
            << out;
    std::map<std::string, int> ids = gathered();
    EXPECT_EQ(ids.size(), 40u) << out;
    int from[2] = {0, 0};
    for (auto &[id, n] : ids) {
        EXPECT_EQ(n, 1) << id << " gathered " << n << " times";
        for (size_t i = 0; i < 2; i++) from[i] += id.rfind(c.machine(i).name + ".", 0) == 0;
    }
    EXPECT_EQ(from[0], 20);
    EXPECT_EQ(from[1], 20);
    // The daemons empty their files once the command has acknowledged them.
    EXPECT_TRUE(c.waitFor("both histories emptied", [&] {
        return c.historyRecords(0) == 0 && c.historyRecords(1) == 0;
    })) << c.listing();

    // A second run holds only the jobs ended since; no job is in two files.
    jobs(1, 3);
    out = c.command(0, {"zvacctmrg", "-d", global}, &code);
    EXPECT_EQ(code, 0) << out;
    ids = gathered();
    EXPECT_EQ(ids.size(), 43u) << out;
    for (auto &[id, n] : ids) EXPECT_EQ(n, 1) << id;
    // Each run has a file of its own: a run in a minute already taken adds ".1", ".2" ... to the
    // minute's name, in turn.
    out = c.command(0, {"zvacctmrg", "-d", global}, &code);
    EXPECT_EQ(code, 0) << out;
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(global)) names.insert(e.path().filename());
    EXPECT_EQ(names.size(), 3u);
    for (const std::string &n : names) {
        std::string stem = n.substr(0, std::string("globalhist.YYYYMMDDHHmm").size());
        EXPECT_EQ(stem.rfind("globalhist.", 0), 0u) << n;
        if (n.size() == stem.size()) continue;
        int k = std::stoi(n.substr(stem.size() + 1));
        EXPECT_TRUE(names.count(k == 1 ? stem : stem + "." + std::to_string(k - 1))) << n;
    }

    // Only an administrator gathers.
    out = c.commandAs(u, 0, {"zvacctmrg", "-d", global}, &code);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("2512-025"), std::string::npos) << out;

    // zm2's job queue daemon stopped: it cannot be reached, zm1 is gathered all the same.
    jobs(0, 2);
    kill(c.machine(1).master, SIGTERM);
    ASSERT_TRUE(c.waitFor(
        "zm2's master ended", [&] { return c.masterExit(1) >= 0; }, 150));
    out = c.command(0, {"zvacctmrg", "-d", global}, &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("2512-021 Cannot connect to Zelva_schedd on host " + c.machine(1).name + "."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("History transferred successfully from " + c.machine(0).name), std::string::npos)
        << out;
    ids = gathered();
    EXPECT_EQ(ids.size(), 45u) << out;
    for (auto &[id, n] : ids) EXPECT_EQ(n, 1) << id;
}

// zvacctmrg -R after reservations of both job queue daemons have ended: the reservation file holds
// one entry of each, the job history files are left alone, and the daemons' reservation histories
// are emptied.
class AccountingReservations : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvmkres", "zvrmres", "zvqres", "zvacctmrg"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
        c.machines(3);
        c.machine(2).schedd = false;
        c.set("SCHEDULER_TYPE = BACKFILL");
        c.set("RESERVATION_MIN_ADVANCE_TIME = 0");
        c.set("ACCT = A_ON A_RES");
        for (size_t i = 0; i < 2; i++)
            c.machine(i).stanza +=
                "\tRESERVATION_HISTORY = " + c.machine(i).spool() + "/reservation_history\n";
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvacres");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        c.set(u.name + ": type = user\n\tmax_reservations = 4");
        c.writeConfig();
        started = true;
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons of every machine up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the execute nodes known", [&] { return c.machinesKnown(); }));
        global = c.machine(0).dir + "/global";
        std::filesystem::create_directories(global);
    }
    void TearDown() override {
        if (!started) return;
        EXPECT_TRUE(c.stopAll()) << c.listing();
    }
    // A reservation through machine i's job queue daemon, half an hour from now: its id.
    std::string make(size_t i) {
        time_t t = time(nullptr) + 1800;
        struct tm tmv;
        gmtime_r(&t, &tmv);
        char when[64];
        snprintf(when, sizeof when, "%02d/%02d/%04d %02d:%02d", tmv.tm_mon + 1, tmv.tm_mday,
                 tmv.tm_year + 1900, tmv.tm_hour, tmv.tm_min);
        int code = -1;
        std::string out = c.runAs(
            u, i, {"/usr/bin/env", "TZ=UTC", binDir() + "/zvmkres", "-t", when, "-d", "10", "-n", "1"},
            &code);
        const std::string key = "The reservation ";
        size_t at = out.find(key);
        EXPECT_EQ(code, 0) << out;
        if (at == std::string::npos) return "";
        at += key.size();
        return out.substr(at, out.find(' ', at) - at);
    }
    std::string spoolFile(size_t i, const std::string &name) {
        return slurp(c.machine(i).spool() + "/" + name);
    }

    Cluster c;
    ClusterUser u;
    std::string global;
    bool started = false;
};

TEST_F(AccountingReservations, GatheredWithDashRAfterTheyEnded) {
    std::string r1 = make(0), r2 = make(1);
    ASSERT_FALSE(r1.empty() || r2.empty());
    for (const std::string &r : {r1, r2}) {
        int code = -1;
        std::string out = c.commandAs(u, 0, {"zvrmres", "-R", r}, &code);
        EXPECT_EQ(code, 0) << out;
    }
    for (size_t i = 0; i < 2; i++) {
        const std::string &r = i ? r2 : r1;
        ASSERT_TRUE(c.waitFor(r + " in " + c.machine(i).name + "'s reservation history", [&] {
            return spoolFile(i, "reservation_history").find(r + "!") != std::string::npos;
        })) << c.log(i, "SchedLog");
    }
    const std::string whole = spoolFile(0, "reservation_history") + spoolFile(1, "reservation_history");
    int code = -1;
    std::string out =
        c.command(0, {"zvacctmrg", "-h", c.machine(0).name, c.machine(1).name, "-R", "-d", global}, &code);
    EXPECT_EQ(code, 0) << out;
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(global)) names.push_back(e.path().filename());
    ASSERT_EQ(names.size(), 1u) << out;
    EXPECT_EQ(names[0].rfind("reservation_globalhist.", 0), 0u) << names[0];
    std::string got = slurp(global + "/" + names[0]);
    EXPECT_EQ(got, whole) << out;
    for (const std::string &r : {r1, r2}) {
        size_t n = 0;
        for (size_t p = got.find(r + "!"); p != std::string::npos; p = got.find(r + "!", p + 1)) n++;
        EXPECT_EQ(n, 1u) << r << "\n" << got;
    }
    EXPECT_TRUE(c.waitFor("both reservation histories emptied", [&] {
        return spoolFile(0, "reservation_history").empty() && spoolFile(1, "reservation_history").empty();
    }));
}

}  // namespace
