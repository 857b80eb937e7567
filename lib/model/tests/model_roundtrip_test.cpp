// Every class of the job side goes through its stream form: each attribute is given a value of
// its own, the object is written under one route word and read back as another program would.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "model/core/Context.h"
#include "model/core/ContextList.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/machine/RSetReq.h"
#include "model/request/StartParms.h"
#include "model/tests/model_support.h"
#include "thread/Semaphore.h"

using modeltest::decode;
using modeltest::encode;
using modeltest::release;

namespace {

// A value for an attribute that differs from every default: the number is part of it.
Element *distinctValue(Element *current, int spec) {
    switch (current->type()) {
        case ZV_INT_TYPE:
            return Element::allocate_int(spec % 997 + 3);
        case ZV_INT64_TYPE:
            return Element::allocate_int64(static_cast<long long>(spec) * 100000 + 5);
        case ZV_FLOAT_TYPE:
            return Element::allocate_float(spec + 0.5);
        case ZV_STRING_TYPE:
            return Element::allocate_string(string::format("v%d", spec));
        case ZV_ARRAY_TYPE: {
            ArrayElement *a = static_cast<ArrayElement *>(current);
            if (a->element_type() == ZV_INT_TYPE) {
                Vector<int> v;
                v.insert(spec);
                v.insert(-2);
                return Element::allocate_array(v);
            }
            if (a->element_type() == ZV_INT64_TYPE) {
                Vector<long long> v;
                v.insert(static_cast<long long>(spec) << 20);
                v.insert(-1);
                return Element::allocate_array(v);
            }
            Vector<string> v;
            v.insert(string::format("a%d", spec));
            v.insert("b c");
            return Element::allocate_array(v);
        }
        default:
            return nullptr;
    }
}

// Fills every plain attribute the route word carries; gives the expected texts by number.
std::map<int, std::string> fill(Context *c, unsigned int word) {
    std::map<int, std::string> expected;
    for (const ContextAttrTable *t = c->attrTable(); t; t = t->base)
        for (int i = 0; i < t->count; i++) {
            const ContextAttr &a = t->attrs[i];
            if (!a.get || !a.set || a.target || !c->routeAttribute(a, word)) continue;
            Element *cur = c->fetch(a.spec);
            if (!cur || dynamic_cast<Context *>(cur)) continue;
            Element *v = distinctValue(cur, a.spec);
            cur->deallocate();
            if (!v) continue;
            EXPECT_TRUE(c->insert(a.spec, v)) << a.name;
            Element *back = c->fetch(a.spec);
            string s;
            back->to_string(s);
            back->deallocate();
            expected[a.spec] = s.c_str();
        }
    return expected;
}

struct ClassCase {
    int sub_type;
    const char *name;
};

const ClassCase kClasses[] = {
    {ZV_JOB_TYPE, "Job"},
    {ZV_STEP_TYPE, "Step"},
    {ZV_STEPLIST_TYPE, "StepList"},
    {ZV_STEPVARS_TYPE, "StepVars"},
    {ZV_NODE_TYPE, "Node"},
    {ZV_NODEMACHINEUSAGE_TYPE, "NodeMachineUsage"},
    {ZV_TASK_TYPE, "Task"},
    {ZV_TASKVARS_TYPE, "TaskVars"},
    {ZV_TASKINSTANCE_TYPE, "TaskInstance"},
    {ZV_STATUS_TYPE, "Status"},
    {ZV_CREDENTIAL_TYPE, "Credential"},
    {ZV_LIMIT_TYPE, "ZvLimit"},
    {ZV_ADAPTERREQ_TYPE, "AdapterReq"},
    {ZV_RESERVATION_TYPE, "Reservation"},
    {ZV_CLUSTERINFO_TYPE, "ClusterInfo"},
    {ZV_CLUSTERFILE_TYPE, "ClusterFile"},
    {ZV_RUSAGE_TYPE, "Rusage"},
    {ZV_DISPATCHUSAGE_TYPE, "DispatchUsage"},
    {ZV_REMOTECMDPARMS_TYPE, "RemoteCmdParms"},
    {ZV_CMDPARMS_TYPE, "CmdParms"},
    {ZV_QUERYPARMS_TYPE, "QueryParms"},
    {ZV_CANCELPARMS_TYPE, "ZvCancelParms"},
    {ZV_HOLDPARMS_TYPE, "ZvHoldParms"},
    {ZV_PRIOPARMS_TYPE, "ZvPrioParms"},
    {ZV_FAVORJOBPARMS_TYPE, "ZvFavorjobParms"},
    {ZV_FAVORUSERPARMS_TYPE, "ZvFavoruserParms"},
    {ZV_PREEMPTPARMS_TYPE, "ZvPreemptParms"},
    {ZV_MOVEJOBPARMS_TYPE, "ZvMoveJobParms"},
    {ZV_MODIFYPARMS_TYPE, "ZvModifyParms"},
    {ZV_STARTPARMS_TYPE, "StartParms"},
    {ZV_BINDPARMS_TYPE, "ZvBindParms"},
    {ZV_MAKERESPARMS_TYPE, "ZvMakeReservationParms"},
    {ZV_CHANGERESPARMS_TYPE, "ZvChangeReservationParms"},
    {ZV_REMOVERESPARMS_TYPE, "ZvRemoveReservationParms"},
    {ZV_CTLPARMS_TYPE, "CtlParms"},
    {ZV_PURGEPARMS_TYPE, "PurgeParms"},
    {ZV_CKPTPARMS_TYPE, "CkptParms"},
    {ZV_CKPTUPDATE_TYPE, "CkptUpdateData"},
    {ZV_RETURNDATA_TYPE, "ReturnData"},
    {ZV_CKPTRETURNDATA_TYPE, "CkptReturnData"},
    {ZV_MODIFYRETURNDATA_TYPE, "ModifyReturnData"},
    {ZV_QJOBRETURNDATA_TYPE, "QJobReturnData"},
    {ZV_QMACHINERETURNDATA_TYPE, "QmachineReturnData"},
    {ZV_QCLUSTERRETURNDATA_TYPE, "QclusterReturnData"},
    {ZV_QMCLUSTERRETURNDATA_TYPE, "QMclusterReturnData"},
    {ZV_QCLASSRETURNDATA_TYPE, "QclassReturnData"},
    {ZV_PERFDATA_TYPE, "PerfData"},
    {ZV_SCHEDDPERFDATA_TYPE, "ScheddPerfData"},
    {ZV_STARTDPERFDATA_TYPE, "StartdPerfData"},
};

class EveryClass : public ::testing::TestWithParam<ClassCase> {};

// Written by the schedd for the job queue file, the route that carries every attribute.
TEST_P(EveryClass, AttributesSurviveTheStreamForm) {
    const unsigned int word = modeltest::route(ZV_KIND_SCHEDD, ZV_KIND_JOBQUEUE, 0);
    Context *c = Context::allocate_context(GetParam().sub_type);
    ASSERT_NE(c, nullptr) << GetParam().name;
    EXPECT_EQ(c->sub_type(), GetParam().sub_type);
    std::map<int, std::string> expected = fill(c, word);
    std::string bytes = encode(c, word);
    ASSERT_FALSE(bytes.empty());
    Element *e = decode(bytes, word);
    ASSERT_NE(e, nullptr) << GetParam().name;
    Context *d = dynamic_cast<Context *>(e);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->sub_type(), GetParam().sub_type);
    for (const auto &kv : expected) {
        Element *got = d->fetch(static_cast<ZV_Specification>(kv.first));
        ASSERT_NE(got, nullptr) << specification_name(kv.first);
        string s;
        got->to_string(s);
        got->deallocate();
        EXPECT_EQ(std::string(s.c_str()), kv.second)
            << GetParam().name << " " << specification_name(kv.first);
    }
    release(d);
    release(c);
}

