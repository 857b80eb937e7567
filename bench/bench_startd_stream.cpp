// Steps per second through one execute node: start orders of short steps back to back to the real
// daemon (real starters, a real user, the job queue daemon's stand-in), from the first order to the
// last final report; the 99th percentile from an accepted order to the step's RUNNING report; and,
// in the same run, the host's fork+exec rate of /bin/true. Each run goes with the node's step
// containers (STEP_CONTAINER = auto) and then without (none); the last line gives the ratio of the
// two rates. Root only.
// Usage: bench_startd_stream [steps per run] [runs]
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include "StepsHarness.h"

using namespace zvtest;
using Clock = std::chrono::steady_clock;

namespace {
int g_steps = 300;
int g_runs = 3;

double spawnRate(double seconds) {
    char *argv[] = {const_cast<char *>("/bin/true"), nullptr};
    int n = 0;
    auto t = Clock::now();
    double s = 0;
    while ((s = std::chrono::duration<double>(Clock::now() - t).count()) < seconds) {
        pid_t p;
        if (posix_spawn(&p, "/bin/true", nullptr, nullptr, argv, environ) != 0) break;
        waitpid(p, nullptr, 0);
        n++;
    }
    return n / s;
}
}  // namespace

class StartdStreamBench : public StepsTest {
protected:
    void SetUp() override {
        StepsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The status reports, with the time each RUNNING and final one came in.
        schedd->leg(
            63, "JobStatus",
            [this](ZvStream &s, PeerRecord &r) {
                bool ok = readStatus(s, r);
                if (ok && !r.strings.empty() && !r.ints.empty()) {
                    std::lock_guard<std::mutex> g(m);
                    if (r.ints[0] == Status::RUNNING && !running.count(r.strings[0]))
                        running[r.strings[0]] = Clock::now();
                    if (r.ints[0] == Status::COMPLETED) finals++;
                }
                return ok;
            },
            [](ZvStream &s, const PeerRecord &, int) {
                s.encode();
                int a = 1;
                return s.route(a) && s.endofrecord(true);
            });
    }
    std::mutex m;
    std::map<std::string, Clock::time_point> running;
    int finals = 0;
};

TEST_F(StartdStreamBench, StepsPerSecond) {
    int job = 1;
    std::map<std::string, double> mean;
    for (const char *setting : {"auto", "none"}) {
        configure(std::string("CLASS = small(64)\nSTEP_CONTAINER = ") + setting + "\n");
        start();
        ASSERT_TRUE(serving()) << log();
        double sum = 0;
        for (int run = 0; run < g_runs; run++) {
            {
                std::lock_guard<std::mutex> g(m);
                running.clear();
                finals = 0;
            }
            std::map<std::string, Clock::time_point> accepted;
            auto t0 = Clock::now();
            for (int i = 0; i < g_steps; i++, job++) {
                ASSERT_EQ(startOrder(makeJob(job, "true")), 1) << log();
                accepted["cm." + std::to_string(job) + ".0"] = Clock::now();
            }
            bool done = eventually(
                [&] {
                    std::lock_guard<std::mutex> g(m);
                    return finals >= g_steps;
                },
                600000);
            ASSERT_TRUE(done) << "a run did not end";
            double secs = std::chrono::duration<double>(Clock::now() - t0).count();
            std::vector<double> lat;
            {
                std::lock_guard<std::mutex> g(m);
                for (auto &a : accepted) {
                    auto r = running.find(a.first);
                    if (r != running.end())
                        lat.push_back(
                            std::chrono::duration<double, std::milli>(r->second - a.second).count());
                }
            }
            std::sort(lat.begin(), lat.end());
            double p99 =
                lat.empty() ? 0 : lat[std::min(lat.size() - 1, static_cast<size_t>(lat.size() * 0.99))];
            double spawns = spawnRate(2.0);
            double rate = g_steps / secs;
            sum += rate;
            printf(
                "STEP_CONTAINER = %s run %d: %d steps in %.2f s = %.1f steps/s; accepted to RUNNING p99 %.0f "
                "ms (%zu seen); fork+exec %.0f/s; ratio %.3f\n",
                setting, run + 1, g_steps, secs, rate, p99, lat.size(), spawns, rate / spawns);
            fflush(stdout);
        }
        mean[setting] = sum / g_runs;
        kill(pid, SIGTERM);
        EXPECT_EQ(waitExit(), 0) << log();
    }
    printf("steps/s with containers %.1f, without %.1f: %.3f of the rate without\n", mean["auto"],
           mean["none"], mean["none"] > 0 ? mean["auto"] / mean["none"] : 0.0);
}

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1) g_steps = atoi(argv[1]);
    if (argc > 2) g_runs = atoi(argv[2]);
    return RUN_ALL_TESTS();
}
