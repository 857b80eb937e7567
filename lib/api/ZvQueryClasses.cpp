/*
 * Answers queries about job classes and reads single attributes of the resulting ZvClassInfo
 * objects. For this cluster, exchange takes names, slot counts and constraints from the daemon's
 * answer and fills in the rest from the class stanzas of the local configuration. For another
 * cluster, remoteObjects uses the answer alone. zvClassData and zvClassResReqData then hand out
 * one value for each specification number.
 */
#include "api/ZvQueryClasses.h"

#include <cstdlib>
#include <cstring>

#include "ApiData.h"
#include "ClientExchange.h"
#include "config/Stanza.h"
#include "config/ZvConfig.h"
#include "jcf/JcfValue.h"
#include "model/answer/QclassReturnData.h"
#include "model/core/spec_numbers.h"
#include "model/request/QueryParms.h"
#include "stream/Vector.h"
#include "stream/ZvStream.h"

// The resource requirements are allocated by resources() and owned by this object, so pointers
// handed out through zvClassData end with it.
ZvClassInfo::~ZvClassInfo() {
    for (ZvClassResReq *r : resreqs) delete r;
}

namespace {

std::vector<std::string> words(const Stanza *s, const char *key) {
    std::vector<std::string> out;
    if (!s) return out;
    SimpleVector<string> l = s->getList(key);
    for (int i = 0; i < l.size(); i++) out.push_back(l[i].c_str());
    return out;
}

// "name(amount) ..." of the stanza's resources statement; an amount that does not read is left out.
void resources(const Stanza *s, std::vector<ZvClassResReq *> &out) {
    const char *text = s ? s->value("resources") : nullptr;
    if (!text) return;
    std::string t = text;
    size_t at = 0;
    while (at < t.size()) {
        size_t open = t.find('(', at);
        // A missing parenthesis ends the scan; the entries read before it are kept.
        if (open == std::string::npos) break;
        size_t close = t.find(')', open);
        if (close == std::string::npos) break;
        std::string name = t.substr(at, open - at);
        // In "a(1), b(2)" the second name is cut out as ", b" and trimmed to "b". If only
        // separators stand before the parenthesis, the first erase empties the name and the second
        // starts at npos + 1, which is 0, so the entry is skipped.
        name.erase(0, name.find_first_not_of(" \t,"));
        name.erase(name.find_last_not_of(" \t,") + 1);
        long long v = 0;
        std::string amount = t.substr(open + 1, close - open - 1);
        if (!name.empty() && JcfValue::sizeValue(amount.c_str(), v)) {
            ZvClassResReq *r = new ZvClassResReq;
            r->name = name;
            r->value = v;
            out.push_back(r);
        }
        at = close + 1;
    }
}

using apidata::putInt;
using apidata::putList;
using apidata::putText;

}  // namespace

// Fills a newly made object from the local stanza. Resource requirements are appended, so a second
// call on the same object would list them twice.
void ZvClassInfo::fromStanza(const std::string &class_name) {
    name = class_name;
    // Done before the stanza is looked up, so a class without one also reads -1 for each limit.
    for (long long &l : limits) l = -1;
    Stanza *s = ZvConfig::find_stanza(class_name.c_str(), STANZA_CLASS);
    if (!s) return;
    priority = s->getInt("priority", 0);
    exclude_users = words(s, "exclude_users");
    include_users = words(s, "include_users");
    exclude_groups = words(s, "exclude_groups");
    include_groups = words(s, "include_groups");
    admins = words(s, "admin");
    nqs_class = s->getBool("nqs_class", false) ? 1 : 0;
    nqs_submit = s->getString("nqs_submit").c_str();
    nqs_query = words(s, "nqs_query");
    max_processors = s->getInt("max_processors", -1);
    max_jobs = s->getInt("maxjobs", -1);
    resources(s, resreqs);
    // The comment as written: the command takes its quotes off.
    const char *c = s->value("class_comment");
    // value() can give null, which must not be assigned to a std::string.
    comment = c ? c : "";
    ckpt_dir = s->getString("ckpt_dir").c_str();
    static const struct {
        const char *key;
        bool time;
    } kLimits[] = {{"ckpt_time_limit", true}, {"wall_clock_limit", true}, {"job_cpu_limit", true},
                   {"cpu_limit", true},       {"data_limit", false},      {"core_limit", false},
                   {"file_limit", false},     {"stack_limit", false},     {"rss_limit", false}};
    // Row i fills limits[2i] with the hard and limits[2i + 1] with the soft value: data_limit, row
    // 4, goes to 8 and 9. zvClassData indexes the array by specification number, so the rows must
    // keep the order of those numbers. A limit that is absent or does not read stays -1.
    for (int i = 0; i < 9; i++) {
        const char *v = s->value(kLimits[i].key);
        long long hard = -1, soft = -1;
        string why;
        if (v && JcfValue::limitPair(v, kLimits[i].time, hard, soft, why)) {
            limits[2 * i] = hard;
            limits[2 * i + 1] = soft;
        }
    }
    nice = s->getInt("nice", 0);
    exec_factor = s->getInt("execution_factor", 1);
    max_total_tasks = s->getInt("max_total_tasks", -1);
    max_proto_instances = s->getInt("max_proto_instances", -1);
    preempt_class = s->getString("preempt_class").c_str();
    start_class = s->getString("start_class").c_str();
}

