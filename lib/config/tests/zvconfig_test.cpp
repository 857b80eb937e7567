/*
 * Exercises the configuration in force: how a generation is loaded from text and installed, how
 * settings and stanzas are looked up in it, and how ConfigHold keeps one generation alive for a
 * reader while others are installed. The installed generation is shared by the whole process, so
 * each test that reads settings installs its own first. Smaller tests cover the release of refused
 * elements, reference counts, the abort of a default that was not overridden, and the turning of
 * elements into expression values.
 */
#include "config/ZvConfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "config/ConfigGeneration.h"
#include "config/ConfigHold.h"
#include "config/ContextVariables.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "model/core/Context.h"

namespace {

ConfigGeneration *generation(const char *cfg, const char *adm) {
    ConfigGeneration *g = new ConfigGeneration();
    g->loadText(cfg, adm, "node1");
    return g;
}

TEST(ZvConfig, ParamFindStanzaAndGenerations) {
    ZvConfig::install(generation("print_btree_info = TRUE\nSPOOL = /var/spool/zv\n",
                                 "default: type = class\n  maxjobs = 9\nsmall: type = class\n  maxjobs = 1\n"
                                 "node1: type = machine\n  SPOOL = /local/spool\n"));
    // Taken after the first install, because other tests in the same process may have raised the
    // count already; only the step of one is checked below.
    int first = ZvConfig::global_config_count;
    ZvConfig rec;
    EXPECT_TRUE(rec.isCurrent());

    // The caller owns what param returns and releases it with free.
    char *v = param("spool");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "/local/spool") << "the local machine's stanza wins over the setting";
    free(v);
    EXPECT_EQ(param("NO_SUCH_KEYWORD"), nullptr);
    EXPECT_TRUE(param_has_value_ic("print_btree_info", "true"));
    EXPECT_FALSE(param_has_value_ic("print_btree_info_cm", "true"));

    EXPECT_EQ(ZvConfig::find_stanza("small", STANZA_CLASS)->getInt("maxjobs", -1), 1);
    // No class stanza is called unknown, so the class default answers with its maxjobs of 9.
    Stanza *d = ZvConfig::find_stanza("unknown", STANZA_CLASS);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isDefault());
    EXPECT_EQ(d->getInt("maxjobs", -1), 9);
    ASSERT_NE(ZvConfig::find_stanza("anyone", STANZA_USER), nullptr) << "a default exists for every type";
    // The text has two class stanzas, but the tree counts only small: the default is not among its
    // entries.
    EXPECT_EQ(ZvConfig::select_tree(STANZA_CLASS).size(), 1u);

    ZvConfig::install(generation("SCHEDULER_TYPE = 0\n", nullptr));
    EXPECT_EQ(ZvConfig::global_config_count, first + 1);
    EXPECT_FALSE(rec.isCurrent()) << "a record of the old generation is no longer current";
    EXPECT_EQ(ZvConfig::this_cluster->scheduler_type, GANG);
}

// A re-read on another thread does not free the generation a reader holds; the reader's calls keep
// reading that one until it lets go, and the last holder frees it.
TEST(ConfigHold, ReaderKeepsItsGenerationThroughAReread) {
    ZvConfig::install(generation("SCHEDULER_TYPE = 1\nZELVA_ADMIN = alice bob\nSPOOL = /old\n", nullptr));
    std::weak_ptr<ConfigGeneration> old_one;
    {
        ConfigHold hold;
        ASSERT_NE(hold.generation(), nullptr);
        // A weak pointer does not keep the generation alive, so it can tell later whether the last
        // hold has ended.
        old_one = ZvConfig::pin();
        // This reference points into the held generation and is read again after the re-read,
        // which is valid only while hold lives.
        const SimpleVector<string> &admins = ZvConfig::this_cluster->admin_list;
        // The install has to run on another thread: one made by this thread would move its own
        // reads on to the new generation.
        std::thread reread(
            [] { ZvConfig::install(generation("SCHEDULER_TYPE = 0\nSPOOL = /new\n", nullptr)); });
        reread.join();
        EXPECT_FALSE(old_one.expired());
        EXPECT_EQ(ZvConfig::current(), hold.generation());
        ASSERT_EQ(admins.size(), 2);
        EXPECT_EQ(admins[1], "bob");
        EXPECT_EQ(ZvConfig::this_cluster->scheduler_type, BACKFILL);
        char *v = param("SPOOL");
        EXPECT_STREQ(v, "/old");
        free(v);
        {
            ConfigHold inner;  // nested: the same generation
            EXPECT_EQ(inner.generation(), hold.generation());
        }
        EXPECT_EQ(ZvConfig::current(), hold.generation()) << "the outer hold still rules";
        // Another thread, holding nothing, sees the generation in force.
        int seen = -1;
        // Joining before seen is read makes the plain int enough, with no atomic needed.
        std::thread other([&] { seen = ZvConfig::this_cluster->scheduler_type; });
        other.join();
        EXPECT_EQ(seen, GANG);
    }
    EXPECT_TRUE(old_one.expired()) << "the last holder frees it";
    EXPECT_EQ(ZvConfig::this_cluster->scheduler_type, GANG);
}

