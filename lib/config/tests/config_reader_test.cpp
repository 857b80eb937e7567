/*
 * Feeds small configuration and administration texts to the reader and checks what comes out at
 * each layer. At the bottom a ConfigFile takes text or a file, then expands macros, and collects
 * errors with their line. Above it a ConfigGeneration does the whole load, so one call yields the
 * stanzas, the cluster record and the machine records that the later tests inspect. Line numbers
 * in the expectations count lines of the embedded texts, so inserting a line into such a text
 * shifts them. Several tests share one administration text, and the table-driven ones take a new
 * case as one more row.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "TempDir.h"
#include "config/ConfigCheck.h"
#include "config/ConfigFile.h"
#include "config/ConfigGeneration.h"
#include "config/Expr.h"
#include "config/ZvCluster.h"
#include "config/ZvMClusterUsage.h"
#include "config/ZvMachineConfig.h"

namespace {

// Looks through the errors, not the warnings, for one at exactly this line whose message contains
// the part. The file name is not compared, so with both a configuration and an administration text
// loaded, a match may come from either.
bool has_error(const ConfigFile &cf, int line, const char *part) {
    for (const ConfigError &e : cf.errors())
        if (e.line == line && e.message.find(part) >= 0) return true;
    return false;
}

// Joins the errors, one per line, to be streamed into a failing expectation, so that the output
// shows what the reader really reported.
std::string all_errors(const ConfigFile &cf) {
    std::string out;
    for (const ConfigError &e : cf.errors()) out += std::string(e.text().c_str()) + "\n";
    return out;
}

TEST(ConfigFile, SettingsCommentsContinuationAndOverride) {
    ConfigFile cf;
    cf.readText(
        "# a comment\n"
        "RELEASEDIR = /opt/zv   # trailing comment\n"
        "\n"
        "ZELVA_ADMIN = alice \\\n"
        "   bob\n"
        "Comment = \"a # kept inside quotes\"\n"
        "releasedir = /usr/zv\n",
        "cfg");
    EXPECT_TRUE(cf.errors().empty()) << all_errors(cf);
    ASSERT_NE(cf.setting("RELEASEDIR"), nullptr);
    EXPECT_EQ(cf.setting("RELEASEDIR")->value, "/usr/zv") << "a later line replaces, keywords ignore case";
    EXPECT_EQ(cf.setting("RELEASEDIR")->line, 7);
    // Joining a continued line drops the backslash and the line end but keeps the blanks around
    // them: one after "alice" and three of indentation before "bob" make the four expected here.
    EXPECT_EQ(cf.setting("zelva_admin")->value, "alice    bob");
    EXPECT_EQ(cf.setting("ZELVA_ADMIN")->line, 4);
    // A quoted # does not start a comment. The quotes stay in the setting's value here, whereas a
    // stanza's getString gives its text without them.
    EXPECT_EQ(cf.setting("COMMENT")->value, "\"a # kept inside quotes\"");
}

// One malformed line and a fragment of the message it must produce; a fragment leaves the rest of
// the wording free to change.
struct BadLine {
    const char *text;
    const char *message_part;
};

class ConfigBadLines : public ::testing::TestWithParam<BadLine> {};

TEST_P(ConfigBadLines, IsReportedWithItsLineAndSkipped) {
    std::string text = std::string("BEFORE = 1\n") + GetParam().text + "\nAFTER = 2\n";
    ConfigFile cf;
    cf.readText(text.c_str(), "Zelva_config");
    // Some of the cases are syntax errors and others concern macro references. Running both steps
    // lets one test body serve all of them, whichever step reports the error.
    cf.expandMacros();
    EXPECT_TRUE(has_error(cf, 2, GetParam().message_part)) << all_errors(cf);
    // This has to be an ASSERT: the next line indexes the first error, which must exist. The file
    // name found there is the second argument given to readText.
    ASSERT_FALSE(cf.errors().empty());
    EXPECT_EQ(cf.errors()[0].file, "Zelva_config");
    EXPECT_NE(cf.setting("BEFORE"), nullptr);
    EXPECT_NE(cf.setting("AFTER"), nullptr) << "the rest of the file is kept";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigBadLines,
    ::testing::Values(BadLine{"just words", "not of the form"}, BadLine{"9LIVES = 1", "not a valid keyword"},
                      BadLine{"BAD KEY = 1", "not a valid keyword"}, BadLine{"X = $(NOWHERE)", "not defined"},
                      BadLine{"X = $(X)", "refers to itself"}, BadLine{"X = $(OPEN", "not closed"},
                      BadLine{"lab: kind = class", "must begin with"},
                      BadLine{"lab: type = spaceship", "not a stanza type"},
                      BadLine{"la b: type = class", "not a valid stanza label"}));

// LOG uses RELEASEDIR, which uses TOP, and each is defined after its use. That works because
// expansion is a separate pass after the whole text is read: $(LOG) becomes $(TOP)/zv/log and then
// /opt/zv/log.
TEST(ConfigFile, MacrosExpandInAnyOrderAndInStanzas) {
    ConfigFile cf;
    cf.readText(
        "LOG = $(RELEASEDIR)/log\n"
        "RELEASEDIR = $(TOP)/zv\n"
        "TOP = /opt\n"
        "small: type = class\n"
        "  class_comment = logs in $(LOG)\n"
        "  bad = $(MISSING)\n",
        "cfg");
    cf.expandMacros();
    EXPECT_EQ(cf.setting("LOG")->value, "/opt/zv/log");
    Stanza *s = cf.stanza("small", STANZA_CLASS);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getString("class_comment"), "logs in /opt/zv/log");
    // An entry naming an undefined macro is removed altogether, so a caller sees it as absent and
    // not as a half-expanded text. The error keeps its line, 6.
    EXPECT_FALSE(s->has("bad"));
    EXPECT_TRUE(has_error(cf, 6, "MISSING")) << all_errors(cf);
}

// Each line names the one before it 64 times: expanding every reference afresh is 64^5 steps
// for an empty result, which never ended.
TEST(ConfigFile, NestedEmptyMacrosExpandInLinearWork) {
    // M0 is empty, so however many references are made to it the result has no length. A limit on
    // size alone would therefore not stop the work here; an expanded value has to be reused.
    std::string text = "M0 =\n";
    for (int k = 1; k <= 5; k++) {
        text += "M" + std::to_string(k) + " =";
        // With 64 references on each of five levels, following each one separately would take
        // 64^5, about 1.07 billion, steps.
        for (int r = 0; r < 64; r++) text += "$(M" + std::to_string(k - 1) + ")";
        text += "\n";
    }
    text += "TOP = [$(M5)]\nLOOP1 = $(LOOP2)x\nLOOP2 = $(LOOP1)y\nUSES_LOOP = $(LOOP1)\n";
    ConfigFile cf;
    cf.readText(text.c_str(), "cfg");
    cf.expandMacros();
    ASSERT_NE(cf.setting("TOP"), nullptr) << all_errors(cf);
    EXPECT_EQ(cf.setting("TOP")->value, "[]");
    EXPECT_EQ(cf.setting("LOOP1"), nullptr);
    EXPECT_EQ(cf.setting("LOOP2"), nullptr);
    // USES_LOOP is not part of the cycle, it only names a member of it. It is dropped all the same
    // and reports the same error at its own line, 10.
    EXPECT_EQ(cf.setting("USES_LOOP"), nullptr);
    EXPECT_TRUE(has_error(cf, 8, "refers to itself")) << all_errors(cf);
    EXPECT_TRUE(has_error(cf, 10, "refers to itself")) << all_errors(cf);
}

// Each level holds the one before it three times plus one blank, so lengths run 1000, 3001, 9004,
// 27013, and A4 would reach 81040. The size limit must therefore lie between the last two numbers
// for this test to hold; moving it outside that range means changing the number of levels.
TEST(ConfigFile, MacroGrowthIsBoundedBySize) {
    std::string text = "A0 = " + std::string(1000, 'x') + "\n";
    for (int k = 1; k <= 4; k++)
        text += "A" + std::to_string(k) + " = $(A" + std::to_string(k - 1) + ")$(A" + std::to_string(k - 1) +
                ")" + std::string(" $(A") + std::to_string(k - 1) + ")" + "\n";
    text += "BIG = $(A4)$(A4)$(A4)\n";
    ConfigFile cf;
    cf.readText(text.c_str(), "cfg");
    cf.expandMacros();
    ASSERT_NE(cf.setting("A3"), nullptr);
    EXPECT_EQ(cf.setting("A3")->value.length(), 27013);
    EXPECT_EQ(cf.setting("A4"), nullptr);
    EXPECT_EQ(cf.setting("BIG"), nullptr);
    EXPECT_TRUE(has_error(cf, 5, "longest entry")) << all_errors(cf);
    EXPECT_TRUE(has_error(cf, 6, "longest entry")) << all_errors(cf);
}

// A chain of macros each naming the next: any real length expands; only a chain that meets a
// macro being expanded is a cycle, and one past the documented depth says so instead.
TEST(ConfigFile, MacroChainsAreCyclesOnlyWhenTheyMeetThemselves) {
    // A chain C0 to C(length), where each entry names the next and the last one holds either the
    // word "end" or a reference back to C0.
    struct Case {
        int length;
        bool cycle;
        const char *error;  // null: expands
    };
    // Length 16 appears both with and without a cycle, which shows that length is not what makes
    // one. The 200 case keeps MAX_MACRO_DEPTH from being lowered under a chain of that size, and
    // the case after it is built from the constant so that it exceeds the limit whatever its
    // value.
    const Case cases[] = {{15, false, nullptr},
                          {16, false, nullptr},
                          {200, false, nullptr},
                          {ConfigFile::MAX_MACRO_DEPTH + 5, false, "nest deeper than"},
                          {16, true, "refers to itself"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + (c.cycle ? " cycle" : ""));
        std::string text;
        for (int k = 0; k < c.length; k++)
            text += "C" + std::to_string(k) + " = $(C" + std::to_string(k + 1) + ")\n";
        text += "C" + std::to_string(c.length) + " = " + (c.cycle ? "$(C0)" : "end") + "\n";
        ConfigFile cf;
        cf.readText(text.c_str(), "cfg");
        cf.expandMacros();
        if (!c.error) {
            ASSERT_NE(cf.setting("C0"), nullptr) << all_errors(cf);
            EXPECT_EQ(cf.setting("C0")->value, "end");
            EXPECT_TRUE(cf.errors().empty()) << all_errors(cf);
        } else {
            EXPECT_EQ(cf.setting("C0"), nullptr);
            EXPECT_TRUE(has_error(cf, 1, c.error)) << all_errors(cf);
            // The message for too deep a chain must not also claim a cycle, which would send an
            // administrator looking for a loop that is not there.
            if (!c.cycle) {
                EXPECT_FALSE(has_error(cf, 1, "refers to itself")) << all_errors(cf);
            }
        }
    }
}

// A NUL byte would end the line's text early and change what it says: the entry is an error at
// its line, the lines around it are read.
TEST(ConfigFile, ALineWithANulByteIsAnErrorAtItsLine) {
    // A real file is needed because readText is given plain C strings in these tests, and such a
    // string ends at its first NUL byte.
    zvtest::TempDir tmp("zv-cfgnul");
    std::string path = tmp / "Zelva_config";
    {
        std::string text =
            std::string("A = 1\nCLASS = No") + '\0' + "_Class\nB = \\\n  2" + '\0' + "\nC = 3\n";
        FILE *f = fopen(path.c_str(), "w");
        // Writes by size, not as a C string, so the bytes after each NUL reach the file too.
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    ConfigFile cf;
    ASSERT_EQ(cf.read(path.c_str()), 0);
    EXPECT_TRUE(has_error(cf, 2, "NUL byte")) << all_errors(cf);
    EXPECT_TRUE(has_error(cf, 4, "NUL byte")) << all_errors(cf);
    EXPECT_EQ(cf.setting("CLASS"), nullptr);
    EXPECT_EQ(cf.setting("B"), nullptr);
    ASSERT_NE(cf.setting("A"), nullptr);
    ASSERT_NE(cf.setting("C"), nullptr);
    EXPECT_EQ(cf.setting("C")->value, "3");
    // Exactly two: an entry spoiled by a NUL is reported once, and its remaining text does not
    // produce further errors.
    EXPECT_EQ(cf.errors().size(), 2u) << all_errors(cf);
}

// A file that cannot be read is told in both ways: the return value is -1 for the caller, and one
// error is recorded for the listing.
TEST(ConfigFile, MissingFileIsAnError) {
    ConfigFile cf;
    EXPECT_EQ(cf.read("/nonexistent/Zelva_config"), -1);
    ASSERT_EQ(cf.errors().size(), 1u);
}

// Shared by the stanza, machine and cluster tests, so a change here reaches all of them. They
// count on three machines, two of them central managers, and on one remote cluster besides the
// local one. Some entries are wrong on purpose: "lots" is not a number and node3's START ends in
// mid-expression. The qualified name node1.example.com lets the tests load as plain "node1".
const char *kAdmin =
    "default: type = class\n"
    "   maxjobs = 10\n"
    "   priority = 5\n"
    "   max_total_tasks = -1\n"
    "small: type = class\n"
    "   maxjobs = 2\n"
    "   class_comment = \"short jobs\"\n"
    "   include_users = alice, bob carol\n"
    "bad: type = class\n"
    "   maxjobs = lots\n"
    "\n"
    "# a comment between stanzas\n"
    "default: type = user\n"
    "   max_idle = 4\n"
    "alice: type = user\n"
    "   max_idle = 7\n"
    "node1.example.com: type = machine\n"
    "   central_manager = true\n"
    "   max_starters = 4\n"
    "   class = small(2) large large(2)\n"
    "   START = (LoadAvg < 2.0) && (Memory > 64)\n"
    "   feature = gpu ssd\n"
    "node2: type = machine\n"
    "   central_manager = alt\n"
    "   schedd_fenced = true\n"
    "node3: type = machine\n"
    "   START = (LoadAvg <\n"
    "local: type = cluster\n"
    "   local = true\n"
    "   inbound_hosts = node1\n"
    "   outbound_hosts = node1\n"
    "remote: type = cluster\n"
    "   inbound_hosts = r1 r2\n"
    "   outbound_hosts = r1\n";

TEST(Stanza, DefaultsInheritedOverriddenAndTyped) {
    ConfigGeneration g;
    g.loadText("MAX_STARTERS = 8\n", kAdmin, "node1");
    ConfigFile &cf = g.files();
    Stanza *small = cf.stanza("small", STANZA_CLASS);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->getInt("maxjobs", -1), 2) << "own value overrides the default stanza";
    // The fallback passed to each getInt differs from the expected value wherever a stanza
    // supplies it, so a lookup that missed both stanzas could not pass unnoticed.
    EXPECT_EQ(small->getInt("priority", 0), 5) << "inherited from default";
    EXPECT_EQ(small->getInt("max_total_tasks", 0), -1);
    EXPECT_EQ(small->getInt("nice", 3), 3) << "built-in default when neither gives it";
    // An inherited key can be read through getInt but is not counted as the stanza's own, so
    // hasOwn tells the two apart.
    EXPECT_FALSE(small->hasOwn("priority"));
    EXPECT_EQ(small->getString("CLASS_COMMENT"), "short jobs") << "keys ignore case; quotes removed";
    SimpleVector<string> users = small->getList("include_users");
    // Commas and blanks both separate list entries: "alice, bob carol" gives three.
    ASSERT_EQ(users.size(), 3);
    EXPECT_EQ(users[2], "carol");
    // The unreadable "lots" still hides the inherited value: the result is the caller's -7, not
    // the 10 of the default class stanza.
    EXPECT_EQ(cf.stanza("bad", STANZA_CLASS)->getInt("maxjobs", -7), -7) << "a bad number gives the default";

    EXPECT_EQ(cf.stanza("alice", STANZA_USER)->getInt("max_idle", 0), 7);
    // The administration text has default stanzas for classes and users only, yet the lookup for
    // groups succeeds, so callers may ask for the default of a type nobody configured.
    ASSERT_NE(cf.stanza("default", STANZA_GROUP), nullptr) << "a default stanza exists for every type";
    EXPECT_EQ(cf.stanza("Small", STANZA_CLASS), nullptr) << "class labels are case-sensitive";
}

TEST(ZvMachineConfig, StanzaThenSettingThenDefault) {
    ConfigGeneration g;
    g.loadText(
        "MAX_STARTERS = 8\nSTART = T\nNEGOTIATOR_LOG = /var/log/NegotiatorLog\n"
        "NEGOTIATOR_DEBUG = D_LOCKING D_FULLDEBUG\nMAX_NEGOTIATOR_LOG = 2M\n",
        kAdmin, "node1");
    ZvMachineConfig *local = g.localMachine();
    ASSERT_NE(local, nullptr);
    // The local machine is chosen by the last argument of loadText.
    EXPECT_EQ(local->has_stanza, 1) << "node1 matches node1.example.com by short name";
    EXPECT_EQ(local->max_starters, 4);
    ASSERT_EQ(local->run_classes.size(), 2u);
    EXPECT_EQ(local->run_classes[0].name, "small");
    EXPECT_EQ(local->run_classes[0].count, 2);
    // A class listed twice is merged into its first entry: "large" counts as 1 and "large(2)" adds
    // 2, giving 3 in two entries overall and not three.
    EXPECT_EQ(local->run_classes[1].count, 3) << "large + large(2)";
    ASSERT_NE(local->start_expr, nullptr);
    EXPECT_EQ(local->features.size(), 2);

    ZvMachineConfig *n2 = g.machine("node2");
    EXPECT_EQ(n2->max_starters, 8) << "the configuration file's setting";
    EXPECT_EQ(n2->schedd_fenced, 1);
    // node2 has no START of its own, so this expression comes from the START = T setting.
    ASSERT_NE(n2->start_expr, nullptr);
    ZvMachineConfig *n3 = g.machine("node3");
    // A stanza's bad START does not fall back to the setting, even though START = T is there and
    // valid. Callers must be ready for a null expression.
    EXPECT_EQ(n3->start_expr, nullptr) << "a bad START is reported and left out";
    ZvMachineConfig *other = g.machine("elsewhere");
    EXPECT_EQ(other->has_stanza, 0);
    // Compares pointers: asking again must return the same record, not an equal copy, or two parts
    // of a program could hold different records for one machine.
    EXPECT_EQ(g.machine("ELSEWHERE"), other) << "records are found again, letter case ignored";
    ZvMachineConfig *unnamed = g.machine(nullptr);
    EXPECT_EQ(g.machine(nullptr), unnamed) << "no name is one record, not a new one per call";
    EXPECT_EQ(other->max_jobs_scheduled, -1);
    EXPECT_EQ(other->reservation_permitted, 1);

    // The daemon name is accepted in lower case although the keywords carry it in capitals. The
    // size 2M is read in units of 1024: 2 * 1024 * 1024 = 2097152 bytes.
    DaemonLogSettings log = local->log("negotiator");
    EXPECT_EQ(log.file, "/var/log/NegotiatorLog");
    EXPECT_EQ(log.max_size, 2 * 1024 * 1024);
    EXPECT_EQ(log.trunc_on_open, 0);
    EXPECT_EQ(local->coreDir("SCHEDD"), "/tmp");
}

// Guards the keyword tables: a default is stored as text and goes through the same parsing as a
// configured value, so a new row whose default its own parser refuses fails here and is named by
// its keyword.
TEST(ZvCluster, EveryRowDefaultParsesAndAppliesOnAnEmptyConfiguration) {
    int n;
    const ZvCluster::Row *rows = ZvCluster::rows(&n);
    ZvCluster c;
    for (int k = 0; k < n; k++) {
        // A fresh record for each row keeps the effect of one default from influencing the next.
        ZvCluster probe;
        EXPECT_TRUE(config_apply_row(probe, rows[k], rows[k].dflt)) << rows[k].keyword;
    }
    int m;
    const ZvMachineConfig::Row *mrows = ZvMachineConfig::rows(&m);
    for (int k = 0; k < m; k++) {
        ZvMachineConfig probe;
        EXPECT_TRUE(config_apply_row(probe, mrows[k], mrows[k].dflt)) << mrows[k].keyword;
    }
}

// Points at an int member of the cluster record, so that one test body can read whichever field
// the row names.
struct DefaultCase {
    const char *name;
    int ZvCluster::*field;
    int expected;
};

class ClusterDefaults : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(ClusterDefaults, HoldsWithoutTheKeyword) {
    ConfigGeneration g;
    // Empty settings and no administration text at all, so the values can only be the built-in
    // defaults.
    g.loadText("", nullptr, "h");
    EXPECT_EQ(g.cluster().*(GetParam().field), GetParam().expected) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Table, ClusterDefaults,
                         ::testing::Values(DefaultCase{"scheduler", &ZvCluster::scheduler_type, ZV_DEFAULT},
                                           DefaultCase{"negotiator port", &ZvCluster::negotiator_port, 9614},
                                           DefaultCase{"collector port", &ZvCluster::collector_port, 9612},
                                           DefaultCase{"master stream", &ZvCluster::master_stream_port, 9616},
                                           DefaultCase{"master dgram", &ZvCluster::master_dgram_port, 9617},
                                           DefaultCase{"schedd stream", &ZvCluster::schedd_stream_port, 9605},
                                           DefaultCase{"schedd status", &ZvCluster::schedd_status_port, 9606},
                                           DefaultCase{"startd stream", &ZvCluster::startd_stream_port, 9611},
                                           DefaultCase{"startd dgram", &ZvCluster::startd_dgram_port, 9615},
                                           DefaultCase{"schedd interval", &ZvCluster::schedd_interval, 120},
                                           DefaultCase{"polling", &ZvCluster::polling_frequency, 5},
                                           DefaultCase{"polls per update", &ZvCluster::polls_per_update, 24},
                                           DefaultCase{"acct q", &ZvCluster::job_acct_q_policy, 300},
                                           DefaultCase{"cm heartbeat", &ZvCluster::cm_heartbeat, 300},
                                           DefaultCase{"cm timeout", &ZvCluster::cm_timeout, 6},
                                           DefaultCase{"cycle limit", &ZvCluster::cycle_time_limit, 0},
                                           DefaultCase{"rgm", &ZvCluster::rgm_enabled, 0}));

struct SchedCase {
    const char *text;
    int expected;
};

class SchedulerType : public ::testing::TestWithParam<SchedCase> {};

TEST_P(SchedulerType, MapsConfiguredValue) {
    ConfigGeneration g;
    std::string cfg = std::string("SCHEDULER_TYPE = ") + GetParam().text + "\n";
    g.loadText(cfg.c_str(), nullptr, "h");
    EXPECT_EQ(g.cluster().scheduler_type, GetParam().expected) << GetParam().text;
}

// Numbers 0 to 2 select a type, and so does a type's word. Anything else, be it below the range,
// above it or an unknown word, gives ZV_DEFAULT and not the nearest valid type.
INSTANTIATE_TEST_SUITE_P(Table, SchedulerType,
                         ::testing::Values(SchedCase{"0", GANG}, SchedCase{"1", BACKFILL},
                                           SchedCase{"2", API}, SchedCase{"3", ZV_DEFAULT},
                                           SchedCase{"-1", ZV_DEFAULT}, SchedCase{"99", ZV_DEFAULT},
                                           SchedCase{"backfill", BACKFILL},
                                           SchedCase{"nonsense", ZV_DEFAULT}));

TEST(ZvCluster, OverridesBadValuesAndDerivedSettings) {
    ConfigGeneration g;
    g.loadText(
        "NEGOTIATOR_INTERVAL = 0\n"
        "NEGOTIATOR_LOADAVG_INCREMENT = 0.25\n"
        "SCHEDD_STREAM_PORT = many\n"
        "ACCT = A_ON A_RES\n"
        "FS_NOTIFY = 750K, 1M\n"
        "MACHPRIO = 0 - (LoadAvg)\n"
        "SYSPRIO = (((\n"
        "ZELVA_ADMIN = root, zvadmin\n"
        "FLOATING_RESOURCES = licA(5) licB(x)\n",
        kAdmin, "node1");
    ZvCluster &c = g.cluster();
    // Zero is a value in its own right here; it must not be taken as "not set" and replaced by the
    // default of 60.
    EXPECT_EQ(c.negotiator_interval, 0);
    EXPECT_DOUBLE_EQ(c.loadavg_increment, 0.25);
    EXPECT_EQ(c.schedd_stream_port, 9605);
    EXPECT_TRUE(has_error(g.files(), 3, "SCHEDD_STREAM_PORT")) << all_errors(g.files());
    EXPECT_EQ(c.acct_flags, ACCT_JOB | ACCT_RESERVATION);
    // The first size is the low mark and the second the high one, in units of 1024: 750K is 768000
    // and 1M is 1048576.
    EXPECT_EQ(c.fs_notify_low, 750 * 1024);
    EXPECT_EQ(c.fs_notify_high, 1024 * 1024);
    ASSERT_NE(c.machprio, nullptr);
    EXPECT_EQ(c.machprio->assignedName(), "MACHPRIO");
    EXPECT_EQ(c.sysprio, nullptr);
    EXPECT_TRUE(has_error(g.files(), 7, "SYSPRIO"));
    ASSERT_EQ(c.admin_list.size(), 2);
    EXPECT_EQ(c.admin_list[1], "zvadmin");
    // Only the entry that cannot be read is lost: licB(x) is left out while licA(5) beside it is
    // kept.
    ASSERT_EQ(c.floating_resources.size(), 1u);
    EXPECT_EQ(c.floating_resources[0].total, 5);

    ASSERT_EQ(c.central_managers.size(), 2);
    // The order carries meaning: the machine marked "true" comes before the one marked "alt", and
    // the first entry becomes active_cm_name.
    EXPECT_EQ(c.central_managers[0], "node1.example.com") << "the primary first";
    EXPECT_EQ(c.central_managers[1], "node2");
    EXPECT_EQ(c.machine_list.size(), 3);
    EXPECT_EQ(c.active_cm_name, "node1.example.com") << "the primary serves until told otherwise";
    ZvMCluster *mine = c.getMCluster();
    ASSERT_NE(mine, nullptr);
    // getMCluster hands its caller a reference of its own, which the caller must give back. The
    // rel_ref at the end of this test does so, and the count returns to 1, the cluster's own.
    EXPECT_EQ(mine->display_ref(), 2) << "the cluster's reference and the one handed over";
    EXPECT_EQ(mine->name, "local");
    EXPECT_EQ(c.multicluster_enabled, 1);
    // The local cluster is not listed among its own associations, which leaves "remote" alone.
    ASSERT_EQ(mine->associations->count(), 1);
    UiList<ZvMClusterUsage>::cursor_t cur = nullptr;
    ZvMClusterUsage *u = mine->associations->first(cur);
    EXPECT_TRUE(u->usable());
    // The association refers to the very record that findMCluster returns, so both ways lead to
    // one object.
    EXPECT_EQ(u->cluster(), c.findMCluster("remote"));
    EXPECT_TRUE(c.findMCluster("remote")->isInbound("R2"));
    EXPECT_EQ(mine->rel_ref(nullptr), 1);
}

TEST(ClassRules, StartAndPreemptRulesWithImpliedTerms) {
    ConfigGeneration g;
    g.loadText(
        "DEFAULT_PREEMPT_METHOD = VC\n"
        "START_CLASS[small] = (small < 2) && (allclasses < 5)\n"
        "START_CLASS[AllClasses] = (allclasses < 8)\n"
        "PREEMPT_CLASS[urgent] = ALL:SU { small \"batch\" } ENOUGH { allclasses }\n"
        "PREEMPT_CLASS[night] = ALL { allclasses }\n"
        "START_CLASS[broken] = (small < x)\n"
        "PREEMPT_CLASS[broken2] = SOME { a }\n",
        nullptr, "h");
    ZvCluster &c = g.cluster();
    const StartClassRule *s = c.getCMStartclass("small");
    ASSERT_NE(s, nullptr);
    // The implied term comes from the urgent rule: ALL { small ... } adds (urgent < 1) to the
    // start rule of small. Coded terms keep their order and implied ones follow them.
    ASSERT_EQ(s->size(), 3) << "two coded terms and (urgent < 1) implied by ALL { small }";
    EXPECT_EQ(s->names[0], "small");
    EXPECT_EQ(s->limits[0], 2);
    EXPECT_EQ(s->names[2], "urgent");
    EXPECT_EQ(s->limits[2], 1);
    EXPECT_EQ(s->toText(), "(small < 2) && (allclasses < 5) && (urgent < 1)");

    const StartClassRule *all = c.getCMStartclass("ALLCLASSES");
    ASSERT_NE(all, nullptr) << "\"allclasses\" in any case";
    // The urgent rule names allclasses too, but under ENOUGH, and that adds no term. Only ALL {
    // allclasses } of the night rule does, hence two terms and not three.
    ASSERT_EQ(all->size(), 2) << "coded (allclasses < 8) and (night < 1) implied by ALL { allclasses }";
    EXPECT_EQ(all->names[1], "night");
    const StartClassRule *batch = c.getCMStartclass("batch");
    ASSERT_NE(batch, nullptr);
    // batch has no START_CLASS line. Its rule exists solely because urgent names it under ALL, so
    // a rule may be found for a class that was never given one.
    EXPECT_EQ(batch->size(), 1);
    EXPECT_EQ(c.getCMStartclass("none"), nullptr);
    EXPECT_EQ(c.getCMStartclass("Small"), nullptr) << "class names are case-sensitive";

    const PreemptClassRule *p = c.getPreemptclass("urgent");
    ASSERT_NE(p, nullptr);
    // The rule is held as parallel arrays, one position for each named class: small and batch from
    // the ALL group with type 0, then allclasses from ENOUGH with type 1. A method written on a
    // group applies to each class in it.
    ASSERT_EQ(p->size(), 3);
    EXPECT_EQ(p->types[0], 0);
    EXPECT_EQ(p->methods[0], PREEMPT_SUSPEND);
    EXPECT_EQ(p->names[1], "batch");
    EXPECT_EQ(p->types[2], 1);
    EXPECT_EQ(p->methods[2], PREEMPT_VACATE) << "the configured default method";
    // The text form leaves out the methods, quotes every name and ends in a blank. It therefore
    // does not restore the rule in full if parsed again.
    EXPECT_EQ(p->toText(), "ALL { \"small\" \"batch\" } ENOUGH { \"allclasses\" } ");
    EXPECT_EQ(c.getPreemptclass("broken2"), nullptr);
    // A rule that fails to parse is dropped as a whole and reported under its keyword with the
    // subscript, so the class is treated as having no rule.
    EXPECT_EQ(c.getCMStartclass("broken"), nullptr);
    EXPECT_TRUE(has_error(g.files(), 6, "START_CLASS[broken]")) << all_errors(g.files());
    EXPECT_TRUE(has_error(g.files(), 7, "PREEMPT_CLASS[broken2]")) << all_errors(g.files());
}

// The codes the negotiator's rule records and the preempt request read.
TEST(ClassRules, MethodWordsGiveTheNegotiatorsCodes) {
    struct Case {
        const char *word;
        int code;
    } cases[] = {{"SU", 0}, {"VC", 1}, {"RM", 2}, {"SH", 3}, {"UH", 4}};
    for (const Case &k : cases) {
        PreemptClassRule r;
        string why;
        std::string text = std::string("ENOUGH:") + k.word + " { batch }";
        // The fallback method passed in is PREEMPT_SUSPEND, so the codes 1 to 4 can only result
        // from the word in the text.
        ASSERT_TRUE(parse_preempt_class(text.c_str(), PREEMPT_SUSPEND, r, why)) << why.c_str();
        EXPECT_EQ(r.methods[0], k.code) << k.word;
        EXPECT_STREQ(preempt_method_name(k.code), k.word);
        // The same words are read a second time through DEFAULT_PREEMPT_METHOD, because rule texts
        // and the setting must agree on the codes.
        ConfigGeneration g;
        g.loadText((std::string("DEFAULT_PREEMPT_METHOD = ") + k.word + "\n").c_str(), nullptr, "h");
        EXPECT_EQ(g.cluster().default_preempt_method, k.code) << k.word;
    }
}

TEST(ClusterRecord, HistoryPermissionGivesAFileMode) {
    struct Case {
        const char *setting;
        int mode;
    } cases[] = {{"640", 0640},       {"0600", 0600}, {" 0644 ", 0644}, {"\"0640\"", 0640}, {"0777", 0777},
                 {"rw-r-----", 0660}, {"0680", 0660}, {"4755", 0660},   {"00640", 0660},    {"-1", 0660}};
    // The digits are read as octal: three of them, or four with a leading 0, with blanks and
    // quotes around them ignored. Everything else gives 0660: "0680" has a digit that is not
    // octal, "4755" has four digits without the leading 0, and "00640" has five.
    for (const Case &k : cases)
        EXPECT_EQ(ZvCluster::CheckSetHistoryPermission(string(k.setting)), k.mode) << k.setting;
}

// The setting names the administration file without a directory. It is found because the name is
// resolved next to the configuration file, the temporary directory being the one place where this
// file was written.
TEST(ConfigGeneration, ReadsTheAdministrationFileItNames) {
    zvtest::TempDir dir("zvcfg");
    ASSERT_FALSE(dir.path().empty());
    std::string cfg = dir / "Zelva_config";
    std::string adm = dir / "Zelva_admin";
    FILE *f = fopen(cfg.c_str(), "w");
    fprintf(f, "ADMIN_FILE = Zelva_admin\nSCHEDULER_TYPE = 1\n");
    fclose(f);
    f = fopen(adm.c_str(), "w");
    fprintf(f, "small: type = class\n  maxjobs = 3\nhost9: type = machine\n  max_starters = 6\n");
    fclose(f);
    ConfigGeneration g;
    ASSERT_EQ(g.load(cfg.c_str(), "host9"), 0);
    EXPECT_TRUE(g.files().errors().empty()) << all_errors(g.files());
    EXPECT_EQ(g.cluster().scheduler_type, BACKFILL);
    ASSERT_NE(g.files().stanza("small", STANZA_CLASS), nullptr);
    // host9 has its stanza in the second file, so the 6 shows that the named file was read before
    // the local machine's record was made.
    EXPECT_EQ(g.localMachine()->max_starters, 6);
}

// What the reader tells of a typo: the finding with its file and line, and the value in force.
struct Finding {
    const char *name;
    const char *config;
    const char *admin;
    const char *file;  // "" when nothing is to be told
    int line;
    const char *text;
};

// Errors and warnings are put together so that a row need not say which of the two its finding is.
std::string all_findings(const ConfigFile &cf) {
    std::string out = all_errors(cf);
    for (const ConfigError &e : cf.warnings()) out += std::string(e.text().c_str()) + "\n";
    return out;
}

class ReaderFindings : public ::testing::TestWithParam<Finding> {};

TEST_P(ReaderFindings, AreToldWithFileAndLine) {
    const Finding &f = GetParam();
    ConfigGeneration g;
    g.loadText(f.config, f.admin, "node1");
    std::string all = all_findings(g.files());
    // A row without a file name is the opposite test: the text must pass with neither an error nor
    // a warning.
    if (!*f.file) {
        EXPECT_TRUE(g.files().warnings().empty()) << all;
        EXPECT_TRUE(g.files().errors().empty()) << all;
        return;
    }
    // Builds the full line as the reader prints it, file and line included, and searches for it.
    // Other findings may stand beside it without failing the test.
    std::string want = std::string(f.file) + ", line " + std::to_string(f.line) + ": " + f.text;
    EXPECT_NE(all.find(want), std::string::npos) << all;
    // A finding changes nothing else: the defaults stay in force.
    EXPECT_EQ(g.cluster().negotiator_interval, 60);
    // Holds for each row that expects a finding, so a new one must not set a valid MAX_STARTERS or
    // NEGOTIATOR_INTERVAL in its texts.
    EXPECT_EQ(g.localMachine()->max_starters, -1);
}

// A correct stanza for the rows whose typo is in the settings, so that the machine under test has
// a record and adds no finding of its own.
const char *const kNode1Admin = "node1: type = machine\n    class = small\n";

// The messages state the value in force as well as the mistake. In the class lists a wrong entry
// is still taken: "No_Class (2)" splits at the blank, and "(2)" becomes a class of that name with
// 1 initiator. A JOB_LIMIT_POLICY below 0 gives way to the product of two settings, 5 * 24 = 120
// with their defaults.
INSTANTIATE_TEST_SUITE_P(
    Table, ReaderFindings,
    ::testing::Values(
        Finding{"unknown_keyword", "ADMIN_FILE = x\nNEGOTIATOR_INTERVL = 30\n", kNode1Admin, "Zelva_config",
                2, "\"NEGOTIATOR_INTERVL\" is not a keyword of this system; the line has no effect"},
        Finding{
            "integer", "MAX_STARTERS = two\n", kNode1Admin, "Zelva_config", 1,
            "\"two\" is not a valid value of MAX_STARTERS for machine \"node1\"; the default \"-1\" is used"},
        Finding{
            "integer_in_stanza", "", "node1: type = machine\n    max_starters = two\n", "Zelva_admin", 2,
            "\"two\" is not a valid value of MAX_STARTERS for machine \"node1\"; the default \"-1\" is used"},
        Finding{
            "boolean", "START_DAEMONS = maybe\n", kNode1Admin, "Zelva_config", 1,
            "\"maybe\" is not a valid value of START_DAEMONS for machine \"node1\"; the default \"false\" is "
            "used"},
        Finding{"time", "", "small: type = class\n    maxjobs = 2\n    wall_clock_limit = soon\n",
                "Zelva_admin", 3,
                "\"soon\" is not a time limit; wall_clock_limit of stanza \"small\" takes the default \"no "
                "limit\""},
        Finding{"list", "", "node1: type = machine\n    pool_list = 1 two\n", "Zelva_admin", 2,
                "\"1 two\" is not a list of integers; pool_list of stanza \"node1\" takes the default \"no "
                "pool\""},
        Finding{"stanza_key", "", "node1: type = machine\n    clas = small\n", "Zelva_admin", 2,
                "\"clas\" is not a key of a machine stanza; it has no effect in stanza \"node1\""},
        Finding{"class_key", "", "small: type = class\n    max_jobs = 2\n", "Zelva_admin", 2,
                "\"max_jobs\" is not a key of a class stanza; it has no effect in stanza \"small\""},
        // Class list entries that are not name or name(number) with a number above 0.
        Finding{
            "class_count_not_a_number", "", "node1: type = machine\n    class = No_Class(two) small(2)\n",
            "Zelva_admin", 2,
            "\"No_Class(two)\" in the class list of machine \"node1\" is not a class name or name(number) "
            "with a number above 0; it is taken as class \"No_Class(two)\" with 1 initiators"},
        Finding{"class_count_parted", "", "node1: type = machine\n    class = No_Class (2)\n", "Zelva_admin",
                2,
                "\"(2)\" in the class list of machine \"node1\" is not a class name or name(number) with a "
                "number above 0; it is taken as class \"(2)\" with 1 initiators"},
        Finding{"class_count_zero", "CLASS = small(0)\n", kNode1Admin, "Zelva_config", 1,
                "\"small(0)\" in the class list of CLASS is not a class name or name(number) with a number "
                "above 0; it is taken as class \"small\" with 0 initiators"},
        Finding{"job_limit_policy", "JOB_LIMIT_POLICY = -5\n", kNode1Admin, "Zelva_config", 1,
                "JOB_LIMIT_POLICY = -5 is below 0; POLLING_FREQUENCY*POLLS_PER_UPDATE is used"},
        Finding{"mail_program", "MAIL_PROGRAM = /nonexistent/sendmail -oi -t\n", kNode1Admin, "Zelva_config",
                1, "MAIL_PROGRAM /nonexistent/sendmail is not a program that can be run; no mail is sent"},
        Finding{"class_counts_fine", "MAIL_PROGRAM = /bin/cat\n",
                "node1: type = machine\n    class = small(2) large No_Class(1)\n", "", 0, ""},
        // Kept for other releases' files, a macro of the file's own, a subscripted rule, log settings.
        Finding{"known",
                "DCE_ENABLED = false\nnqs_dir =\ntop = /opt\nRELEASEDIR = $(top)/zv\n"
                "START_CLASS[small] = (small < 2)\nSCHEDD_DEBUG = D_FULLDEBUG\nMAX_SCHEDD_LOG = 1M\n"
                "TRUNC_SCHEDD_LOG_ON_OPEN = true\nSCHEDD_COREDUMP_DIR = /tmp\nSCHEDULER_TYPE = BACKFILL\n",
                "small: type = class\n    wall_clock_limit = 1:00:00, 30:00\n    data_limit = 2gb\n", "", 0,
                ""}),
    [](const ::testing::TestParamInfo<Finding> &i) { return std::string(i.param.name); });

}  // namespace

#ifdef ZV_SOURCE_DIR
TEST(Samples, ParseWithoutErrors) {
    ConfigGeneration g;
    std::string cfg = std::string(ZV_SOURCE_DIR) + "/share/Zelva_config.sample";
    // The sample names "Zelva_admin"; read the admin sample in its place.
    ASSERT_EQ(g.files().read(cfg.c_str()), 0);
    // Reading a second file into the same ConfigFile adds to what the first one gave.
    ASSERT_EQ(g.files().read((std::string(ZV_SOURCE_DIR) + "/share/Zelva_admin.sample").c_str()), 0);
    // Reading by itself does none of these steps, so they are called here in the order they depend
    // on: macros first, then the links to the default stanzas, and the check last, on the finished
    // values.
    g.files().expandMacros();
    g.files().linkDefaults();
    config_check(g.files());
    EXPECT_TRUE(g.files().errors().empty()) << all_errors(g.files());
    EXPECT_TRUE(g.files().warnings().empty()) << all_findings(g.files());
    EXPECT_NE(g.files().stanza("node1", STANZA_MACHINE), nullptr);
    // The fallback of 7 differs from the expected 0, so the priority must come from the sample's
    // stanzas.
    EXPECT_EQ(g.files().stanza("small", STANZA_CLASS)->getInt("priority", 7), 0);
}
#endif