int ZvQueryClasses::setRequest(unsigned int flags, char **list, int filter, int cmd_type) {
    // Compared as whole values, not bits: all and class together are refused, and so is any other
    // selection.
    if (flags != QueryParms::QUERY_ALL && flags != QueryParms::QUERY_CLASS) return -1;
    return ZvQuery::setRequest(flags, list, filter, cmd_type);
}

bool ZvQueryClasses::accepts(Element *e) const { return dynamic_cast<ZvClassInfo *>(e) != nullptr; }

// Reads an answer of four vectors, the ending integer and the readiness part, in that order; the
// first part that fails stops the reading. Objects are made only after the exchange has closed
// without error, so a failure leaves nothing in got to release.
int ZvQueryClasses::exchange(ClientExchange &x, const std::string &host, int port,
                             std::vector<Element *> &got, int &ending) {
    int rc = x.ask(host, port, parms_);
    if (rc) return rc;
    ZvStream &s = *x.stream();
    Vector<string> names(0, 5);
    Vector<int> maximum(0, 5), free(0, 5), bits(0, 5);
    bool ok = names.route(s) && maximum.route(s) && free.route(s) && bits.route(s);
    Element *end = nullptr;
    ok = ok && Element::route_decode(s, end) && end && end->type() == ZV_INT_TYPE;
    if (ok) end->to_int(ending);
    // Released even when it is not an integer, since decoding may have made an element of another
    // type.
    if (end) zv_release_element(end);
    if (ok) x.readReadiness();
    // The four vectors are parallel: a shorter one is a broken answer.
    ok = ok && maximum.size() == names.size() && free.size() == names.size() && bits.size() == names.size();
    // endAnswer gets the verdict on the form, and its return code decides whether the vectors are
    // used.
    rc = x.endAnswer(ok);
    x.close();
    if (rc) return rc;
    for (int i = 0; i < names.size(); i++) {
        ZvClassInfo *c = new ZvClassInfo;
        // The stanza is looked up in this machine's configuration, whereas the slots and
        // constraints set next are the daemon's own figures.
        c->fromStanza(names[i].c_str());
        c->max_slots = maximum[i];
        c->free_slots = free[i];
        c->constraints = bits[i];
        got.push_back(c);
    }
    return rc;
}

bool ZvQueryClasses::remoteObjects(ReturnData *rd, std::vector<Element *> &got, bool &answer_owns) {
    QclassReturnData *q = dynamic_cast<QclassReturnData *>(rd);
    if (!q) return false;
    // The objects below are made here and are not part of the answer, so the query must release
    // them itself and need not hold the answer.
    answer_owns = false;
    // The other cluster's classes as its central manager gave them; their stanzas are not ours.
    for (int i = 0; i < q->class_names.size(); i++) {
        ZvClassInfo *c = new ZvClassInfo;
        c->name = q->class_names[i].c_str();
        // Unlike in exchange, a short vector does not spoil the answer: with three names and two
        // slot counts, the third class gets 0.
        c->max_slots = i < q->max_slots.size() ? q->max_slots[i] : 0;
        c->free_slots = i < q->free_slots.size() ? q->free_slots[i] : 0;
        c->constraints = i < q->constraints.size() ? q->constraints[i] : 0;
        got.push_back(c);
    }
    return true;
}