std::string written(ZvStream &s) { return std::string(s.bufferData(), s.bufferSize()); }

// The rows an encode and a decode route straight between member and stream, with their class.
std::vector<const ContextAttr *> directRows(Context *c) {
    std::vector<const ContextAttr *> rows;
    for (const ContextAttrTable *t = c->attrTable(); t; t = t->base)
        for (int i = 0; i < t->count; i++)
            if (t->attrs[i].put && c->directField(t->attrs[i].spec)) rows.push_back(&t->attrs[i]);
    return rows;
}

// A number or text written straight from its member is the same bytes as its element.
TEST_P(EveryClass, PlainMembersAreWrittenAsTheirElements) {
    const unsigned int word = modeltest::route(ZV_KIND_SCHEDD, ZV_KIND_JOBQUEUE, 0);
    Context *c = Context::allocate_context(GetParam().sub_type);
    ASSERT_NE(c, nullptr);
    fill(c, word);
    for (const ContextAttr *a : directRows(c)) {
        ZvStream direct(ZvStream::growable), viaElement(ZvStream::growable);
        ASSERT_TRUE(a->put(c, direct)) << a->name;
        Element *e = c->fetch(a->spec);
        ASSERT_NE(e, nullptr) << a->name;
        EXPECT_EQ(e->type(), a->kind) << a->name;
        ASSERT_TRUE(Element::route_encode(viaElement, e)) << a->name;
        e->deallocate();
        EXPECT_EQ(written(direct), written(viaElement)) << GetParam().name << " " << a->name;
    }
    release(c);
}