// Readers and re-reads at once, for the sanitizers: every read sees one whole generation.
TEST(ConfigHold, ReadersRaceReinstalls) {
    ZvConfig::install(generation("ZELVA_ADMIN = a0 a1 a2 a3\n", nullptr));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; t++) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                ConfigHold hold;
                const SimpleVector<string> &admins = ZvConfig::this_cluster->admin_list;
                // Both installed lists name their entries by position, so entry k must be "a"
                // followed by k whether the held list has two entries or four. Any other text
                // means the list changed or was freed during the read.
                for (int k = 0; k < admins.size(); k++)
                    if (admins[k] != string::format("a%d", k)) torn++;
                char *v = param("ZELVA_ADMIN");
                if (!v) torn++;
                // free accepts null, so a failed lookup is only counted.
                free(v);
            }
        });
    }
    for (int k = 0; k < 300; k++)
        ZvConfig::install(
            generation(k % 2 ? "ZELVA_ADMIN = a0 a1\n" : "ZELVA_ADMIN = a0 a1 a2 a3\n", nullptr));
    // Readers are stopped after the last install and joined before torn is checked, so the count
    // is final and no thread outlives the locals it captured by reference.
    stop = true;
    for (auto &r : readers) r.join();
    EXPECT_EQ(torn.load(), 0);
}

// A configuration record whose do_insert refuses; the element must be released all the same.
class Refusing : public ZvConfig {
public:
    bool do_insert(ZV_Specification, Element *) override { return false; }
};

// Counts its releases in an int owned by the test, which can still be read once the element is
// gone.
class CountedElement : public IntElement {
public:
    explicit CountedElement(int *n) : n_(n) {}
    void deallocate() override {
        (*n_)++;
        delete this;
    }

private:
    int *n_;
};

TEST(ZvConfig, InsertConsumesTheElementEvenWhenRefused) {
    int released = 0;
    Refusing r;
    EXPECT_FALSE(r.insert(static_cast<ZV_Specification>(1), new CountedElement(&released)));
    EXPECT_EQ(released, 1);
}

// A single reference does not count as use; a second one does. Each get_ref is matched by a
// rel_ref, and c must not be touched after the last of them.
TEST(ZvConfig, InUseOnlyWhenHeldTwice) {
    ZvConfig *c = new ZvConfig();
    c->get_ref();
    EXPECT_FALSE(c->inUse());
    c->get_ref();
    EXPECT_TRUE(c->inUse());
    c->rel_ref();
    c->rel_ref();  // deletes
}

TEST(ConfigContextDeathTest, InitDefaultAbortsWhenNotOverridden) {
    // The threadsafe style runs the test program afresh for the dying child instead of only
    // forking it, which suits a program whose other tests start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ConfigContext c;
    EXPECT_DEATH(c.init_default(), "ConfigContext::init_default");
}

// The same v takes an integer, a string and a list in turn, so each conversion must replace what
// the one before left. A null element is refused with false.
TEST(ContextVariables, ValueElementsBecomeExpressionValues) {
    ExprValue v;
    IntElement i(7);
    ASSERT_TRUE(ContextVariables::toValue(&i, v));
    EXPECT_EQ(v.asInt(), 7);
    StringElement s(string("abc"));
    ASSERT_TRUE(ContextVariables::toValue(&s, v));
    EXPECT_EQ(v.asString(), "abc");
    ArrayElement a;
    a.strings().insert(string("gpu"));
    ASSERT_TRUE(ContextVariables::toValue(&a, v));
    EXPECT_EQ(v.kind(), ExprValue::LIST);
    EXPECT_FALSE(ContextVariables::toValue(nullptr, v));
}

}  // namespace