// value must point to the type that goes with spec: a long long for the amount, whatever putText
// writes for the name.
int zvClassResReqData(ZvClassResReq *r, int spec, void *value) {
    switch (spec) {
        case ZV_DATA_RESREQ_NAME:
            return putText(value, r->name);
        case ZV_DATA_RESREQ_VALUE:
            *static_cast<long long *>(value) = r->value;
            return 0;
        default:
            return -1;
    }
}

int zvClassData(ZvClassInfo *c, int spec, void *value) {
    // Limits are served by position: ZV_DATA_CLASS_CKPT_LIMIT gives limits[0], the hard value, and
    // the number after it gives limits[1], the soft one. The + 1 in the upper bound lets in the
    // soft rss limit. These values are long long, while putInt serves the other numbers.
    if (spec >= ZV_DATA_CLASS_CKPT_LIMIT && spec <= ZV_DATA_CLASS_RSS_LIMIT + 1) {
        *static_cast<long long *>(value) = c->limits[spec - ZV_DATA_CLASS_CKPT_LIMIT];
        return 0;
    }
    switch (spec) {
        case ZV_DATA_CLASS_NAME:
            return putText(value, c->name);
        case ZV_DATA_CLASS_PRIORITY:
            return putInt(value, c->priority);
        case ZV_DATA_CLASS_EXCLUDE_USERS:
            return putList(value, c->exclude_users);
        case ZV_DATA_CLASS_INCLUDE_USERS:
            return putList(value, c->include_users);
        case ZV_DATA_CLASS_EXCLUDE_GROUPS:
            return putList(value, c->exclude_groups);
        case ZV_DATA_CLASS_INCLUDE_GROUPS:
            return putList(value, c->include_groups);
        case ZV_DATA_CLASS_ADMINS:
            return putList(value, c->admins);
        case ZV_DATA_CLASS_NQS_CLASS:
            return putInt(value, c->nqs_class);
        case ZV_DATA_CLASS_NQS_SUBMIT:
            return putText(value, c->nqs_submit);
        case ZV_DATA_CLASS_NQS_QUERY:
            return putList(value, c->nqs_query);
        case ZV_DATA_CLASS_MAX_PROCESSORS:
            return putInt(value, c->max_processors);
        case ZV_DATA_CLASS_MAX_JOBS:
            return putInt(value, c->max_jobs);
        case ZV_DATA_CLASS_FIRST_RESREQ:
            // The cursor is kept in the object, so two walks over the same class disturb each
            // other. Rewinding and falling through makes FIRST return the first entry and leave
            // NEXT at the second. Past the end, or with no entries, the value is null and the call
            // still returns 0.
            c->resreq_cursor = 0;
            [[fallthrough]];
        case ZV_DATA_CLASS_NEXT_RESREQ:
            *static_cast<void **>(value) =
                c->resreq_cursor < c->resreqs.size() ? c->resreqs[c->resreq_cursor++] : nullptr;
            return 0;
        case ZV_DATA_CLASS_COMMENT:
            return putText(value, c->comment);
        case ZV_DATA_CLASS_CKPT_DIR:
            return putText(value, c->ckpt_dir);
        case ZV_DATA_CLASS_NICE:
            return putInt(value, c->nice);
        case ZV_DATA_CLASS_FREE_SLOTS:
            return putInt(value, c->free_slots);
        case ZV_DATA_CLASS_MAX_SLOTS:
            return putInt(value, c->max_slots);
        case ZV_DATA_CLASS_CONSTRAINTS:
            return putInt(value, c->constraints);
        case ZV_DATA_CLASS_EXEC_FACTOR:
            return putInt(value, c->exec_factor);
        case ZV_DATA_CLASS_MAX_TOTAL_TASKS:
            return putInt(value, c->max_total_tasks);
        case ZV_DATA_CLASS_PREEMPT_CLASS:
            return putText(value, c->preempt_class);
        case ZV_DATA_CLASS_START_CLASS:
            return putText(value, c->start_class);
        case ZV_DATA_CLASS_MAX_PROTO_INSTANCES:
            return putInt(value, c->max_proto_instances);
        default:
            // An unknown number leaves value untouched, so the caller has to check the return code
            // before reading it.
            return -1;
    }
}