// A value of another kind than its member's is read as an element and stored as insert stores it:
// converted where the member takes it, refused (the member unchanged) where not.
TEST_P(EveryClass, ValuesOfAnotherKindAreStoredAsInsertStoresThem) {
    const unsigned int word = modeltest::route(ZV_KIND_SCHEDD, ZV_KIND_JOBQUEUE, 0);
    Context *probe = Context::allocate_context(GetParam().sub_type);
    ASSERT_NE(probe, nullptr);
    std::vector<const ContextAttr *> rows = directRows(probe);
    std::vector<std::function<Element *()>> values = {
        [] { return Element::allocate_int(-41); },         [] { return Element::allocate_int64(9); },
        [] { return Element::allocate_int64(1LL << 40); }, [] { return Element::allocate_float(1.5); },
        [] { return Element::allocate_string("17"); },     [] { return Element::allocate_string("a text"); },
    };
    for (const ContextAttr *a : rows)
        for (size_t v = 0; v < values.size(); v++) {
            ZvStream out(ZvStream::growable);
            out.routeFlag(word);
            int type = ZV_CONTEXT_TYPE, sub = GetParam().sub_type, spec = a->spec, end = ZV_END_OF_LIST;
            Element *value = values[v]();
            ASSERT_TRUE(out.route(type) && out.route(sub) && out.route(spec) &&
                        Element::route_encode(out, value) && out.route(end));
            Context *viaInsert = Context::allocate_context(GetParam().sub_type);
            viaInsert->get_ref();
            viaInsert->insert(a->spec, value);
            Element *e = decode(written(out), word);
            Context *d = e ? e->asContext() : nullptr;
            ASSERT_NE(d, nullptr) << a->name << " value " << v;
            Element *want = viaInsert->fetch(a->spec), *got = d->fetch(a->spec);
            string w, g;
            want->to_string(w);
            got->to_string(g);
            EXPECT_EQ(std::string(g.c_str()), std::string(w.c_str()))
                << GetParam().name << " " << a->name << " value " << v;
            want->deallocate();
            got->deallocate();
            release(d);
            viaInsert->rel_ref();
        }
    release(probe);
}

INSTANTIATE_TEST_SUITE_P(Model, EveryClass, ::testing::ValuesIn(kClasses),
                         [](const ::testing::TestParamInfo<ClassCase> &i) {
                             return std::string(i.param.name);
                         });

// The start request's adapter memory is unsigned 64-bit: amounts past the signed range come back
// as they went.
TEST(StartRequest, MemoryAmountsKeepAllSixtyFourBits) {
    const unsigned int word = modeltest::route(ZV_KIND_CLIENT, ZV_KIND_NEGOTIATOR, 84);
    StartParms *p = StartParms::allocate();
    p->step_id = "m2.1.0";
    p->memory.insert(0ULL);
    p->memory.insert(0xfedcba9876543210ULL);
    p->memory.insert(~0ULL);
    Element *e = decode(encode(p, word), word);
    StartParms *q = dynamic_cast<StartParms *>(e);
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(q->memory.size(), 3);
    EXPECT_EQ(q->memory[0], 0ULL);
    EXPECT_EQ(q->memory[1], 0xfedcba9876543210ULL);
    EXPECT_EQ(q->memory[2], ~0ULL);
    EXPECT_EQ(q->step_id, string("m2.1.0"));
    release(q);
    release(p);
}

// A program that registers its own classes gets them for every decoded step and job.
class ProgramStep : public JobStep {
public:
    static int made;
    static Step *create() {
        made++;
        return new ProgramStep();
    }
};
int ProgramStep::made = 0;

