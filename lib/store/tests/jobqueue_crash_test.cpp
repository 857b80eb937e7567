// A writer process is killed at random moments during a stream of queue operations; the queue,
// opened again, must hold every operation the writer saw return, and at most the one in flight.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "TempDir.h"
#include "store/JobQueue.h"

using zvtest::TempDir;

namespace {

// Expected queue contents. Parent and writer start each round from equal copies, and nextKey only
// grows, so the key of a terminated job is not used again.
struct Model {
    std::map<int, JobQueue::Records> jobs;
    int nextKey = 1;
};

enum Kind { STORE, UPDATE_JOB, UPDATE_STEP, TERMINATE, COMPRESS };

struct Op {
    Kind kind = STORE;
    int key = 0;
    int step = 0;
    JobQueue::Records records;
    std::string data;
};

// n is a lower bound, not the exact length: with n = 1, key 5, part -1 and seq 0 the result is the
// whole prefix "5/-1/0|". The filler can be any byte value, zero included, so the queue has to
// keep binary data intact.
std::string payload(std::mt19937 &rng, int key, int part, int seq) {
    size_t n = std::uniform_int_distribution<size_t>(1, 4000)(rng);
    std::string s = std::to_string(key) + "/" + std::to_string(part) + "/" + std::to_string(seq) + "|";
    while (s.size() < n) s += static_cast<char>(rng() & 0xff);
    return s;
}

// The same seed and model give the same operation in the writer and in the checker.
Op next_op(std::mt19937 &rng, const Model &m, int seq) {
    Op op;
    int r = std::uniform_int_distribution<int>(0, 99)(rng);
    // An empty model forces a STORE, because every later branch picks an existing job and size() -
    // 1 would wrap around.
    if (m.jobs.empty() || r < 30) {
        op.kind = STORE;
        op.records.key = m.nextKey;
        op.records.job = payload(rng, op.records.key, -1, seq);
        int steps = std::uniform_int_distribution<int>(1, 20)(rng);
        for (int i = 0; i < steps; i++) op.records.steps.push_back(payload(rng, op.records.key, i, seq));
        return op;
    }
    auto it = m.jobs.begin();
    std::advance(it, std::uniform_int_distribution<size_t>(0, m.jobs.size() - 1)(rng));
    op.key = it->first;
    if (r < 50) {
        op.kind = UPDATE_JOB;
        op.data = payload(rng, op.key, -1, seq);
    } else if (r < 85) {
        op.kind = UPDATE_STEP;
        // STORE creates at least one step, so the upper bound is never negative.
        op.step = std::uniform_int_distribution<int>(0, (int)it->second.steps.size() - 1)(rng);
        op.data = payload(rng, op.key, op.step, seq);
    } else if (r < 99) {
        op.kind = TERMINATE;
    } else {
        op.kind = COMPRESS;
    }
    return op;
}

void apply(Model &m, const Op &op) {
    switch (op.kind) {
        case STORE:
            m.jobs[op.records.key] = op.records;
            m.nextKey++;
            break;
        case UPDATE_JOB:
            m.jobs[op.key].job = op.data;
            break;
        case UPDATE_STEP:
            m.jobs[op.key].steps[op.step] = op.data;
            break;
        case TERMINATE:
            m.jobs.erase(op.key);
            break;
        case COMPRESS:
            break;
    }
}

int apply(JobQueue &q, const Op &op) {
    switch (op.kind) {
        case STORE:
            return q.storeRecords(op.records);
        case UPDATE_JOB:
            return q.updateJobRecord(op.key, op.data);
        case UPDATE_STEP:
            return q.updateStepRecord(op.key, op.step, op.data);
        case TERMINATE:
            return q.removeRecords(op.key);
        case COMPRESS:
            return q.compress();
    }
    return -1;
}

// The size check comes first because the loop tests only ia and relies on ib not running out
// before it.
bool same(const std::map<int, JobQueue::Records> &a, const std::map<int, JobQueue::Records> &b) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
        if (ia->first != ib->first || ia->second.job != ib->second.job ||
            ia->second.steps != ib->second.steps)
            return false;
    return true;
}

