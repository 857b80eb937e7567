/*
 * Ties the resource-set records to their attribute rows and turns job keywords into codes. Rows
 * name a field directly, except for the CPU set, which is packed into an integer list, and the
 * module options, a record held inside its owner; these two go through get and set functions.
 * setFromKeyword() picks the kind of set and setOption() fills the module options one word at a
 * time; neither calls the other.
 */
#include "model/machine/RSetReq.h"

#include <cstring>

#include "model/core/ContextAttrAccess.h"

// ---- CpuUsage

const ContextAttr CpuUsage::attr_rows[] = {
    ZV_ATTR_FN(ZV_CPUUSAGE_CPUS, &CpuUsage::getCpus, &CpuUsage::setCpus),
    ZV_ATTR(ZV_CPUUSAGE_MCM_IDS, &CpuUsage::mcm_ids_),
};
const ContextAttrTable CpuUsage::attr_table = {attr_rows, sizeof(attr_rows) / sizeof(attr_rows[0]), nullptr};

// The set travels as the list of its members.
Element *CpuUsage::getCpus(Context *c) {
    CpuUsage *u = static_cast<CpuUsage *>(c);
    Vector<int> members(0, 5);
    // The size goes first, then the members in ascending order: an 8-bit set holding 1 and 3
    // travels as 8, 1, 3. setCpus() needs that leading size to rebuild the set.
    members.insert(u->cpus_.size());
    for (int i = u->cpus_.next_one(0); i >= 0; i = u->cpus_.next_one(i + 1)) members.insert(i);
    return Element::allocate_array(members);
}

bool CpuUsage::setCpus(Context *c, Element *e) {
    Vector<int> members;
    if (!zvattr::store(members, e) || members.size() < 1) return false;
    int bits = members[0];
    // Bounds the size before an array is made from it; a refusal up to here leaves the old set in
    // place.
    if (bits < 0 || bits > 65536) return false;
    CpuUsage *u = static_cast<CpuUsage *>(c);
    u->cpus_ = BitArray(bits);
    for (int i = 1; i < members.size(); i++) u->cpus_.set(members[i]);
    return true;
}

string CpuUsage::text() const {
    string t = "cpus ";
    t += static_cast<string>(cpus_);
    t += " mcms";
    for (int i = 0; i < mcm_ids_.size(); i++) {
        t += " ";
        const Vector<int> &v = mcm_ids_;
        t += string(v[i]);
    }
    return t;
}

// ---- McmReq

const ContextAttr McmReq::attr_rows[] = {
    ZV_ATTR(ZV_RSETREQ_ALLOCATION, &McmReq::allocation_),
    ZV_ATTR(ZV_RSETREQ_MEM_AFFINITY, &McmReq::mem_affinity_),
    ZV_ATTR(ZV_RSETREQ_SNI_AFFINITY, &McmReq::sni_affinity_),
    ZV_ATTR(ZV_RSETREQ_CPUS, &McmReq::cpus_),
};
const ContextAttrTable McmReq::attr_table = {attr_rows, sizeof(attr_rows) / sizeof(attr_rows[0]), nullptr};

// A later word of the same group replaces the earlier one: mcm_mem_req, then mcm_mem_pref, leaves
// MCM_MEM_PREF. Case matters, and an unknown or null word changes nothing.
bool McmReq::setOption(const char *k) {
    if (!k) return false;
    struct {
        const char *word;
        int *field;
        int value;
    } options[] = {
        {"mcm_distribute", &allocation_, MCM_DISTRIBUTE}, {"mcm_accumulate", &allocation_, MCM_ACCUMULATE},
        {"mcm_mem_req", &mem_affinity_, MCM_MEM_REQ},     {"mcm_mem_pref", &mem_affinity_, MCM_MEM_PREF},
        {"mcm_mem_none", &mem_affinity_, MCM_MEM_NONE},   {"mcm_sni_req", &sni_affinity_, MCM_SNI_REQ},
        {"mcm_sni_pref", &sni_affinity_, MCM_SNI_PREF},   {"mcm_sni_none", &sni_affinity_, MCM_SNI_NONE},
    };
    for (auto &o : options)
        if (std::strcmp(o.word, k) == 0) {
            *o.field = o.value;
            return true;
        }
    return false;
}

// ---- RSetReq

struct RSetRows {
    // Hands out the embedded record itself, so the pointer is good only while the RSetReq lives.
    static Element *getMcm(Context *c) { return &static_cast<RSetReq *>(c)->mcm_; }
    static bool setMcm(Context *c, Element *e) {
        McmReq *m = dynamic_cast<McmReq *>(e);
        if (!m) return false;
        // Copies four values only; the target keeps its own adapter statement pointer.
        McmReq &mine = static_cast<RSetReq *>(c)->mcm_;
        mine.allocation(m->allocation());
        mine.mem_affinity(m->mem_affinity());
        mine.sni_affinity(m->sni_affinity());
        mine.cpuReq(m->cpuReq());
        return true;
    }
};

const ContextAttr RSetReq::attr_rows[] = {
    ZV_ATTR(ZV_RSETREQ_KIND, &RSetReq::type_),
    ZV_ATTR(ZV_RSETREQ_CPUS, &RSetReq::cpus_),
    ZV_ATTR(ZV_RSETREQ_NAME, &RSetReq::name_),
    ZV_ATTR_FN(ZV_RSETREQ_ALLOCATION, &RSetRows::getMcm, &RSetRows::setMcm),
};
const ContextAttrTable RSetReq::attr_table = {attr_rows, sizeof(attr_rows) / sizeof(attr_rows[0]), nullptr};

void RSetReq::setFromKeyword(const char *v) {
    name_ = v ? v : "";
    // Must come first, because strcmp() may not be given null.
    if (!v || !*v)
        type_ = RSET_ABSENT;
    else if (std::strcmp(v, "rset_mcm_affinity") == 0)
        type_ = RSET_MCM_AFFINITY;
    else if (std::strcmp(v, "rset_consumable_cpus") == 0)
        type_ = RSET_CONSUMABLE_CPUS;
    else
        type_ = RSET_UNTRACKED;
}