class ProgramJob : public Job {
public:
    static Job *create() { return new ProgramJob(); }
};

class ProgramCredential : public Credential {
public:
    static Credential *create() { return new ProgramCredential(); }
};

TEST(AllocationHooks, DecodeIntoTheProgramsSubclasses) {
    Job *job = Job::allocate();
    job->schedd_host = "hostA";
    job->job_no = 12;
    for (int i = 0; i < 2; i++) {
        Step *s = Step::allocate();
        s->step_no = i;
        job->addStep(s);
    }
    Credential *cred = Credential::allocate();
    cred->uname = "ann";
    job->setCredential(cred);
    std::string bytes = encode(job, modeltest::route(ZV_KIND_SCHEDD, ZV_KIND_NEGOTIATOR, 3));

    Step::registerAlloc(&ProgramStep::create);
    Job::registerAlloc(&ProgramJob::create);
    Credential::registerAlloc(&ProgramCredential::create);
    ProgramStep::made = 0;
    Element *e = decode(bytes);
    Step::registerAlloc(nullptr);
    Job::registerAlloc(nullptr);
    Credential::registerAlloc(nullptr);

    ProgramJob *got = dynamic_cast<ProgramJob *>(e);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(ProgramStep::made, 2);
    UiLink<Step> *cur = nullptr;
    int n = 0;
    for (Step *s = got->getFirstStep(cur); s; s = got->getNextStep(cur), n++) {
        EXPECT_NE(dynamic_cast<ProgramStep *>(s), nullptr);
        EXPECT_EQ(s->job(), got);
        EXPECT_EQ(std::string(s->id().c_str()), "hostA.12." + std::to_string(n));
    }
    EXPECT_EQ(n, 2);
    EXPECT_NE(dynamic_cast<ProgramCredential *>(got->credential), nullptr);
    delete got;
    delete job;
}

// Lists that mostly stay empty are made on first use: a step that never made its lists is written
// exactly as one whose lists are empty, writing makes none, a list read back empty is not kept and
// one with an entry is.
TEST(LazyLists, AnUnmadeListIsWrittenAsAnEmptyOneAndNoneIsKeptEmpty) {
    unsigned int word = modeltest::route(ZV_KIND_SCHEDD, ZV_KIND_NEGOTIATOR, 3);
    Step *plain = Step::allocate();
    Step *made = Step::allocate();
    made->machines.get();
    made->adapter_requirements.get();
    std::string a = encode(plain, word), b = encode(made, word);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    EXPECT_EQ(plain->machines.peek(), nullptr);
    EXPECT_EQ(plain->adapter_requirements.peek(), nullptr);

    Step *back = dynamic_cast<Step *>(decode(b, word));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->machines.peek(), nullptr);
    EXPECT_EQ(back->adapter_requirements.peek(), nullptr);
    EXPECT_EQ(back->machines.count(), 0);

    Status *st = Status::allocate();
    st->machine_name = "m1";
    made->machines->append(st);
    std::string c = encode(made, word);
    EXPECT_NE(c, b);
    Step *full = dynamic_cast<Step *>(decode(c, word));
    ASSERT_NE(full, nullptr);
    ASSERT_NE(full->machines.peek(), nullptr);
    ASSERT_EQ(full->machines.count(), 1);
    UiLink<Status> *cur = nullptr;
    EXPECT_STREQ(full->machines->first(cur)->machine_name.c_str(), "m1");
    EXPECT_EQ(full->adapter_requirements.peek(), nullptr);
    EXPECT_EQ(encode(full, word), c);

    // A record given the list of one that has none (as a scratch record's values are applied)
    // holds none, and never the shared form written for it.
    EXPECT_TRUE(full->insert(ZV_STEP_MACHINES, plain->fetch(ZV_STEP_MACHINES)));
    EXPECT_EQ(full->machines.peek(), nullptr);
    full->machines->append(Status::allocate());
    EXPECT_EQ(full->machines.count(), 1);
    EXPECT_EQ(plain->machines.count(), 0);
    EXPECT_EQ(LazyList<Status>::emptyForm()->count(), 0);
    EXPECT_EQ(encode(plain, word), a);
    for (Step *s : {plain, made, back, full}) release(s);
}