// Runs in the forked child until killed. It leaves through _exit so that the test framework state
// copied from the parent is not run down a second time.
[[noreturn]] void writer(const std::string &name, Model m, unsigned seed, int ackFd) {
    std::mt19937 rng(seed);
    try {
        JobQueue q(name.c_str(), O_RDWR | O_CREAT, 0660);
        for (int seq = 0;; seq++) {
            Op op = next_op(rng, m, seq);
            if (apply(q, op) != 0) _exit(3);
            apply(m, op);
            int c = q.getCluster();  // the counter too must keep what it handed out
            // Sent only after the operation has returned. A kill between the two writes leaves
            // half a pair, which the parent drops, so that finished operation is then checked as
            // the one in flight.
            if (write(ackFd, &seq, sizeof seq) != sizeof seq) _exit(4);
            if (write(ackFd, &c, sizeof c) != sizeof c) _exit(4);
        }
    } catch (...) {
        _exit(5);
    }
}

}  // namespace

TEST(JobQueueCrash, EveryAcknowledgedOperationSurvivesAKill) {
    TempDir dir;
    std::string name = dir / "job_queue";
    std::mt19937 timing(12345);
    Model model;
    int lastCounter = 0;
    int totalAcked = 0;
    for (int round = 0; round < 12; round++) {
        unsigned seed = 1000 + round;
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        // The parent reads only after the kill, so a full pipe would block the writer. At 8 bytes
        // per operation, 1 MiB holds 131072 of them.
        fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            writer(name, model, seed, fds[1]);
        }
        // Without this the parent would hold a write end itself, and the read loop below would
        // never see end of file.
        close(fds[1]);
        int delay = std::uniform_int_distribution<int>(5, 300)(timing);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        // Exit codes 3, 4 and 5 from the writer end up here as failures.
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself, status " << status;

        int acked = 0, counter = lastCounter;
        int pair[2];
        while (read(fds[0], pair, sizeof pair) == sizeof pair) {
            ASSERT_EQ(acked, pair[0]);
            ASSERT_GT(pair[1], counter);
            counter = pair[1];
            acked++;
        }
        close(fds[0]);
        totalAcked += acked;

        // Replaying from the same seed and starting model rebuilds the writer's operations. After
        // the acknowledged ones, rng stands exactly where the writer drew its next, which goes
        // into withNext.
        std::mt19937 rng(seed);
        for (int i = 0; i < acked; i++) apply(model, next_op(rng, model, i));
        Model withNext = model;
        apply(withNext, next_op(rng, withNext, acked));

        // O_CREAT is needed here too, as an early kill may come before the writer has created the
        // queue.
        JobQueue q(name.c_str(), O_RDWR | O_CREAT, 0660);
        std::map<int, JobQueue::Records> found;
        ASSERT_EQ(0, q.scanRecords([&](const JobQueue::Records &r) {
            found[r.key] = r;
            return 0;
        }));
        // Both are true when the operation in flight was a COMPRESS, which changes no records;
        // either model then serves.
        bool atAcked = same(found, model.jobs), withInFlight = same(found, withNext.jobs);
        ASSERT_TRUE(atAcked || withInFlight)
            << "round " << round << ": " << acked << " acknowledged, " << found.size() << " jobs found, "
            << model.jobs.size() << " expected";
        // The next writer must start from what the queue really holds, or its updates could name
        // absent jobs.
        if (!atAcked) model = withNext;
        lastCounter = q.getCluster();
        // Strictly greater, but not necessarily by one: the writer may have drawn a number it did
        // not live to report.
        ASSERT_GT(lastCounter, counter);
    }
    // Rules out a run in which every kill came before the first acknowledgement and nothing was
    // tested.
    EXPECT_GT(totalAcked, 0);
    RecordProperty("acknowledged", totalAcked);
}
