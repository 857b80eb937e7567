/*
 * Holds the jobs of a relayed query answer and writes them out. When job_bytes matches the list,
 * encode sends each job's received bytes behind a freshly encoded key; otherwise it encodes the
 * jobs in the ordinary way. The list framing is taken from an empty answer encoded in memory, so
 * it has the form this stream writes.
 */
#include "model/answer/QJobReturnData.h"

#include "model/core/ContextAttrAccess.h"
#include "model/job/Job.h"
#include "stream/MemoryEncoder.h"
#include "stream/ZvStream.h"

QJobReturnData *(*QJobReturnData::_allocFcn)() = nullptr;

QJobReturnData *QJobReturnData::allocate() { return _allocFcn ? _allocFcn() : new QJobReturnData(); }

QJobReturnData::QJobReturnData() : jobs(new ContextList<Job>()) { jobs->get_ref(nullptr); }

QJobReturnData::~QJobReturnData() {
    if (jobs) jobs->rel_ref(nullptr);
}

namespace {
const ContextAttr kQJobReturnDataAttrs[] = {
    ZV_ATTR_LIST(ZV_RD_LIST, &QJobReturnData::jobs),
};
}  // namespace

const ContextAttrTable QJobReturnData::attr_table = {
    kQJobReturnDataAttrs, sizeof(kQJobReturnDataAttrs) / sizeof(kQJobReturnDataAttrs[0]),
    &ReturnData::attr_table};

bool QJobReturnData::encode(ZvStream &s) {
    // The received bytes are used only with one entry per job, no undecoded tail and no route
    // filter in force, as bytes written whole would bypass a filter.
    if (job_bytes.empty() || static_cast<int>(job_bytes.size()) != jobs->count() || !relayed_tail.empty() ||
        RouteFilterScope::current(s))
        return ReturnData::encode(s);
    // The list's frame as this stream writes it: that of an empty list, the jobs going before its
    // end marker.
    QJobReturnData *empty = new QJobReturnData();
    empty->get_ref(nullptr);
    empty->jobs->ownsElements = jobs->ownsElements;
    empty->jobs->locateElements = jobs->locateElements;
    MemoryEncoder frame(s);
    bool framed = empty->encodeAttributes(frame, &attr_table);
    empty->rel_ref(nullptr);
    MemoryEncoder end(s);
    StringElement marker(zvlist::kEndMarker);
    int list_end = ZV_END_OF_LIST;
    bool ended = Element::route_encode(end, &marker) && end.route(list_end);
    std::string f(frame.bufferData(), frame.bufferSize()), e(end.bufferData(), end.bufferSize());
    // Nothing has been written to s yet, so falling back is still possible; past this point a
    // failure can only return false.
    if (!framed || !ended || f.size() <= e.size() || f.compare(f.size() - e.size(), e.size(), e) != 0)
        return ReturnData::encode(s);
    // With a 40-byte frame finishing in a 12-byte end, the first 28 bytes go out here and the
    // other 12 after the jobs.
    if (!encodeAttributes(s, &ReturnData::attr_table) ||
        !s.route_fixed(f.data(), static_cast<unsigned int>(f.size() - e.size())))
        return false;
    size_t i = 0;
    UiList<Job>::cursor_t cur = nullptr;
    for (Job *j = jobs->first(cur); j; j = jobs->next(cur), i++) {
        // The loop's i++ runs for a skipped job too, which keeps job_bytes[i] with its job.
        if (!j->enableRoute()) continue;
        Element *k = j->key();
        bool ok = Element::route_encode(s, k);
        zv_release_element(k);
        if (!ok || !s.route_fixed(job_bytes[i].data(), static_cast<unsigned int>(job_bytes[i].size())))
            return false;
    }
    // The list's end goes out first, then the object's own.
    int obj_end = ZV_END_OF_LIST;
    return s.route_fixed(e.data(), static_cast<unsigned int>(e.size())) && s.route(obj_end);
}