// Writing a list takes each element's read lock and gives it back: for every registered class the
// object lock ends as it began, on the written object and on the one read back.
TEST(ObjectLocks, EveryRegisteredClassBalancesItsLockThroughAList) {
    const unsigned int word = modeltest::route(ZV_KIND_SCHEDD, ZV_KIND_JOBQUEUE, 0);
    int classes = 0;
    for (int t = 1; t < ZV_TYPE_MAX; t++) {
        Context *c = Context::allocate_context(t);
        if (!c) continue;
        classes++;
        const int value = c->objectLock().value();
        const int shared = c->objectLock().sharedLocks();
        ContextList<Context> *list = new ContextList<Context>();
        list->get_ref(nullptr);
        list->append(c);
        // A reader of our own holds the lock meanwhile: a release without its hold would end ours.
        c->objectLock().pr();
        const int held_value = c->objectLock().value();
        const int held_shared = c->objectLock().sharedLocks();
        std::string bytes = encode(list, word);
        EXPECT_EQ(c->objectLock().value(), held_value) << c->type_name() << " " << t;
        EXPECT_EQ(c->objectLock().sharedLocks(), held_shared) << c->type_name() << " " << t;
        c->objectLock().v();
        EXPECT_EQ(c->objectLock().value(), value) << c->type_name() << " " << t;
        EXPECT_EQ(c->objectLock().sharedLocks(), shared) << c->type_name() << " " << t;
        EXPECT_FALSE(bytes.empty()) << c->type_name() << " " << t;
        Element *e = decode(encode(c, word), word);
        if (Context *d = dynamic_cast<Context *>(e)) {
            EXPECT_EQ(d->objectLock().value(), value) << d->type_name() << " " << t;
            EXPECT_EQ(d->objectLock().sharedLocks(), shared) << d->type_name() << " " << t;
        }
        release(e);
        // Exclusive again after all that: no hold was left behind or ended twice.
        c->contextLock();
        EXPECT_EQ(c->objectLock().value(), value - 1) << c->type_name() << " " << t;
        c->contextUnLock();
        list->rel_ref(nullptr);
    }
    EXPECT_GT(classes, 60);
}

}  // namespace

// A job read into one that holds its steps already updates each step its key names in place, in
// a short list (walked) and in a long one (searched by id); a step it does not hold joins the end.
TEST(StepLists, AReadJobUpdatesTheStepsItsKeysNameAtAnyLength) {
    const unsigned int word = modeltest::route(ZV_KIND_SCHEDD, ZV_KIND_NEGOTIATOR, 3);
    for (int n : {3, 300}) {
        SCOPED_TRACE(n);
        Job *src = Job::allocate();
        src->schedd_host = "hostA";
        src->job_no = 7;
        for (int i = 0; i < n; i++) {
            Step *s = Step::allocate();
            s->step_no = i;
            s->name = string::format("a%d", i);
            src->addStep(s);
        }
        Job *dst = dynamic_cast<Job *>(decode(encode(src, word), word));
        ASSERT_NE(dst, nullptr);
        std::vector<Step *> held;
        UiLink<Step> *cur = nullptr;
        for (Step *s = dst->getFirstStep(cur); s; s = dst->getNextStep(cur)) held.push_back(s);
        ASSERT_EQ(static_cast<int>(held.size()), n);

        // Sent again in the reverse order with new names, and one step more.
        Job *again = Job::allocate();
        again->schedd_host = "hostA";
        again->job_no = 7;
        for (int i = n; i >= 0; i--) {
            Step *s = Step::allocate();
            s->step_no = i;
            s->name = string::format("b%d", i);
            again->addStep(s);
        }
        std::string bytes = encode(again, word);
        ZvStream in(bytes.data(), static_cast<unsigned int>(bytes.size()));
        in.decode();
        in.routeFlag(word);
        Element *e = dst;
        ASSERT_TRUE(Element::route_decode(in, e));
        ASSERT_EQ(e, dst);
        std::vector<Step *> after;
        cur = nullptr;
        for (Step *s = dst->getFirstStep(cur); s; s = dst->getNextStep(cur)) after.push_back(s);
        ASSERT_EQ(static_cast<int>(after.size()), n + 1);
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(after[i], held[i]) << i;
            EXPECT_EQ(std::string(after[i]->name.c_str()), "b" + std::to_string(i));
        }
        EXPECT_EQ(after[n]->step_no, n);
        EXPECT_EQ(std::string(after[n]->name.c_str()), "b" + std::to_string(n));
        delete src;
        delete again;
        delete dst;
    }
}

