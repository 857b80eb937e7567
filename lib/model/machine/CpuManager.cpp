#include "model/machine/CpuManager.h"

#include "model/core/ContextAttrAccess.h"

CpuManager::AllocFn CpuManager::alloc_ = nullptr;

CpuManager::CpuManager(const CpuManager &o)
    : Context(), machine_(o.machine_), avail_(o.avail_), used_(o.used_) {}

CpuManager &CpuManager::operator=(const CpuManager &o) {
    if (this != &o) {
        machine_ = o.machine_;
        avail_ = o.avail_;
        used_ = o.used_;
    }
    return *this;
}

CpuManager *CpuManager::allocate() {
    CpuManager *m = alloc_ ? alloc_() : nullptr;
    return m ? m : new CpuManager;
}

void CpuManager::setCpus(int n) {
    if (n < 0) n = 0;
    avail_ = BitArray(n, 1);
    BitArray used = used_.real();
    used.resize(n);
    used_.setReal(used);
}

void CpuManager::useCpus(const BitArray &cpus) { used_.real() += cpus; }

void CpuManager::releaseCpus(const BitArray &cpus) { used_.real() -= cpus; }

BitArray CpuManager::freeCpus() const { return avail_ - used_.real(); }

string CpuManager::text() const {
    string t = "avail ";
    t += static_cast<string>(avail_);
    t += " used ";
    t += static_cast<string>(used_.real());
    return t;
}

Element *CpuManager::setElement(const BitArray &bits) {
    Vector<int> members(0, 5);
    members.insert(bits.size());
    for (int i = bits.next_one(0); i >= 0; i = bits.next_one(i + 1)) members.insert(i);
    return Element::allocate_array(members);
}

bool CpuManager::setFromElement(Element *e, BitArray &bits) {
    Vector<int> members;
    if (!e || !zvattr::store(members, e) || members.size() < 1) return false;
    const Vector<int> &m = members;
    int size = m[0];
    // No machine has more CPUs than this; a bigger number is a bad report, not a big machine.
    if (size < 0 || size > 65536) return false;
    BitArray fresh(size);
    for (int i = 1; i < m.size(); i++) {
        if (m[i] < 0 || m[i] >= size) return false;
        fresh.set(m[i]);
    }
    bits = fresh;
    return true;
}

namespace {
Element *getAvail(Context *c) {
    return CpuManager::setElement(static_cast<CpuManager *>(c)->availCpusBArray());
}
bool setAvail(Context *c, Element *e) {
    CpuManager *m = static_cast<CpuManager *>(c);
    BitArray avail;
    if (!CpuManager::setFromElement(e, avail)) return false;
    m->availCpusBArray() = avail;
    BitArray used = m->usedCpusBArray().real();
    used.resize(avail.size());
    m->usedCpusBArray().setReal(used);
    return true;
}
}  // namespace

const ContextAttr CpuManager::attr_rows[] = {
    ZV_ATTR_FN(ZV_CPUMANAGER_AVAIL, &getAvail, &setAvail),
};
const ContextAttrTable CpuManager::attr_table = {attr_rows, sizeof(attr_rows) / sizeof(attr_rows[0]),
                                                 nullptr};
