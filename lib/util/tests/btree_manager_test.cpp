/*
 * Tests the ordered tree manager with four element kinds, each tied in by a compare function and
 * BTreeTraits specializations: counted elements, records made on demand, machines with a lock, and
 * jobs that must already exist. The CountedTree tests follow reference counts and a death counter
 * to see when the tree takes, keeps and drops an element. The print tests route log lines into the
 * shared captured vector, strip the header in bodies and compare the rest. The last tests let a
 * child process die and match its message.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <map>
#include <random>
#include <regex>
#include <thread>
#include <vector>

#include "log/dprintf.h"
#include "text/zvstring.h"
#include "thread/Semaphore.h"
#include "util/BTreeManager.h"
#include "util/BTreePrint.h"

namespace {

// A reference-counted element that deletes itself at its last release and counts its deaths.
struct Counted {
    // Shared by all elements, so SetUp sets it back to 0 before each CountedTree test; atomic
    // because several threads release elements in the concurrent test.
    static std::atomic<int> destroyed;
    explicit Counted(int k) : key(k) {}
    ~Counted() { destroyed++; }
    int get_ref(const char *) { return ++refs; }
    // The decremented value is kept in n, so just one releasing thread sees 0 and deletes, and the
    // return does not read the deleted object. A count below 0 means a release without a matching
    // get_ref and aborts. An element released to 0 must have come from new.
    int rel_ref(const char *) {
        int n = --refs;
        if (n < 0) abort();
        if (n == 0) delete this;
        return n;
    }
    int key;
    // Starts at 0: a new element has no holder until get_ref, so one that enqueue refused can be
    // deleted directly.
    std::atomic<int> refs{0};
};
std::atomic<int> Counted::destroyed{0};

// The element comes first and the key second. Comparing instead of subtracting avoids int overflow
// for keys far apart.
int counted_compare(void *element, void *key) {
    int a = static_cast<Counted *>(element)->key, b = *static_cast<int *>(key);
    return a < b ? -1 : a > b ? 1 : 0;
}

// A record made on demand from its name, not counted, as class records are.
struct Named {
    explicit Named(const char *n) : name(n) {}
    string name;
};
int named_compare(void *element, void *key) {
    return std::strcmp(static_cast<Named *>(element)->name.c_str(), static_cast<const char *>(key));
}

struct Job {
    string id;
};

// A machine with its own lock, as the central manager's are.
struct Mach {
    Mach(const char *n, double p, double l) : name(n), priority(p), loadavg(l) {}
    string name;
    double priority, loadavg;
    Semaphore lock{1, 0};
};
int mach_compare(void *element, void *key) {
    return std::strcmp(static_cast<Mach *>(element)->name.c_str(), static_cast<Mach *>(key)->name.c_str());
}
int job_compare(void *element, void *key) {
    return static_cast<Job *>(element)->id.compare(*static_cast<string *>(key));
}

}  // namespace

// Specializations must be declared in a namespace that encloses the primary template and before a
// use that would instantiate it, so the unnamed namespace is closed above and reopened for the
// tests.
template <>
struct BTreeTraits<Counted, int> : BTreeTraitsBase<Counted, int> {
    static constexpr bool counted = true;
    static void print(Counted *e) { BTreePrint::step(string(e->key).c_str()); }
};

template <>
struct BTreeTraits<Named, char> : BTreeTraitsBase<Named, char> {
    // With this set, the tests expect do_get to make an absent record; for Job, which does not set
    // it, they expect a fatal error.
    static constexpr bool creatable = true;
    static Named *create(char *name) { return new Named(name); }
    static void print(Named *e) { BTreePrint::classRecord(e->name.c_str()); }
    static const char *type_name() { return "ClassRec"; }
};

// The same records with a maker that is out of storage.
template <>
struct BTreeTraits<Named, const char> : BTreeTraitsBase<Named, const char> {
    static constexpr bool creatable = true;
    static Named *create(const char *) { return nullptr; }
    static const char *type_name() { return "ClassRec"; }
};

template <>
struct BTreeTraits<Mach, Mach> : BTreeTraitsBase<Mach, Mach> {
    static void print(Mach *m) { BTreePrint::machine(m->name.c_str(), m->priority, m->loadavg, m->lock); }
};

template <>
struct BTreeTraits<Job, string> : BTreeTraitsBase<Job, string> {
    static const char *type_name() { return "cmJob"; }
};

namespace {

std::vector<std::string> captured;
void capture(const char *line, void *) { captured.push_back(line); }

// The captured lines with the log header (the time, and the program's name when it has one)
// taken off.
std::vector<std::string> bodies() {
    // The header ends with one blank after the time, and the optional name must start with a
    // letter or underscore. A body such as " LOCK: Requested" starts with a blank of its own, so
    // LOCK is not taken for the program's name.
    static const std::regex header("^[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ([A-Za-z_]+: )?");
    std::vector<std::string> out;
    for (auto &l : captured)
        out.push_back(std::regex_replace(l, header, "", std::regex_constants::format_first_only));
    return out;
}

class CountedTree : public ::testing::Test {
protected:
    BTreeManager<Counted, int> tree{counted_compare};
    void SetUp() override { Counted::destroyed = 0; }
    // Returns an element with two references, the creator's and the tree's. The caller must
    // release the first, or the element outlives its removal from the tree.
    Counted *add(int k) {
        Counted *e = new Counted(k);
        e->get_ref(nullptr);  // the creator's reference
        EXPECT_TRUE(tree.enqueue(e, &k));
        EXPECT_EQ(e->refs, 2);
        return e;
    }
};

TEST_F(CountedTree, ReferencesFollowTheElementInAndOut) {
    Counted *a = add(5);
    // This one is on the stack, so taking a reference and releasing it would run delete on it; the
    // refused enqueue must leave refs at 0.
    Counted dup(5);
    int k = 5;
    EXPECT_FALSE(tree.enqueue(&dup, &k));  // duplicate key: nothing inserted, no reference taken
    EXPECT_EQ(dup.refs, 0);
    EXPECT_EQ(a->refs, 2);

    EXPECT_EQ(tree.find(&k), a);
    EXPECT_EQ(tree.find(&k), a);
    EXPECT_EQ(a->refs, 4);  // one per lookup
    a->rel_ref(nullptr);
    a->rel_ref(nullptr);
    a->rel_ref(nullptr);  // the creator lets go; the tree keeps it alive
    EXPECT_EQ(a->refs, 1);

    BTreeManager<Counted, int>::Path mine;
    // The count is 2 here, the tree's and this lookup's; dequeue lowers it to 1, and the release
    // below deletes the element.
    Counted *held = tree.find(mine, &k);  // a lookup's reference is outstanding
    EXPECT_TRUE(tree.dequeue(&k));
    EXPECT_EQ(Counted::destroyed, 0);
    EXPECT_EQ(held->refs, 1);
    held->rel_ref(nullptr);
    EXPECT_EQ(Counted::destroyed, 1);
    EXPECT_FALSE(tree.dequeue(&k));
    EXPECT_EQ(tree.find(&k), nullptr);

    Counted *b = add(6);
    b->rel_ref(nullptr);
    int k6 = 6;
    EXPECT_TRUE(tree.dequeue(&k6));  // the tree was the only holder
    EXPECT_EQ(Counted::destroyed, 2);
    EXPECT_EQ(tree.count(), 0);
}

TEST_F(CountedTree, ManyKeysThroughSplitsAndMergesAgainstAMap) {
    std::map<int, Counted *> ref;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, 3999);
    for (int round = 0; round < 20000; round++) {
        int k = pick(rng);
        // About two of three rounds insert. With 20000 rounds over 4000 keys, duplicate inserts
        // and removals of absent keys both come up.
        if (rng() % 3) {
            Counted *e = new Counted(k);
            // No creator's reference is taken, so the tree is the sole holder and a later dequeue
            // deletes the element.
            bool in = tree.enqueue(e, &k);
            ASSERT_EQ(in, ref.count(k) == 0);
            if (in)
                ref[k] = e;
            else
                delete e;
        } else {
            bool out = tree.dequeue(&k);
            ASSERT_EQ(out, ref.count(k) == 1);
            ref.erase(k);
        }
    }
    ASSERT_EQ(tree.count(), static_cast<int>(ref.size()));
    ASSERT_EQ(tree.tree().check(false), 0);
    std::vector<int> order;
    // The vector reaches the lambda, which has no captures, through the first void pointer.
    // std::map is sorted by key, so the comparison below checks the order too.
    tree.scan([](Counted *e, void *a, void *) { static_cast<std::vector<int> *>(a)->push_back(e->key); },
              &order, nullptr);
    std::vector<int> want;
    for (auto &kv : ref) {
        want.push_back(kv.first);
        EXPECT_EQ(kv.second->refs, 1);
    }
    EXPECT_EQ(order, want);
    for (auto &kv : ref) {
        int k = kv.first;
        ASSERT_TRUE(tree.dequeue(&k));
    }
    EXPECT_EQ(tree.count(), 0);
}

TEST_F(CountedTree, ScanWithoutAFunctionWritesPrintLinesInKeyOrder) {
    tree.scan(nullptr, nullptr, nullptr);  // empty: nothing
    for (int k : {30, 10, 20}) add(k)->rel_ref(nullptr);
    captured.clear();
    dprintf_set_capture(capture, nullptr);
    tree.scan(nullptr, nullptr, nullptr);
    dprintf_set_capture(nullptr, nullptr);
    EXPECT_EQ(bodies(), (std::vector<std::string>{"\t\t\tFound step 10\n", "\t\t\tFound step 20\n",
                                                  "\t\t\tFound step 30\n"}));
    for (int k : {10, 20, 30}) tree.dequeue(&k);
}

TEST_F(CountedTree, ConcurrentWritersAndSharedReaders) {
    const int kThreads = 4, kPer = 500;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; t++) {
        workers.emplace_back([this, t] {
            for (int i = 0; i < kPer; i++) {
                // Each thread has its own range of keys, 1000 to 1499 for thread 2, so no insert
                // meets a duplicate and a removal hits the thread's own element.
                int k = t * kPer + i;
                tree.enqueue(new Counted(k), &k);
                Counted *e = tree.find(&k);
                if (e) e->rel_ref(nullptr);
                if (i % 2) tree.dequeue(&k);
            }
        });
    }
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    // Key 0 is inserted with i = 0, which is even, so the writers never remove it: a lookup gives
    // null before the insert and that element after it.
    std::thread reader([&] {
        BTreeManager<Counted, int>::Path mine;
        while (!stop) {
            int k = 0;
            if (Counted *e = tree.find(mine, &k)) {
                if (e->key != 0) bad++;
                e->rel_ref(nullptr);
            }
        }
    });
    // The writers are joined before stop is set, so the reader can overlap them to the last write.
    for (auto &w : workers) w.join();
    stop = true;
    reader.join();
    EXPECT_EQ(bad, 0);
    // Odd i are removed: 1000 of the 2000 elements stay and 1000 are destroyed.
    EXPECT_EQ(tree.count(), kThreads * kPer / 2);
    EXPECT_EQ(tree.tree().check(false), 0);
    EXPECT_EQ(Counted::destroyed, kThreads * kPer / 2);
    tree.p();
    BTreeManager<Counted, int>::Path walk;
    std::vector<int> left;
    tree.do_scan(
        walk, [](Counted *e, void *a, void *) { static_cast<std::vector<int> *>(a)->push_back(e->key); },
        &left, nullptr);
    // The keys were collected first, so nothing is removed while the scan still walks the tree.
    for (int k : left) tree.do_dequeue(&k);
    tree.v();
    EXPECT_EQ(Counted::destroyed, kThreads * kPer);
}

TEST(BTreeManagerGet, CreatesAnAbsentNamedRecord) {
    BTreeManager<Named, char> classes(named_compare, 32, 16);
    // A writable array, because the key type is char and a literal would not convert.
    char name[] = "large";
    Named *made = classes.do_get(name);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->name.c_str(), "large");
    EXPECT_EQ(classes.do_find(name), made);
    EXPECT_EQ(classes.do_get(name), made);
    EXPECT_EQ(classes.count(), 1);
    std::vector<Named *> all;
    classes.do_scan([](Named *e, void *a, void *) { static_cast<std::vector<Named *> *>(a)->push_back(e); },
                    &all, nullptr);
    // These records are not counted, so the test frees them itself, after the scan has finished.
    for (Named *n : all) delete n;
}

TEST(BTreeManagerPrint, ClassRecordsAndMachinesWriteTheirLines) {
    BTreeManager<Named, char> classes(named_compare, 32, 16);
    char small[] = "small", large[] = "large";
    classes.do_get(small);
    classes.do_get(large);
    Mach a("nodeA", 2.5, 0.25), b("nodeB", -1, 3);
    BTreeManager<Mach, Mach> machines(mach_compare);
    ASSERT_TRUE(machines.enqueue(&b, nullptr));
    ASSERT_TRUE(machines.enqueue(&a, nullptr));

    unsigned long long flags = dprintf_get_flags();
    dprintf_set_flags(flags | D_LOCKING);
    captured.clear();
    // The machine's lock is held shared exactly while its line is written.
    static std::vector<int> shared_at_line;
    // Static so that the log callback can reach it without captures, and therefore cleared in case
    // the test is repeated.
    shared_at_line.clear();
    static Mach *watched[2] = {&a, &b};
    dprintf_set_capture(
        [](const char *line, void *) {
            captured.push_back(line);
            if (std::strstr(line, "\t\tmachine "))
                shared_at_line.push_back(watched[std::strstr(line, "nodeA") ? 0 : 1]->lock.sharedLocks());
        },
        nullptr);
    classes.do_scan(nullptr, nullptr, nullptr);
    machines.do_scan(nullptr, nullptr, nullptr);
    dprintf_set_capture(nullptr, nullptr);
    dprintf_set_flags(flags);

    EXPECT_EQ(bodies(),
              (std::vector<std::string>{
                  "\t\tClass large\n",
                  "\t\tClass small\n",
                  " LOCK: Requested shared lock for cmMachine for machine nodeA in print_contents\n",
                  " LOCK: Acquired shared lock for cmMachine for machine nodeA in print_contents\n",
                  "\t\tmachine nodeA   priority=2.500000   loadavg=0.250000\n",
                  " LOCK: Released shared lock for cmMachine for machine nodeA in print_contents\n\n",
                  " LOCK: Requested shared lock for cmMachine for machine nodeB in print_contents\n",
                  " LOCK: Acquired shared lock for cmMachine for machine nodeB in print_contents\n",
                  "\t\tmachine nodeB   priority=-1.000000   loadavg=3.000000\n",
                  " LOCK: Released shared lock for cmMachine for machine nodeB in print_contents\n\n",
              }));
    EXPECT_EQ(shared_at_line, (std::vector<int>{1, 1}));
    EXPECT_EQ(a.lock.sharedLocks(), 0);
    EXPECT_EQ(a.lock.value(), 1);

    // The lock lines are written only with lock tracing on; the machine line always.
    captured.clear();
    // The cast comes before the complement so that the mask has the full width of the flags and
    // clears no higher one.
    dprintf_set_flags(flags & ~(unsigned long long)D_LOCKING);
    dprintf_set_capture(capture, nullptr);
    machines.do_scan(nullptr, nullptr, nullptr);
    dprintf_set_capture(nullptr, nullptr);
    dprintf_set_flags(flags);
    EXPECT_EQ(bodies(),
              (std::vector<std::string>{"\t\tmachine nodeA   priority=2.500000   loadavg=0.250000\n",
                                        "\t\tmachine nodeB   priority=-1.000000   loadavg=3.000000\n"}));

    std::vector<Named *> all;
    classes.do_scan([](Named *e, void *v, void *) { static_cast<std::vector<Named *> *>(v)->push_back(e); },
                    &all, nullptr);
    for (Named *n : all) delete n;
}

TEST(BTreeManagerGetDeathTest, AbsentJobIsAFatalProgramError) {
    // The threadsafe style starts the test program afresh for the child, which matters because
    // earlier tests ran threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    BTreeManager<Job, string> jobs(job_compare);
    Job present{"hostA.1"};
    string k1("hostA.1");
    ASSERT_TRUE(jobs.do_enqueue(&present, &k1));
    EXPECT_EQ(jobs.do_get(&k1), &present);
    string missing("hostB.7");
    // The statement runs in the child, so its signal settings do not reach the parent.
    EXPECT_EXIT(
        {
            signal(SIGBUS, SIG_DFL);  // sanitizers catch it otherwise
            jobs.do_get(&missing);
        },
        ::testing::KilledBySignal(SIGBUS), "Invalid use of get function for cmJob hostB.7");
    // A process that survives the signal still ends, through the fatal call at the manager's position.
    auto ended_otherwise = [](int status) { return !(WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS); };
    EXPECT_EXIT(
        {
            signal(SIGBUS, SIG_IGN);
            jobs.do_get(&missing);
        },
        ended_otherwise, "lib/util/BTreeManager: 320: Invalid use of get function for cmJob hostB.7");
}

TEST(BTreeManagerGetDeathTest, NoStorageForANewRecordIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // create returns null for this key type, so do_get has no record to hand back and must end the
    // process.
    BTreeManager<Named, const char> none(named_compare);
    EXPECT_DEATH(none.do_get("small"),
                 "lib/util/BTreeManager: 320: No storage for creation of ClassRec small");
}

}  // namespace
