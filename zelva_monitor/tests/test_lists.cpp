// The panes' records, lines, sorts and selections over crafted records; no display needed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../frame/xzelva.h"
#include "../lists/Lists.h"

namespace {

// Column widths by index. A zero width takes no room on the line, and each shown column after the
// first adds a blank in front: 24, then 12+1, 10+1 and 11+1 put the state at offset 60. The
// offsets in the job tests follow from these numbers, so changing one means recounting them.
const int kJobWidths[27] = {24, 12, 10, 11, 0, 0, 0, 3, 4, 12, 0, 0, 11, 0,
                            0,  0,  0,  0,  0, 0, 0, 0, 0, 0,  0, 0, 0};
const char *const kJobLabels[27] = {"Id",    "Name", "Owner", "Submitted",  "", "", "", "ST", "PRI",
                                    "Class", "",     "",      "Running On", "", "", "", "",   "",
                                    "",      "",     "",      "",           "", "", "", "",   ""};
// Only indexes 0, 5, 6 and 10 have a width, so a machine line is 10 + (1+4) + (1+6) + (1+5) = 28
// characters.
const int kMachWidths[20] = {10, 0, 0, 0, 0, 4, 6, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The formatters take their layout from the global app_data, so this must run before a test
// formats or sorts records. The labels stay string literals behind the const_cast and must not be
// written to or freed through app_data.
void default_columns() {
    for (int i = 0; i < 27; ++i) {
        app_data.job_len[i] = kJobWidths[i];
        app_data.job_label[i] = const_cast<char *>(kJobLabels[i]);
    }
    for (int i = 0; i < 20; ++i) {
        app_data.mach_len[i] = kMachWidths[i];
        app_data.mach_label[i] = const_cast<char *>("");
    }
}

// What the messages routine writes while there is no pane (standard error).
class Stderr {
public:
    // Redirects descriptor 2 itself, so output is caught however it is written. The flush comes
    // first so that text already buffered goes to the real standard error, not into the capture.
    // Construct it before the call whose message is wanted.
    Stderr() {
        fflush(stderr);
        saved_ = dup(2);
        f_ = tmpfile();
        dup2(fileno(f_), 2);
    }
    // Ends the capture and returns what was written. Call it exactly once per object: it is what
    // puts descriptor 2 back, and it closes both the saved descriptor and the temporary file.
    std::string text() {
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        // The duplicated descriptor shares its file offset with f_, so after the messages are
        // written the position is at their end and a read would find nothing.
        rewind(f_);
        std::string s;
        char b[512];
        size_t n;
        while ((n = fread(b, 1, sizeof b, f_)) > 0) s.append(b, n);
        fclose(f_);
        return s;
    }

private:
    int saved_ = -1;
    FILE *f_ = nullptr;
};

// The caller owns the record until it is handed to set_list; a record that never goes there is
// deleted by its test.
Proc *rec(const char *host, int job, const char *step, const char *owner, int state) {
    Proc *p = new Proc;
    p->version = 10;
    p->host = host;
    p->job_number = job;
    p->step_name = step;
    p->owner = owner;
    p->state = state;
    p->task_count = -1;
    return p;
}

// Takes ownership of the records and deletes those of the previous list, so pointers kept from
// that list dangle and none of them may be passed in again. cmd_Nprocs is kept equal to the list's
// size. An empty list at the end of a test frees its records.
void set_list(std::vector<Proc *> v) {
    for (Proc *p : cmd_ProcList) delete p;
    cmd_ProcList = std::move(v);
    cmd_Nprocs = static_cast<int>(cmd_ProcList.size());
}

std::string cell(const std::string &line, size_t from, size_t len) { return line.substr(from, len); }

}  // namespace

TEST(XzelvaJobLines, HeaderIdentifierStateAndRunningMachine) {
    default_columns();
    // A null record asks for the heading line.
    std::string h = format_proc_gui(nullptr);
    EXPECT_EQ(h.substr(0, 24 + 13 + 11),
              std::string("Id") + std::string(22, ' ') + " Name        " + " Owner     ");
    Proc *p = rec("node1", 12, "0", "alice", 3);
    p->has_running_machine = true;
    p->running_machine = "m1.dept.example";
    std::string l = format_proc_gui(p);
    EXPECT_EQ(cell(l, 0, 24), "node1.12.0" + std::string(14, ' '));
    // identifier 24, name 13, owner 11, submitted 12: the state starts at 60
    EXPECT_EQ(cell(l, 60, 4), " R  ");
    EXPECT_EQ(l.substr(l.size() - 12), " m1         ");
    // The state alone does not settle the code shown: state 17 reads S with flag 0x08 and H
    // without it, and state 0 goes from H to HS when 0x08 joins 0x10.
    struct {
        int state;
        unsigned flags;
        int ckpt;
        const char *shown;
    } states[] = {{0, 0x18, 0, "HS"}, {0, 0x10, 0, "H"}, {15, 0x08, 0, "S"}, {0, 0, 0, "I"},
                  {23, 0, 0, "?"},    {3, 0, 1, "CK"},   {17, 0x08, 0, "S"}, {17, 0, 0, "H"},
                  {19, 0, 0, "NQ"},   {22, 0, 0, "MP"}};
    for (const auto &s : states) {
        p->state = s.state;
        p->step_flags = s.flags;
        p->number = s.ckpt;
        std::string t = format_proc_gui(p);
        // Starts at 61 to step over the blank in front of the state column; the padding is then
        // trimmed so that one- and two-letter codes compare alike.
        std::string st = cell(t, 61, 3);
        while (!st.empty() && st.back() == ' ') st.pop_back();
        EXPECT_EQ(st, s.shown) << s.state << " " << s.flags;
    }
    delete p;
}

TEST(XzelvaJobLines, LongIdentifiersAreCutToTheColumn) {
    default_columns();
    Proc *p = rec("abcdefghijklmnopqrstuvwxy", 12, "stepnamefifteen", "bob", 0);
    std::string id = format_proc_gui(p).substr(0, 24);
    // Host and step name are cut separately, each cut ending in a dash: 17 letters and a dash, the
    // dot, then 4 letters and a dash make 18 + 1 + 5 = 24.
    EXPECT_EQ(id, "abcdefghijklmnopq-.step-");
    EXPECT_EQ(id.size(), 24u);
    delete p;
}

TEST(XzelvaJobSort, KeysRunsAndUnknownKeys) {
    default_columns();
    set_list({rec("h", 1, "0", "carol", 0), rec("h", 2, "0", "alice", 3), rec("h", 3, "0", "bob", 0),
              rec("h", 4, "0", "alice", 0)});
    cmd_ProcList[0]->class_name = "b";
    cmd_ProcList[1]->class_name = "z";
    cmd_ProcList[3]->class_name = "a";
    // Key 0 orders by owner and key 3 breaks ties by class, which puts alice's job 4 (class a)
    // ahead of her job 2 (class z). The sort also rebuilds cmd_ProcStrings, one line per record.
    cmdResortJobList(0, 3);
    ASSERT_EQ(cmd_ProcStrings.size(), 4u);
    EXPECT_EQ(cmd_ProcList[0]->job_number, 4);  // alice, class a
    EXPECT_EQ(cmd_ProcList[1]->job_number, 2);  // alice, class z
    EXPECT_EQ(cmd_ProcList[2]->owner, "bob");
    // 16 with 3: the order stays and the secondary key is ignored
    std::vector<int> before;
    for (auto *p : cmd_ProcList) before.push_back(p->job_number);
    // Carol's class b sorts before alice's z, so applying key 3 here would visibly move a record.
    cmdResortJobList(16, 3);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(cmd_ProcList[i]->job_number, before[i]);
    Stderr cap;
    // An unknown primary key is reported on standard error and leaves no display lines.
    cmdResortJobList(7, 16);
    std::string err = cap.text();
    EXPECT_NE(err.find("2539-072 Unrecognized job primary sort request: 7."), std::string::npos) << err;
    EXPECT_TRUE(cmd_ProcStrings.empty());
    // usage compares equal, whatever the records
    EXPECT_TRUE(job_comparator_exists(2));
    set_list({});
}

TEST(XzelvaJobSort, DispatchOrder) {
    default_columns();
    // Three records in state 0 to show the order within one state: the one with flag 0x04 comes
    // first, then the higher dispatch_sequence, giving 2, 3, 1. The other records each have a
    // different state and show how the states rank.
    Proc *idle_old = rec("h", 1, "0", "a", 0), *idle_pref = rec("h", 2, "0", "a", 0),
         *idle_new = rec("h", 3, "0", "a", 0);
    idle_old->dispatch_sequence = 1;
    idle_new->dispatch_sequence = 5;
    idle_pref->step_flags = 0x04;
    set_list({rec("h", 9, "0", "a", 16), idle_old, rec("h", 8, "0", "a", 17), idle_new,
              rec("h", 7, "0", "a", 20), idle_pref, rec("h", 6, "0", "a", 2), rec("h", 5, "0", "a", 8)});
    cmdResortJobList(18, 16);
    std::vector<int> order;
    for (auto *p : cmd_ProcList) order.push_back(p->job_number);
    EXPECT_EQ(order, (std::vector<int>{7, 6, 2, 3, 1, 8, 5, 9}));
    set_list({});
}

TEST(XzelvaMachineLines, StatesIdleAndFilters) {
    default_columns();
    StatusLine l;
    l.name = "node1";
    l.startd_state = "Draining";
    // Too wide for the five-character column's limit: 12345 is shown as 9999, right-aligned.
    l.keyboard_idle = 12345;
    l.schedd_running = 1;
    std::string t = format_status_gui(&l);
    EXPECT_EQ(t,
              "node1      "
              "   1 Drning  9999");
    l.startd_state = "Drained";
    EXPECT_NE(format_status_gui(&l).find(" Drned "), std::string::npos);
    // Filter 5 keeps both Drained and Draining; filters 6 and 7 split on Flush, which 6 keeps and
    // 7 drops.
    struct {
        const char *state;
        int filter;
        bool kept;
    } cases[] = {{"Drained", 5, true}, {"Draining", 5, true}, {"Idle", 5, false},  {"Down", 1, true},
                 {"Idle", 1, false},   {"Down", 2, false},    {"Flush", 6, true},  {"Flush", 7, false},
                 {"Idle", 7, true},    {"Down", 8, true},     {"Suspend", 4, true}};
    for (const auto &c : cases) {
        l.startd_state = c.state;
        EXPECT_EQ(machine_passes_filter(l, c.filter), c.kept) << c.state << " " << c.filter;
    }
    // The line is allocated for the caller, who deletes it.
    StatusLine *d = dummy_status_line("node3");
    EXPECT_EQ(d->startd_state, "Down");
    EXPECT_EQ(d->schedd_avail + d->startd_avail, 0);
    delete d;
}

TEST(XzelvaQueryParms, FiltersAndExpressions) {
    // This global decides how cmdParseQueryParms reads its text, so it is set before each group of
    // calls; the result is left in the global QuParms. Here plain words become a user list (kind
    // 8), while a parenthesised expression gives kind 1.
    JobSelectionParameters = 2;
    EXPECT_EQ(cmdParseQueryParms("alice bob"), 1);
    EXPECT_EQ(QuParms.kind, 8);
    EXPECT_EQ(QuParms.users, (std::vector<std::string>{"alice", "bob"}));
    EXPECT_EQ(cmdParseQueryParms("(^a)"), 1);
    EXPECT_EQ(QuParms.kind, 1);
    // regmatch returns 0 for a match and 1 for none, so it must not be read as a boolean.
    EXPECT_EQ(regmatch("alice", "(^a)"), 0);
    EXPECT_EQ(regmatch("bob", "(^a)"), 1);
    EXPECT_EQ(cmdParseQueryParms("   "), 0);

    JobSelectionParameters = 12;
    EXPECT_EQ(cmdParseQueryParms("staff dev"), 1);
    // Each group name is anchored at both ends, which is why dev does not match developers.
    EXPECT_EQ(JobGroupCompareString, "(^staff$|^dev$)");
    EXPECT_EQ(regmatch("dev", JobGroupCompareString.c_str()), 0);
    EXPECT_EQ(regmatch("developers", JobGroupCompareString.c_str()), 1);
    EXPECT_EQ(cmdParseQueryParms("  "), 1);
    EXPECT_EQ(JobGroupCompareString, ")");

    cmd_MachineNames = {"host1", "host2", "host3"};
    JobSelectionParameters = 5;
    // The expression is resolved at once against cmd_MachineNames, so hosts receives names, not
    // the pattern. One that matches no machine still returns 1, with hosts empty.
    EXPECT_EQ(cmdParseQueryParms("(^host[12]$)"), 1);
    EXPECT_EQ(QuParms.kind, 0x40);
    EXPECT_EQ(QuParms.hosts, (std::vector<std::string>{"host1", "host2"}));
    EXPECT_EQ(cmdParseQueryParms("(^nothing$)"), 1);
    EXPECT_TRUE(QuParms.hosts.empty());

    Proc *p = rec("node1", 12, "step2", "a", 0);
    // Differs from the digit in the name step2 on purpose of the check: the conversion to
    // node1.12.3 can only come from looking the name up in the list.
    p->step_number = 3;
    set_list({p});
    EXPECT_EQ(convert_stepname("node1.12.step2"), "node1.12.3 ");
    // A step name not found is dropped but its separating blank stays, hence the leading space. A
    // numeric step passes through though no listed record has it.
    EXPECT_EQ(convert_stepname("node1.12.nosuch node1.13.0"), " node1.13.0 ");
    JobSelectionParameters = 6;
    EXPECT_EQ(cmdParseQueryParms("node1.12.step2 node1.14"), 1);
    EXPECT_EQ(QuParms.kind, 4);
    EXPECT_EQ(QuParms_procstring, (std::vector<std::string>{"node1.12.3", "node1.14"}));
    set_list({});

    Stderr cap;
    EXPECT_NE(regcheck("("), 0);
    std::string err = cap.text();
    EXPECT_NE(err.find("2539-087 Problem with regular expression:\n\t"), std::string::npos) << err;
    EXPECT_EQ(regcheck("(^a)"), 0);
    // Leaves the shared selector at 9 instead of 6 for whatever runs next in this process.
    JobSelectionParameters = 9;
}
