/*
 * Keeps the usage totals and the accounting events of one dispatch. Both totals exist from
 * construction on, and new figures are reset and accumulated into them, so pointers to them stay
 * valid. Events live in two parallel lists, names and times, which are added to together and
 * checked together by verify_content. A copy takes over totals and events but leaves the usage
 * file where it is.
 */
#include "model/job/DispatchUsage.h"

#include <ctime>

#include "model/core/ContextAttrAccess.h"
#include "model/job/Rusage.h"
#include "stepfile/UsageFile.h"

DispatchUsage *(*DispatchUsage::_allocFcn)() = nullptr;

DispatchUsage *DispatchUsage::allocate() { return _allocFcn ? _allocFcn() : new DispatchUsage(); }

DispatchUsage::DispatchUsage()
    : starter_usage(Rusage::allocate()), job_usage(Rusage::allocate()), event_names(0, 5), event_times(0, 5) {
    starter_usage->get_ref(nullptr);
    job_usage->get_ref(nullptr);
}

DispatchUsage::~DispatchUsage() {
    delete usage_file;
    if (starter_usage) starter_usage->rel_ref(nullptr);
    if (job_usage) job_usage->rel_ref(nullptr);
}

namespace {
const ContextAttr kDispatchUsageAttrs[] = {
    ZV_ATTR_LIST(ZV_DU_STARTER, &DispatchUsage::starter_usage),
    ZV_ATTR_LIST(ZV_DU_JOB, &DispatchUsage::job_usage),
    ZV_ATTR(ZV_DU_LAST_EVENT, &DispatchUsage::last_acct_event),
    ZV_ATTR(ZV_DU_EVENT_NAMES, &DispatchUsage::event_names),
    ZV_ATTR(ZV_DU_EVENT_TIMES, &DispatchUsage::event_times),
};
}  // namespace

const ContextAttrTable DispatchUsage::attr_table = {
    kDispatchUsageAttrs, sizeof(kDispatchUsageAttrs) / sizeof(kDispatchUsageAttrs[0]), nullptr};

// Reset before accumulate is what makes the passed figures replace the totals instead of adding to
// them. A null record leaves its total as it was, and a pass with code 0 or no name adds no event
// but still gives the time.
int DispatchUsage::update_usage(int code, const char *name, const Rusage *starter, const Rusage *job) {
    int now = static_cast<int>(time(nullptr));
    if (starter && starter_usage) {
        starter_usage->reset();
        starter_usage->accumulate(*starter);
    }
    if (job && job_usage) {
        job_usage->reset();
        job_usage->accumulate(*job);
    }
    if (code != 0 && name) {
        event_names.insert(string(name));
        event_times.insert(now);
        last_acct_event = name;
    }
    return now;
}

// The known codes answer with literals and leave buf alone. Another code is written into buf, so
// 14 gives "14", and that pointer is good only while buf lives unchanged.
const char *DispatchUsage::eventNameForStatus(int status_code, string &buf) {
    switch (status_code) {
        case 11:
            return "completed";
        case 12:
            return "rejected";
        case 13:
            return "removed";
        case 15:
            return "vacated";
        default:
            buf = string(status_code);
            return buf.c_str();
    }
}

DispatchUsage *DispatchUsage::dup() const {
    DispatchUsage *d = DispatchUsage::allocate();
    d->assign(*this);
    return d;
}

int DispatchUsage::update_event(int code, const string &name, int time) {
    if (code != 0) {
        event_names.insert(name);
        event_times.insert(time);
        last_acct_event = name;
    }
    return time;
}

void DispatchUsage::assign(const DispatchUsage &o) {
    // Without this test a self-assignment would reset the totals before reading them.
    if (&o == this) return;
    if (starter_usage) {
        starter_usage->reset();
        if (o.starter_usage) starter_usage->accumulate(*o.starter_usage);
    }
    if (job_usage) {
        job_usage->reset();
        if (o.job_usage) job_usage->accumulate(*o.job_usage);
    }
    last_acct_event = o.last_acct_event;
    event_names = o.event_names;
    event_times = o.event_times;
}

void DispatchUsage::usageFile(UsageFile *f) {
    // Setting the file already held must stop here, or it would be deleted and then kept.
    if (f == usage_file) return;
    delete usage_file;
    usage_file = f;
    if (f) f->usage(this);
}

UsageFile *DispatchUsage::detachUsageFile() {
    UsageFile *f = usage_file;
    // Cleared so that the destructor does not delete a file the caller now owns.
    usage_file = nullptr;
    if (f) f->usage(nullptr);
    return f;
}

bool DispatchUsage::verify_content() {
    // Far more events than any dispatch records: a damaged count, not a usage.
    const int most_events = 100000;
    if ((starter_usage && !starter_usage->verify_content()) || (job_usage && !job_usage->verify_content()))
        return false;
    // Three names with two times fail here, before the times are looked at one by one.
    if (event_names.size() != event_times.size() || event_times.size() > most_events) return false;
    for (int i = 0; i < event_times.size(); i++)
        if (event_times[i] < 0) return false;
    return true;
}