namespace {

// The element a plain text or array attribute held when empty, of the type cur has.
Element *emptyLike(Element *cur) {
    if (cur->type() == ZV_STRING_TYPE) return Element::allocate_string("");
    switch (static_cast<ArrayElement *>(cur)->element_type()) {
        case ZV_INT_TYPE:
            return Element::allocate_array(Vector<int>());
        case ZV_INT64_TYPE:
            return Element::allocate_array(Vector<long long>());
        default:
            return Element::allocate_array(Vector<string>());
    }
}

}  // namespace

// Texts and arrays that a queued job's records make only when set are written as plain ones were:
// unset as the empty element, set as the element of the value, and a record whose values are cleared
// again writes exactly as a fresh one.
TEST(LazyFields, UnsetAndSetTextsAndArraysWriteAsPlainOnes) {
    for (unsigned int word : {modeltest::route(ZV_KIND_SCHEDD, ZV_KIND_JOBQUEUE, 0),
                              modeltest::route(ZV_KIND_NEGOTIATOR, ZV_KIND_CLIENT, 0)})
        for (int sub : {ZV_JOB_TYPE, ZV_STEP_TYPE, ZV_STEPVARS_TYPE, ZV_CREDENTIAL_TYPE, ZV_TASK_TYPE,
                        ZV_TASKVARS_TYPE}) {
            Context *c = Context::allocate_context(sub);
            ASSERT_NE(c, nullptr) << sub;
            const std::string fresh = encode(c, word);
            int checked = 0;
            for (const ContextAttrTable *t = c->attrTable(); t; t = t->base)
                for (int i = 0; i < t->count; i++) {
                    const ContextAttr &a = t->attrs[i];
                    if (!a.get || !a.set || a.target || !c->routeAttribute(a, word)) continue;
                    Element *cur = c->fetch(a.spec);
                    if (!cur || dynamic_cast<Context *>(cur) ||
                        (cur->type() != ZV_STRING_TYPE && cur->type() != ZV_ARRAY_TYPE)) {
                        if (cur && !dynamic_cast<Context *>(cur)) cur->deallocate();
                        continue;
                    }
                    Element *empty = emptyLike(cur);
                    EXPECT_EQ(encode(cur, word), encode(empty, word)) << a.name;
                    Element *v = cur->type() == ZV_STRING_TYPE ? Element::allocate_string(string::format(
                                                                     "a value longer than inline %d", a.spec))
                                                               : distinctValue(cur, a.spec);
                    cur->deallocate();
                    const std::string want = encode(v, word);
                    EXPECT_TRUE(c->insert(a.spec, v)) << a.name;
                    Element *got = c->fetch(a.spec);
                    EXPECT_EQ(encode(got, word), want) << a.name;
                    got->deallocate();

                    Context *back = dynamic_cast<Context *>(decode(encode(c, word), word));
                    ASSERT_NE(back, nullptr) << a.name;
                    got = back->fetch(a.spec);
                    ASSERT_NE(got, nullptr) << a.name;
                    EXPECT_EQ(encode(got, word), want) << a.name;
                    got->deallocate();
                    release(back);

                    EXPECT_TRUE(c->insert(a.spec, empty)) << a.name;
                    checked++;
                }
            EXPECT_GT(checked, 0) << sub;
            EXPECT_EQ(encode(c, word), fresh) << sub;
            release(c);
        }
}

