// The group and class scans of the command base, in one process: each step they select carries a
// reference of its own, and releasing the selection gives each back once.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "CmInProcess.h"
#include "model/job/JobStep.h"
#include "model/job/StepVars.h"
#include "stream/ZvStream.h"
#include "trans/UserCommand.h"

namespace {

// The test calls the scans directly, so do_command returns 1 without touching the stream.
class Scanner : public UserCommand {
public:
    explicit Scanner(ZvStream &s) : UserCommand(s, nullptr) {}
    int do_command() override { return 1; }
};

}  // namespace

class ScansTest : public InProcessTest {
protected:
    // Job n with one idle step per (group, class) pair.
    void receiveJob(int n, const std::vector<std::pair<std::string, std::string>> &steps) {
        cmJob *j = makeJob(n, std::vector<int>(steps.size(), Step::STATE_IDLE));
        UiLink<Step> *cur = nullptr;
        size_t i = 0;
        // The cursor and i advance together: makeJob was given one state per pair, so steps[i]
        // stays in range and step n.i gets pair i.
        for (Step *s = j->getFirstStep(cur); s; s = j->getNextStep(cur), i++) {
            StepVars *sv = static_cast<JobStep *>(s)->stepVars();
            sv->zv_group = steps[i].first.c_str();
            sv->class_name = steps[i].second.c_str();
        }
        jobs.push_back(n);
        receive(j);
    }
    // A step that isn't found is left out of the map, which is why the test first checks for three
    // entries. The ids are fixed here: a job added to the test needs its steps listed too, or
    // their counts go unchecked.
    std::map<std::string, int> refs() {
        std::map<std::string, int> out;
        for (const char *id : {"m2.601.0", "m2.601.1", "m2.602.0"})
            if (cmStep *s = c->findStep(string(id))) out[id] = s->display_ref();
        return out;
    }
    // Counts repeats instead of folding them, so a step selected through two equal names shows as
    // 2.
    static std::map<std::string, int> counted(const UserCommand::Selection &sel) {
        std::map<std::string, int> out;
        for (cmStep *s : sel) out[s->id().c_str()]++;
        return out;
    }
};

TEST_F(ScansTest, GroupAndClassScansGiveEachReferenceBackOnce) {
    receiveJob(601, {{"g1", "batch"}, {"g2", "short"}});
    receiveJob(602, {{"g1", "short"}});
    // The baseline for all cases, taken once the steps are filed and before any scan.
    auto before = refs();
    ASSERT_EQ(before.size(), 3u);
    ZvStream stream(nullptr);
    struct Case {
        const char *what;
        bool groups;
        std::vector<std::string> names;
        std::map<std::string, int> expect;
    } cases[] = {
        {"a group", true, {"g1"}, {{"m2.601.0", 1}, {"m2.602.0", 1}}},
        {"up to the first empty name", true, {"g2", "", "g1"}, {{"m2.601.1", 1}}},
        {"a class named twice", false, {"short", "short"}, {{"m2.601.1", 2}, {"m2.602.0", 2}}},
        {"no classes", false, {}, {}},
        {"no groups", true, {""}, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // A new command for each case, so no names carry over from the one before. With g2, an
        // empty name and g1, only m2.601.1 is expected, as g1 comes after the empty name.
        Scanner cmd(stream);
        std::vector<string> list;
        for (const std::string &n : k.names) list.push_back(string(n.c_str()));
        (k.groups ? cmd.grouplist : cmd.classlist) = list;
        UserCommand::Selection sel;
        if (k.groups)
            cmd.scan_grouplist(sel);
        else
            cmd.scan_classlist(sel);
        EXPECT_EQ(counted(sel), k.expect);
        // One reference more per time a step is selected.
        for (auto &e : counted(sel))
            EXPECT_EQ(c->findStep(string(e.first.c_str()))->display_ref(), before[e.first] + e.second);
        // For "short" named twice, m2.601.1 stands two above its baseline here and must drop by
        // two. A reference left over would also upset the later cases, which compare with the same
        // baseline.
        cmd.release_refs(sel);
        EXPECT_EQ(refs(), before);
    }
}