// A step without a resource set of its own is written as one with the default set made, and the
// default set read back is not kept; a set that differs in any one of its values is kept, and the
// step writes the same after the trip.
TEST(LazyFields, DefaultResourceSetWritesAsAMadeOne) {
    const unsigned int word = modeltest::route(ZV_KIND_SCHEDD, ZV_KIND_JOBQUEUE, 0);
    Step *none = Step::allocate();
    none->get_ref(nullptr);
    Step *made = Step::allocate();
    made->get_ref(nullptr);
    made->rsetReq();
    const std::string fresh = encode(none, word);
    EXPECT_EQ(encode(made, word), fresh);
    Step *back = dynamic_cast<Step *>(decode(fresh, word));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->rset_req, nullptr);
    EXPECT_EQ(encode(back, word), fresh);
    release(back);

    struct Case {
        const char *what;
        void (*change)(RSetReq *);
    } cases[] = {
        {"kind", [](RSetReq *r) { r->requestType(RSetReq::RSET_CONSUMABLE_CPUS); }},
        {"name", [](RSetReq *r) { r->name("my_set"); }},
        {"cpus", [](RSetReq *r) { r->cpuReq(3); }},
        {"allocation", [](RSetReq *r) { r->mcmReq().allocation(McmReq::MCM_DISTRIBUTE); }},
        {"memory affinity", [](RSetReq *r) { r->mcmReq().mem_affinity(McmReq::MCM_MEM_REQ); }},
        {"adapter affinity", [](RSetReq *r) { r->mcmReq().sni_affinity(McmReq::MCM_SNI_PREF); }},
    };
    for (const Case &c : cases) {
        Step *s = Step::allocate();
        s->get_ref(nullptr);
        c.change(s->rsetReq());
        const std::string want = encode(s, word);
        EXPECT_NE(want, fresh) << c.what;
        Step *got = dynamic_cast<Step *>(decode(want, word));
        ASSERT_NE(got, nullptr) << c.what;
        ASSERT_NE(got->rset_req, nullptr) << c.what;
        EXPECT_FALSE(got->rset_req->isDefaultForm()) << c.what;
        EXPECT_EQ(encode(got, word), want) << c.what;
        release(got);
        s->rel_ref(nullptr);
    }
    none->rel_ref(nullptr);
    made->rel_ref(nullptr);
}

// Jobs of one owner read from the wire share one credential record, which writes as each job's
// own did; an owner of the same name with any other value keeps a record of his own.
TEST(SharedCredentials, EqualOwnersShareOneRecord) {
    const unsigned int word = modeltest::route(ZV_KIND_CLIENT, ZV_KIND_SCHEDD, 0);
    auto jobOf = [](void (*change)(Credential *)) {
        Job *job = Job::allocate();
        job->get_ref(nullptr);
        Credential *c = Credential::allocate();
        c->uname = "a_rather_long_owner_name";
        c->gname = "staff";
        c->uid = 1234;
        c->gid = 100;
        c->home = "/home/a_rather_long_owner_name";
        c->shell = "/bin/sh";
        c->groups.insert(100);
        c->groups.insert(200);
        if (change) change(c);
        job->setCredential(c);
        return job;
    };
    auto received = [&](Job *src) {
        Job *j = dynamic_cast<Job *>(decode(encode(src, word), word));
        EXPECT_NE(j, nullptr);
        if (!j) return j;
        j->get_ref(nullptr);
        const std::string before = encode(j, word);
        j->shareCredentials();
        EXPECT_EQ(encode(j, word), before);
        return j;
    };
    Job *base = jobOf(nullptr);
    Job *first = received(base);
    Job *second = received(base);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->credential, second->credential);

    struct Case {
        const char *what;
        void (*change)(Credential *);
    } cases[] = {
        {"uid", [](Credential *c) { c->uid = 1235; }},
        {"gid", [](Credential *c) { c->gid = 101; }},
        {"group name", [](Credential *c) { c->gname = "wheel"; }},
        {"home", [](Credential *c) { c->home = "/home/elsewhere"; }},
        {"shell", [](Credential *c) { c->shell = "/bin/bash"; }},
        {"groups", [](Credential *c) { c->groups.insert(300); }},
        {"flags", [](Credential *c) { c->flags = Credential::CRED_PROXY; }},
        {"principal", [](Credential *c) { c->principal = "someone@REALM"; }},
    };
    for (const Case &c : cases) {
        Job *src = jobOf(c.change);
        Job *other = received(src);
        ASSERT_NE(other, nullptr) << c.what;
        EXPECT_NE(other->credential, first->credential) << c.what;
        // The newest of the name is the one shared from now on, and the earlier jobs keep theirs.
        Job *next = received(src);
        EXPECT_EQ(next->credential, other->credential) << c.what;
        EXPECT_EQ(first->credential->uid, 1234) << c.what;
        next->rel_ref(nullptr);
        other->rel_ref(nullptr);
        src->rel_ref(nullptr);
    }
    first->rel_ref(nullptr);
    second->rel_ref(nullptr);
    base->rel_ref(nullptr);
}
