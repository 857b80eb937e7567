/*
 * Turns machine objects into status listings. Two builders copy a ZvMachine into a flat short or
 * long record, and the display functions format those records; the adapter listing reads the
 * machine directly and the floating resource table reads the cluster through zv_get_data. Global
 * flags carry what one step learns to a later one. The SCHEDULE_BY_RESOURCES names must therefore
 * be loaded before records are built, and the width flags set from the records before a header or
 * row is printed. Several display functions take a null pointer as the request for a header or
 * separator line.
 */
#include "common/ZvstatusRecords.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <tuple>
#include <type_traits>
#include <variant>

#include "api/zvapi.h"
#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "config/ZvCluster.h"
#include "log/Catalog.h"
#include "log/dprintf.h"
#include "model/core/spec_numbers.h"
#include "model/machine/CpuManager.h"
#include "model/machine/McmManager.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvMachine.h"
#include "model/machine/ZvMcm.h"
#include "model/machine/ZvResource.h"
#include "model/machine/ZvRunclass.h"
#include "model/machine/ZvRunpolicy.h"
#include "util/zvformat.h"
#include "util/zvtext.h"
#include "util/zvtime.h"

// Footnote flags for the marks in resource and machine names. The code here sets them to 1 and
// does not reset them, so one marked name among the records built so far is enough to bring up its
// note in DisplayMachineResourceView.
int schedule_by_resources_flag1 = 0, resources_from_startd = 0, resource_generated = 0,
    some_startd_is_down = 0;
// Wide-column switches for the user-chosen fixed format. Header and rows both consult them, so
// they must not change between the header and the last row, or the columns no longer line up.
int F_FORMAT_virt_mem_64 = 0, F_FORMAT_real_mem_64 = 0, F_FORMAT_exe_disk_64 = 0, F_FORMAT_load_avg_large = 0;
// Selects the wider InQ, Act and Run columns of the short listing, for the header and the rows
// alike.
int ShortFormat_wide = 0;
// Names taken from the cluster by GetScheduleByResourcesList. resourcesText hands them to each
// resource's display call, so a list filled after the records are built has no effect on their
// text.
std::vector<std::string> schedule_by_resources_list;
// Only the value 1 matters here: it makes classes() treat starters used by backfill as still
// available.
int zvstatus_scheduler_type = -1;

namespace {

// Adds text unless the list holds it already.
void insertOnce(SimpleVector<string> &list, const string &text) {
    // A linear scan keeps the first occurrence and the insertion order, which the printed lists
    // rely on. The comparison covers the whole text, case included.
    for (int i = 0; i < list.size(); i++)
        if (list[i] == text) return;
    list.insert(text);
}

// Indexed by rset_support_type(), so the order is significant: the tests for type 0 elsewhere mean
// RSET_MCM_AFFINITY, and type 1 means RSET_CONSUMABLE_CPUS.
const char *kRSetNames[] = {"RSET_MCM_AFFINITY", "RSET_CONSUMABLE_CPUS", "RSET_USER_DEFINED_RSET",
                            "RSET_NONE"};
// A type outside 0 to 3 reads as RSET_NONE instead of indexing past the table.
const char *rsetName(int t) { return t >= 0 && t <= 3 ? kRSetNames[t] : "RSET_NONE"; }

// The resources text: each consumable resource once, in the machine's order.
std::string resourcesText(ZvMachine *m, bool &any) {
    // The names are copied into the vector type that ZvResource::display takes, once for the whole
    // loop.
    Vector<string> sbr(0, 5);
    for (const std::string &n : schedule_by_resources_list) sbr.insert(string(n.c_str()));
    SimpleVector<string> texts(0, 5);
    // The cursor holds the position between the first and next calls, so it must live outside the
    // loop and stay untouched in its body.
    int cursor = 0;
    any = false;
    for (ZvResource *r = m->getFirstResource(cursor); r; r = m->getNextResource(cursor)) {
        any = true;
        string text;
        // display fills in the text and also returns bits saying which marks apply. They are kept
        // in the global flags because the footnotes are printed much later, when only the finished
        // text is left.
        int bits = r->display(text, sbr);
        if (bits & ZvResource::NOT_SCHEDULED_BY) schedule_by_resources_flag1 = 1;
        if (bits & ZvResource::TOTAL_REPORTED) resources_from_startd = 1;
        if (bits & ZvResource::CREATED_AUTOMATICALLY) resource_generated = 1;
        int type = m->rset_support_type();
        // The CPU count is recomputed only for the MCM affinity and consumable CPU types, and only
        // when a CPU manager exists to say what is bound. The resource name is matched without
        // regard to case.
        if ((type == 0 || type == 1) && stricmp(r->name().c_str(), "ConsumableCpus") == 0 &&
            m->cpuManager()) {
            // Free is the configured total less the CPUs in use, as the resource counts them or
            // as the CPU manager has them bound (the CPU list itself is -M's); the marks stay
            // those of the resource.
            unsigned long long total = r->total();
            // The larger of the two usage counts wins. With a total of 16, 10 available and 8 CPUs
            // bound, the resource counts 6 in use, the manager 8, and the text ends in (8,16).
            unsigned long long used = total - r->available();
            unsigned long long bound =
                static_cast<unsigned long long>(m->cpuManager()->usedCpusBArray().real().ones());
            if (bound > used) used = bound;
            std::string head = text.c_str();
            // Keeps everything before the parenthesis, marks included, and replaces only the
            // numbers. Without a parenthesis find returns npos and the whole text is kept as the
            // head.
            head = head.substr(0, head.find('('));
            // The subtraction is unsigned, so the comparison has to come first: usage equal to or
            // above the total prints 0 rather than a huge wrapped number.
            text.sprintf("%s(%llu,%llu)", head.c_str(), total > used ? total - used : 0ULL, total);
        }
        // Duplicates are judged on the finished text, so two resources of one name with different
        // numbers both stay.
        insertOnce(texts, text);
    }
    // The joined text is a C allocation owned by this function, hence the copy into a std::string
    // before free. A null result becomes an empty text.
    char *joined = VectorStringToChar4(texts, " ", 2048);
    std::string out = joined ? joined : "";
    free(joined);
    return out;
}

// Each processor module's description, in the manager's order.
std::string mcmText(ZvMachine *m) {
    // Stays empty without an MCM manager; DisplayMCMView uses that emptiness to tell whether a
    // machine has anything to show.
    std::string out;
    McmManager *mm = m->mcmManager();
    if (!mm) return out;
    const SimpleVector<ZvMcm *> &list = mm->mcmList();
    for (int i = 0; i < list.size(); i++) {
        ZvMcm *mcm = list[i];
        if (!mcm) continue;
        string all = static_cast<string>(mcm->cpus());
        char head[64];
        snprintf(head, sizeof head, "MCM%d:\n\tCpus : ", mcm->mcmId());
        out += head;
        out += all.c_str();
        out += "\n";
        // The module's text is its CPUs in use once the machine's CPU manager is known.
        if (mcm->machine() && mcm->machine()->cpuManager()) {
            string used = static_cast<string>(*mcm);
            out += "\tUsed Cpus : ";
            out += used.c_str();
            out += "\n";
        }
    }
    return out;
}

// Indents each line by the given number of blanks and ends each one with a newline, even if the
// last had none: "a\nb" with 2 blanks gives "  a\n  b\n". Empty text stays empty, and a final
// newline does not produce an extra blank line.
std::string margin(const std::string &text, int blanks) {
    std::string pad(static_cast<size_t>(blanks), ' '), out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        out += pad + line + "\n";
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

// Fits a machine name into 30 characters, with "#" at the end when the startd is down. A
// 35-character name becomes its first 29 characters and "-" when up, or its first 28 and "-#" when
// down. The mark is thus part of the 30 and survives the %-30.30s of the resource view.
std::string machineColumn(const MACH_STATUS_SHORT *r, bool mark_down) {
    std::string n = r->name;
    if (r->startd_avail) {
        if (n.size() > 30) n = n.substr(0, 29) + "-";
        return n;
    }
    // Only a caller that prints the footnotes asks for the flag; the name gets its "#" either way.
    if (mark_down) some_startd_is_down = 1;
    if (n.size() <= 29) return n + "#";
    return n.substr(0, 28) + "-#";
}

// Folds every negative value to -1 and caps the rest at bound. With LLONG_MAX as the bound, only
// the negative case changes anything.
long long z_imax64(long long v, long long bound) { return v < 0 ? -1 : (v < bound ? v : bound); }

// The format attribute lets the compiler check the arguments against the format string, and it
// needs this separate declaration because GCC does not accept it on a definition in this position.
std::string pf(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string pf(const char *format, ...) {
    // Results are cut at 1023 characters. Callers with text of open length append it to a
    // std::string instead where it must stay whole.
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

const char *S(const std::string &s) { return s.c_str(); }

// The line between two machines of a long listing.
void longRule() {
    dprintfx(0x83, 0, 15, 74,
             "===============================================================================\n");
}

}  // namespace

// Maps the schedd's numeric state to its long name; codes without a case, 5 and 6 among them, give
// "Unknown". Code 7 is also the value both record builders test for schedd_avail, so the two must
// stay in step.
const char *ScheddStateName(int code) {
    switch (code) {
        case 0:
            return "Avail";
        case 1:
            return "Drained";
        case 2:
            return "Draining";
        case 3:
            return "Flushed";
        case 4:
            return "Flushing";
        case 7:
            return "Down";
        default:
            return "Unknown";
    }
}

// Maps a long state name to one of at most six characters, which is what the %-6.6s state columns
// of the short listing can hold. The match ignores case, and the returned pointers are to static
// text that the caller must not free.
const char *ShortenState(const char *s) {
    static const char *const table[][2] = {
        {"Avail", "Avail"},    {"Running", "Run"},        {"Busy", "Busy"},     {"Suspend", "Suspnd"},
        {"Killed", "Kill"},    {"Checkpointing", "Ckpt"}, {"Idle", "Idle"},     {"Down", "Down"},
        {"None", "None"},      {"Flush", "Flush"},        {"Drained", "Drned"}, {"Draining", "Drning"},
        {"Reserved", "Resrvd"}};
    if (s)
        for (const auto &r : table)
            if (strcasecmp(s, r[0]) == 0) return r[1];
    // The literal is split because a question mark pair followed by a closing parenthesis is a
    // trigraph for "]". Joined in one piece, it could come out as "(?]" where trigraphs are
    // enabled.
    return "(?"
           "?"
           "?)";
}

// Keeps a negative counter from lowering a sum that it takes part in.
static int nonneg(int v) { return v < 0 ? 0 : v; }

// Fills the short record. GetScheduleByResourcesList has to run first, since the resource text and
// its marks are settled here and not at print time.
void CreateMachStatusShort(ZvMachine *m, MACH_STATUS_SHORT *r, const std::string &cluster_name) {
    r->name = m->name().c_str();
    r->schedd_avail = m->schedd_state() != 7;
    r->startd_avail = strcmp(m->startd_state().c_str(), "Down") != 0;
    r->schedd_state = ScheddStateName(m->schedd_state());
    r->inq = m->scheddTotalJobs();
    // The active figure sums four separate schedd counters. With 5, -1, 2 and 1 in this order it
    // is 8, because the negative one counts as 0.
    r->active = nonneg(m->scheddCount(3)) + nonneg(m->scheddCount(1)) + nonneg(m->scheddCount(2)) +
                nonneg(m->scheddCount(6));
    r->running = m->startd_running();
    r->startd_state = m->startd_state().c_str();
    // The startd reports one "Drain" state; whether jobs still run decides between "Draining" and
    // "Drained". This needs r->running, so that field must be assigned before this line.
    if (r->startd_state == "Drain") r->startd_state = r->running ? "Draining" : "Drained";
    r->load = m->load_average() < 0 ? 0 : m->load_average();
    // Capped to four digits here, so even the raw format, which applies no limits of its own,
    // shows 9999 at most.
    r->idle = m->keyboard_idle() > 9999 ? 9999 : m->keyboard_idle();
    r->arch = m->architecture().c_str();
    r->opsys = m->opsys().c_str();
    r->vmem = m->swap_space();
    r->memory = m->real_memory();
    r->disk = m->disk();
    // A machine may have no current run policy; -1 then stands in the record for the missing
    // starter limit.
    ZvRunpolicy *p = m->currentRunpolicy();
    r->max_starters = p ? p->max_starters() : -1;
    r->cpus = m->cpus();
    r->custom_metric = m->custom_metric();
    // has_resources is set by reference inside the call: true as soon as the machine has one
    // resource, whatever its text.
    r->resources = resourcesText(m, r->has_resources);
    r->cluster_name = cluster_name;
    // Type 0 is RSET_MCM_AFFINITY. For other types the MCM text is not gathered, and the view
    // prints a blank line for the machine.
    r->has_mcm = m->rset_support_type() == 0;
    if (r->has_mcm) r->mcm = margin(mcmText(m), 13);
}

// Orders by architecture, then operating system, then name, comparing bytes, so upper case sorts
// before lower case in ASCII. As a strict ordering it is fit for std::sort; both pointers must be
// non-null.
bool Name_Comp(const MACH_STATUS_SHORT *a, const MACH_STATUS_SHORT *b) {
    return std::tie(a->arch, a->opsys, a->name) < std::tie(b->arch, b->opsys, b->name);
}

// Replaces the previous list. Clearing comes before the null test, so a null cluster leaves no
// stale names behind.
void GetScheduleByResourcesList(ZvCluster *cluster) {
    schedule_by_resources_list.clear();
    if (!cluster) return;
    for (int i = 0; i < cluster->schedule_by_resources.size(); i++)
        schedule_by_resources_list.push_back(cluster->schedule_by_resources[i].c_str());
}

// Run this over all records before printing the header. One value too long for its narrow column,
// such as an InQ of 10000 in four digits, widens the listing for every machine. The flag is only
// raised, so several calls add up.
void Set_ShortFormat_Flags(const std::vector<MACH_STATUS_SHORT *> &records) {
    for (const MACH_STATUS_SHORT *r : records)
        if (r->inq > 9999 || r->active > 999 || r->running > 999) ShortFormat_wide = 1;
}

// A null record prints the header. Each header text is spaced by hand to match the widths of the
// row format for the same setting, so a change to one needs the same change to the other.
void DisplayShortFormat(const MACH_STATUS_SHORT *r) {
    if (!r) {
        if (ShortFormat_wide)
            dprintfx(
                0x83, 0, 15, 125,
                "Name                      Schedd    InQ    Act Startd    Run LdAvg Idle Arch      OpSys\n");
        else
            dprintfx(0x83, 0, 15, 7,
                     "Name                      Schedd  InQ Act Startd Run LdAvg Idle Arch      OpSys\n");
        return;
    }
    char line[1024];
    // 99.99 is the largest two-decimal number that fits the five-character load column.
    double load = p_dmax(r->load, 99.99);
    if (ShortFormat_wide)
        snprintf(line, sizeof line, "%-25.25s %-6.6s %6d %6d %-6.6s %6d %-5.2f %4d %-9.9s %-9.9s",
                 r->name.c_str(), ShortenState(r->schedd_state.c_str()), p_imax(r->inq, 999999),
                 p_imax(r->active, 999999), ShortenState(r->startd_state.c_str()), p_imax(r->running, 999999),
                 load, p_imax(r->idle, 9999), r->arch.c_str(), r->opsys.c_str());
    else
        snprintf(line, sizeof line, "%-25.25s %-6.6s %4d %3d %-6.6s %3d %-5.2f %4d %-9.9s %-9.9s",
                 r->name.c_str(), ShortenState(r->schedd_state.c_str()), p_imax(r->inq, 9999),
                 p_imax(r->active, 999), ShortenState(r->startd_state.c_str()), p_imax(r->running, 999), load,
                 p_imax(r->idle, 9999), r->arch.c_str(), r->opsys.c_str());
    // The finished line goes in as an argument, not as the format, so a percent sign in a name is
    // printed as it is.
    dprintfx(0x83, 0, 15, 6, "%1$s\n", line);
}

// Scans the same records that will be printed. One value above the 32-bit signed maximum widens
// its own column from 12 to 20 characters, and a load beyond 999.99 in either direction widens the
// load column from 7 to 11. The other columns are not affected.
void Set_F_FORMAT_Flags(const std::vector<MACH_STATUS_SHORT *> &records) {
    for (const MACH_STATUS_SHORT *r : records) {
        if (r->vmem > 2147483647LL) F_FORMAT_virt_mem_64 = 1;
        if (r->memory > 2147483647LL) F_FORMAT_real_mem_64 = 1;
        if (r->disk > 2147483647LL) F_FORMAT_exe_disk_64 = 1;
        if (r->load > 999.99 || r->load < -999.99) F_FORMAT_load_avg_large = 1;
    }
}

namespace {

// Ties a column's selection bit to its heading: the message number in the catalog and the text
// used as its default.
struct StatusColumn {
    int bit;
    int number;
    const char *header;
};
// A bit needs an entry here, a width in headerWidth and a case in both fRow and rRow. One that is
// missing from all of them comes out as an empty column.
const StatusColumn kStatusColumns[] = {
    {0x1, 56, "Name"},
    {0x2, 57, "ScA"},
    {0x4, 58, "StA"},
    {0x8, 59, "Schedd"},
    {0x10, 60, "Startd"},
    {0x20, 61, "InQ"},
    {0x40, 62, "Act"},
    {0x80, 63, "Run"},
    {0x100, 64, "LdAvg"},
    {0x200, 65, "Idle"},
    {0x400, 66, "OpSys"},
    {0x800, 67, "Arch"},
    {0x2000, 68, "FreeVMemory"},
    {0x4000, 69, "Memory"},
    {0x8000, 70, "FreeDisk"},
    {0x10000, 71, "MaxT"},
    {0x20000, 72, "Cpus"},
    {0x40000, 73, "CustMetric"},
    {0x80000, 149, "ClusterName"},
};

// Gives the heading's format for a column. Each width equals the one fRow uses for the same bit
// and flag, and the precision cuts longer translated headings so that they cannot push the columns
// apart. An unknown bit gives null, which the caller tests.
const char *headerWidth(int bit) {
    switch (bit) {
        case 0x1:
            return "%-25.25s";
        case 0x2:
        case 0x4:
            return "%-4.4s";
        case 0x8:
        case 0x10:
        case 0x400:
        case 0x800:
            return "%-8.8s";
        case 0x20:
        case 0x40:
        case 0x80:
            return "%-7.7s";
        case 0x100:
            return F_FORMAT_load_avg_large ? "%-11.11s" : "%-7.7s";
        case 0x200:
        case 0x10000:
        case 0x20000:
            return "%-5.5s";
        case 0x2000:
            return F_FORMAT_virt_mem_64 ? "%-20.20s" : "%-12.12s";
        case 0x4000:
            return F_FORMAT_real_mem_64 ? "%-20.20s" : "%-12.12s";
        case 0x8000:
            return F_FORMAT_exe_disk_64 ? "%-20.20s" : "%-12.12s";
        case 0x40000:
        case 0x80000:
            return "%-12.12s";
        default:
            return nullptr;
    }
}

// The narrow form keeps only the low 32 bits, so it depends on Set_F_FORMAT_Flags having seen this
// record: 4294967297 would otherwise be reduced to 1. With the flag set the full 64-bit value is
// printed.
std::string memColumn(long long v, int wide) {
    if (wide) return pf("%-20lld", z_imax64(v, LLONG_MAX));
    return pf("%-12d", z_imax(static_cast<int>(v & 0xffffffffLL), 2147483647));
}

// Formats one field for the aligned listing: padded to the column, with states shortened and text
// cut to fit.
std::string fRow(int bit, const MACH_STATUS_SHORT *r) {
    switch (bit) {
        case 0x1:
            return pf("%-25.25s", S(r->name));
        case 0x2:
            return pf("%-4d", r->schedd_avail);
        case 0x4:
            return pf("%-4d", r->startd_avail);
        case 0x8:
            return pf("%-8.8s", ShortenState(r->schedd_state.c_str()));
        case 0x10:
            return pf("%-8.8s", ShortenState(r->startd_state.c_str()));
        case 0x20:
            return pf("%-7d", p_imax(r->inq, 999999));
        case 0x40:
            return pf("%-7d", p_imax(r->active, 999999));
        case 0x80:
            return pf("%-7d", p_imax(r->running, 999999));
        case 0x100:
            if (!F_FORMAT_load_avg_large) return pf("%-7.2f", r->load);
            // In the wide column a load above 999.99 switches to exponent form, so 12345.6 prints
            // as 1.23e+04 and stays within 11 characters however large it grows.
            return r->load > 999.99 ? pf("%-11.2e", r->load) : pf("%-11.2f", r->load);
        case 0x200:
            return pf("%-5d", p_imax(r->idle, 9999));
        case 0x400:
            return pf("%-8.8s", S(r->opsys));
        case 0x800:
            return pf("%-8.8s", S(r->arch));
        case 0x2000:
            return memColumn(r->vmem, F_FORMAT_virt_mem_64);
        case 0x4000:
            return memColumn(r->memory, F_FORMAT_real_mem_64);
        case 0x8000:
            return memColumn(r->disk, F_FORMAT_exe_disk_64);
        case 0x10000:
            return pf("%-5d", z_imax(r->max_starters, 9999));
        case 0x20000:
            return pf("%-5d", z_imax(r->cpus, 9999));
        case 0x40000:
            return pf("%-12d", r->custom_metric);
        case 0x80000:
            return pf("%-12.12s", S(r->cluster_name));
        default:
            return std::string();
    }
}

// Formats one field for the raw listing, with no padding, cutting or short state names, since the
// reader splits on a separator instead of on positions.
std::string rRow(int bit, const MACH_STATUS_SHORT *r) {
    switch (bit) {
        case 0x1:
            return r->name;
        case 0x2:
            return pf("%d", r->schedd_avail);
        case 0x4:
            return pf("%d", r->startd_avail);
        case 0x8:
            return r->schedd_state;
        case 0x10:
            return r->startd_state;
        case 0x20:
            return pf("%d", r->inq);
        case 0x40:
            return pf("%d", r->active);
        case 0x80:
            return pf("%d", r->running);
        case 0x100:
            // The exponent form depends on this record alone. The width flags play no part in the
            // raw format, so they need not be set for it.
            return r->load > 999.99 ? pf("%.2e", r->load) : pf("%.2f", r->load);
        case 0x200:
            return pf("%d", r->idle);
        case 0x400:
            return r->opsys;
        case 0x800:
            return r->arch;
        case 0x2000:
            return pf("%lld", r->vmem);
        case 0x4000:
            return pf("%lld", r->memory);
        case 0x8000:
            return pf("%lld", r->disk);
        case 0x10000:
            return pf("%d", r->max_starters);
        case 0x20000:
            return pf("%d", r->cpus);
        case 0x40000:
            return pf("%d", r->custom_metric);
        case 0x80000:
            return r->cluster_name;
        default:
            return std::string();
    }
}

}  // namespace

// Prints the chosen columns in the order of the bits array; a null record prints their headings
// instead. An empty selection prints nothing, not even a newline.
void DisplayUser_F_Format(const int *bits, int count, const MACH_STATUS_SHORT *r) {
    if (!bits || count <= 0) return;
    const Catalog &cat = Catalog::process();
    std::string line;
    for (int i = 0; i < count; i++) {
        std::string col;
        if (!r) {
            const char *w = headerWidth(bits[i]);
            // The heading comes from the catalog under its message number, with the built-in text
            // as the default. A bit without a width or table entry leaves the column empty.
            for (const StatusColumn &c : kStatusColumns)
                if (c.bit == bits[i] && w) {
                    char buf[64];
                    snprintf(buf, sizeof buf, w, cat.text(15, c.number, c.header));
                    col = buf;
                }
        } else {
            col = fRow(bits[i], r);
        }
        line += col;
        // The blank goes between columns only. An unknown bit still gets its separator, in header
        // and rows alike, so the alignment holds.
        if (i + 1 < count) line += " ";
    }
    dprintfx(0x83, 0, 15, 6, "%1$s\n", line.c_str());
}

// Prints one record as fields separated by "!", for example "nodea!12" for the name and InQ bits.
// There is no heading in this format, so a null record prints nothing.
void DisplayUser_R_Format(const int *bits, int count, const MACH_STATUS_SHORT *r) {
    if (!r || !bits || count <= 0) return;
    std::string line;
    for (int i = 0; i < count; i++) line += rRow(bits[i], r) + "!";
    // Drops the separator after the last field. The line cannot be empty here: count is at least 1
    // and each field adds a "!", even an unknown bit with no text.
    line.pop_back();
    dprintfx(0x83, 0, 15, 6, "%1$s\n", line.c_str());
}

// Prints the resource table, or a single message when none of the records has a resource. Once one
// has, the machines without any are listed too, with an empty right-hand column.
void DisplayMachineResourceView(const std::vector<MACH_STATUS_SHORT *> &records) {
    int with = 0;
    for (const MACH_STATUS_SHORT *r : records) with += r->has_resources;
    if (!with) {
        dprintfx(0x83, 0, 15, 103,
                 "%1$s: No machine in the list of specified machine(s) is configured to use consumable "
                 "resources.\n",
                 MyName);
        return;
    }
    dprintfx(0x83, 0, 15, 99, "Machine                        Consumable Resource(Available, Total)\n");
    dprintfx(0x83, 0, 15, 100,
             "------------------------------ -------------------------------------------------\n");
    for (const MACH_STATUS_SHORT *r : records) {
        // Asking machineColumn to mark a down startd raises some_startd_is_down, so the rows must
        // be printed before the notes are chosen.
        std::string line = pf("%-30.30s %s", machineColumn(r, true).c_str(), r->resources.c_str());
        dprintfx(0x83, 0, 15, 6, "%1$s\n", line.c_str());
    }
    // The footnotes of the marks in use, after one blank line.
    const struct {
        const int &flag;
        int number;
        const char *text;
    } notes[] = {
        {schedule_by_resources_flag1, 110,
         "Resources with \"*\" appended to their names are not in the SCHEDULE_BY_RESOURCES list.\n"},
        {resources_from_startd, 113,
         "Resources with \"+\" appended to their names have the Total value reported from Startd.\n"},
        {resource_generated, 153,
         "Resources with \"<\" appended to their names were created automatically.\n"},
        {some_startd_is_down, 111,
         "Zelva_startd daemons of machines with \"#\" appended to their names are down.\n"},
    };
    // The blank line is held back until a note is really due, so a table without marks ends with
    // its last row.
    bool first = true;
    for (const auto &n : notes) {
        if (!n.flag) continue;
        if (first) NewLine();
        first = false;
        // The note's text serves as the format itself, so a new note must double any percent sign
        // it contains.
        dprintfx(0x83, 0, 15, n.number, n.text);
    }
}

// Prints the MCM details gathered when the records were built. At least one machine needs both the
// affinity type and a non-empty text, or only the message appears.
void DisplayMCMView(const std::vector<MACH_STATUS_SHORT *> &records) {
    int with = 0;
    for (const MACH_STATUS_SHORT *r : records) with += r->has_mcm && !r->mcm.empty();
    if (!with) {
        dprintfx(D_ALWAYS | D_NOHEADER, 0,
                 "%1$s: No machine in the list of specified machine(s) have MCMs.\n", MyName);
        return;
    }
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "Machine               MCM details \n");
    dprintfx(D_ALWAYS | D_NOHEADER, 0,
             "--------------------- -------------------------------------------------\n");
    for (const MACH_STATUS_SHORT *r : records) {
        // A down machine shows its "#" here too, but the footnote flag is left alone because this
        // view prints no notes.
        dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s\n", machineColumn(r, false).c_str());
        // The stored text already ends in a newline, so the one added here leaves a blank line
        // before the next machine.
        dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s\n", r->has_mcm ? r->mcm.c_str() : "");
    }
}

// ---- the long listing ----

namespace {

std::string kb(long long v) { return pf("%lld kb", v); }
std::string mb(long long v) { return pf("%lld mb", v); }
// The local string receives the formatted size; the conversion to std::string copies the
// characters before it is destroyed.
std::string abbr(long long v) {
    string s;
    return AbbreviatedByteFormat2(s, v).c_str();
}
// The 64-bit counterpart of nonneg, for sizes and page counts.
long long nn(long long v) { return v < 0 ? 0 : v; }
// The text is formatted in a local buffer and returned as a std::string, so nothing refers to the
// buffer after the call.
std::string when(long long t) {
    char b[NLS_TIME_BUFSIZE];
    return NLS_Time_r(b, static_cast<long>(t));
}
// Brings a multi-line text onto one line. Newlines and tabs become blanks, then each group of four
// blanks shrinks to one until no four stand together. A run of 7 goes to 4 and then to 1, while a
// run of 5 ends as 2, so short gaps can remain. Every replacement removes three characters, which
// ends the loop.
std::string collapse(std::string t) {
    for (char &c : t)
        if (c == '\n' || c == '\t') c = ' ';
    size_t at;
    while ((at = t.find("    ")) != std::string::npos) t.replace(at, 4, " ");
    return t;
}

// Fills the class lists and the running steps of the long record from the current run policy;
// without a policy they stay as they were. It appends to the fields, so the record must be freshly
// reset.
void classes(ZvMachine *m, MACH_STATUS_LONG *r) {
    ZvRunpolicy *p = m->currentRunpolicy();
    if (!p) return;
    // The cap on a class's configured starters: 0 when no startd runs here, which keeps positive
    // counts out of the list, otherwise the policy's maximum. A negative maximum means no limit.
    long long limit = m->startd_runs_here() ? INT_MAX : 0;
    long long maxs = p->max_starters() < 0 ? INT_MAX : p->max_starters();
    if (maxs < limit) limit = maxs;
    bool backfill = zvstatus_scheduler_type == 1;
    const std::string state = m->startd_state().c_str();
    long long free_starters = 0;
    // In these states no new work is counted as possible, so free_starters stays 0 and the
    // available list stays empty. The test uses the raw "Drain", before the builder splits it into
    // two names.
    if (m->startd_runs_here() && state != "Down" && state != "Suspend" && state != "Drain" &&
        state != "Flush") {
        long long used = 0;
        // Starters in use are summed over all classes because they share the machine's maximum.
        // With a maximum of 10, class A using 4 of which 1 is backfill, and class B using 3, 4 are
        // free under scheduler type 1 and 3 under any other.
        for (int i = 0; i < p->runclassCount(); i++)
            if (ZvRunclass *c = p->runclass(i)) used += c->inUse() - (backfill ? c->backfill() : 0);
        free_starters = maxs - used;
        if (free_starters < 0) free_starters = 0;
    }
    std::vector<std::string> steps;
    for (int i = 0; i < p->runclassCount(); i++) {
        ZvRunclass *c = p->runclass(i);
        if (!c) continue;
        long long n = std::min<long long>(c->starters(), limit);
        if (n != 0) r->configured += pf("%s(%lld) ", c->name().c_str(), n);
        if (!c->drained()) {
            // A class offers its own unused starters, but no more than the machine has free. With
            // 8 starters, 4 in use, 1 of them backfill, and 4 free on the machine, 5 is cut to 4.
            // The machine's free count is not divided among classes, so the figures shown can add
            // up to more than it.
            long long a = static_cast<long long>(c->starters()) - c->inUse() + (backfill ? c->backfill() : 0);
            a = std::max<long long>(0, std::min(a, free_starters));
            if (a != 0) r->available += pf("%s(%lld) ", c->name().c_str(), a);
        } else if (state != "Down") {
            (c->inUse() != 0 ? r->draining : r->drained) += std::string(c->name().c_str()) + " ";
        }
        // A step can be named by more than one class; it is listed once, where it was first seen.
        for (int k = 0; k < c->stepIds().size(); k++) {
            std::string id = c->stepIds()[k].c_str();
            if (std::find(steps.begin(), steps.end(), id) == steps.end()) steps.push_back(id);
        }
    }
    for (const std::string &s : steps) r->running_steps += (r->running_steps.empty() ? "" : " ") + s;
}

// Describes each adapter by name, network type, interface name, interface address and multilink
// address, listing identical descriptions once. The joined text is a C allocation that is copied
// and freed here.
std::string adapterText(ZvMachine *m) {
    SimpleVector<string> entries(0, 5);
    const SimpleVector<ZvAdapter *> &list = m->adapters();
    for (int i = 0; i < list.size(); i++) {
        ZvAdapter *a = list[i];
        if (!a) continue;
        string e;
        e.sprintf("%s(%s,%s,%s,%s)", a->adapterName().c_str(), a->networkType().c_str(),
                  a->interfaceName().c_str(), a->interfaceAddress().c_str(), a->multilinkAddress().c_str());
        insertOnce(entries, e);
    }
    char *j = VectorStringToChar3(&entries, 1, Cmd_Debug);
    std::string out = j ? j : "";
    free(j);
    return out;
}

}  // namespace

// Lists the switch adapters as index and 0, separated by commas: three of them give "0:0,1:0,2:0".
// A null entry is skipped but keeps its index, so with the second one null the result is
// "0:0,2:0".
std::string MachineConnectivityInfo(ZvMachine *m) {
    // The fabric is that of the switch adapters; a machine with IP adapters only has none.
    if (!m) return std::string();
    SimpleVector<ZvAdapter *> sw(0, 5);
    m->getSwitchAdapters(sw);
    std::string out;
    for (int i = 0; i < sw.size(); i++) {
        if (!sw[i]) continue;
        if (!out.empty()) out += ",";
        out += pf("%d:%d", i, 0);
    }
    return out;
}

// Fills the long record from the machine. The record is reset first because the class, pool,
// feature and reservation fields are built by appending, and a reused record would otherwise carry
// over the previous machine's text. A null cluster only leaves the two priority expressions empty.
void CreateMachStatusLong(ZvMachine *m, MACH_STATUS_LONG *r, const std::string &, ZvCluster *cluster) {
    *r = MACH_STATUS_LONG();
    r->name = m->name().c_str();
    r->arch = m->architecture().c_str();
    r->opsys = m->opsys().c_str();
    if (cluster) {
        r->sysprio = cluster->sysprio_text.c_str();
        r->machprio = cluster->machprio_text.c_str();
    }
    r->vmem = kb(nn(m->swap_space()));
    r->disk = kb(m->disk());
    r->idle = m->keyboard_idle() > 9999 ? 9999 : m->keyboard_idle();
    r->tmp = kb(m->tmp());
    r->load = m->load_average() < 0 ? 0 : m->load_average();
    classes(m, r);
    for (int i = 0; i < m->pool_list().size(); i++) r->pool += std::to_string(m->pool_list()[i]) + " ";
    r->fabric = MachineConnectivityInfo(m);
    r->adapter = adapterText(m);
    for (int i = 0; i < m->feature_list().size(); i++)
        r->feature += std::string(m->feature_list()[i].c_str()) + " ";
    ZvRunpolicy *p = m->currentRunpolicy();
    r->max_starters = p ? p->max_starters() : -1;
    r->prestarted = p ? p->prestarted() : 0;
    r->total_memory = mb(nn(m->total_real_memory()));
    r->memory = mb(nn(m->real_memory()));
    r->free_memory = mb(m->free_real_memory());
    long long lps = nn(m->large_page_size());
    // A page size of zero, or a negative one raised to zero, reads "undefined"; the two products
    // below are then 0.
    r->lp_size = lps == 0 ? std::string("undefined") : abbr(lps);
    long long prod;
    // The product of page size and count is checked for overflow and pinned to LLONG_MAX. Ordinary
    // values pass through: 16777216 bytes times 4 pages is 67108864. The check comes first in the
    // conditional, so prod is written before it is read.
    r->lp_memory = abbr(__builtin_mul_overflow(lps, nn(m->large_page_count()), &prod) ? LLONG_MAX : prod);
    r->lp_free = abbr(__builtin_mul_overflow(lps, nn(m->large_page_free()), &prod) ? LLONG_MAX : prod);
    r->pages_freed = m->pages_freed();
    r->pages_scanned = m->pages_scanned();
    r->pages_in = m->pages_paged_in();
    r->pages_out = m->pages_paged_out();
    bool any = false;
    // The long record keeps only the text. The call still raises the global footnote flags, just
    // as for a short record.
    r->resources = resourcesText(m, any);
    r->startd_avail = strcmp(m->startd_state().c_str(), "Down") != 0;
    // Uses startd_avail from the line above: for a down startd, time 0 is formatted instead of its
    // last configuration time.
    r->config_time = when(r->startd_avail ? m->startd_configtime() : 0);
    r->cpus = m->cpus();
    r->rset_type = rsetName(m->rset_support_type());
    // The module text is gathered only for the affinity type, the same condition under which
    // DisplayLongFormat prints it, and is squeezed onto one line.
    if (r->rset_type == "RSET_MCM_AFFINITY") r->mcms = collapse(mcmText(m));
    r->speed = m->machine_speed();
    r->subnet = m->subnet().c_str();
    r->master_prio = m->master_node_exclusive() ? 1.0 : 0.0;
    r->custom_metric = m->custom_metric();
    r->running = m->startd_running();
    r->state = m->startd_state().c_str();
    // Same split of "Drain" as in the short record, and it likewise relies on running being set
    // first.
    if (r->state == "Drain") r->state = r->running ? "Draining" : "Drained";
    r->entered = when(m->startd_enteredstate());
    r->refusal = m->startd_refusal().c_str();
    // Without a run policy the expressions and the machine mode stay empty, and their lines are
    // printed with nothing after the equals sign.
    if (p) {
        r->start = p->start_expr().c_str();
        r->suspend = p->suspend_expr().c_str();
        r->cont = p->continue_expr().c_str();
        r->vacate = p->vacate_expr().c_str();
        r->kill = p->kill_expr().c_str();
        r->mode = m->machine_mode().c_str();
    }
    r->schedd_avail = m->schedd_state() != 7;
    r->schedd_state = ScheddStateName(m->schedd_state());
    r->schedd_running = m->scheddRunning();
    // These counters are stored as the machine gives them; unlike in the short record's active
    // sum, a negative value is not raised to 0.
    r->pending = m->scheddCount(1);
    r->starting = m->scheddCount(2);
    r->idle_jobs = m->scheddCount(0);
    r->unexpanded = m->scheddUnexpanded();
    r->held = m->scheddHeld();
    r->removed = m->scheddCount(10);
    r->remove_pending = m->scheddCount(6);
    r->completed = m->scheddCount(8);
    r->total_jobs = m->scheddTotalJobs();
    r->reservation_permitted = m->reservation_permitted() ? "T" : "F";
    Vector<string> &res = m->reservation_ids();
    for (int i = 0; i < res.size(); i++) r->reservations += (i ? " " : "") + std::string(res[i].c_str());
    r->time_stamp = when(m->time_stamp());
}

namespace {

// One line of the long listing: its catalog entry, the entry's default text and the field.
struct LongLine {
    // The conversion in the text must suit the field's type: %s for strings, %d for int, %lld for
    // long long and %f for double. The compiler does not check this, as the text reaches the print
    // call through a table.
    int number;
    const char *text;
    std::variant<std::string MACH_STATUS_LONG::*, int MACH_STATUS_LONG::*, long long MACH_STATUS_LONG::*,
                 double MACH_STATUS_LONG::*>
        field;
};

// The long listing's lines, in three runs around the lines printed only for some machines.
const LongLine kLongHead[] = {
    {8, "Name                = %1$s\n", &MACH_STATUS_LONG::name},
    {9, "Machine             = %1$s\n", &MACH_STATUS_LONG::name},
    {10, "Arch                = %1$s\n", &MACH_STATUS_LONG::arch},
    {11, "OpSys               = %1$s\n", &MACH_STATUS_LONG::opsys},
    {12, "SYSPRIO             = %1$s\n", &MACH_STATUS_LONG::sysprio},
    {13, "MACHPRIO            = %1$s\n", &MACH_STATUS_LONG::machprio},
    {116, "VirtualMemory       = %1$s\n", &MACH_STATUS_LONG::vmem},
    {117, "Disk                = %1$s\n", &MACH_STATUS_LONG::disk},
    {16, "KeyboardIdle        = %1$d\n", &MACH_STATUS_LONG::idle},
    {118, "Tmp                 = %1$s\n", &MACH_STATUS_LONG::tmp},
    {18, "LoadAvg             = %1$f\n", &MACH_STATUS_LONG::load},
    {19, "ConfiguredClasses   = %1$s\n", &MACH_STATUS_LONG::configured},
    {20, "AvailableClasses    = %1$s\n", &MACH_STATUS_LONG::available},
    {21, "DrainingClasses     = %1$s\n", &MACH_STATUS_LONG::draining},
    {22, "DrainedClasses      = %1$s\n", &MACH_STATUS_LONG::drained},
    {23, "Pool                = %1$s\n", &MACH_STATUS_LONG::pool},
    {92, "FabricConnectivity  = %1$s\n", &MACH_STATUS_LONG::fabric},
    {24, "Adapter             = %1$s\n", &MACH_STATUS_LONG::adapter},
    {25, "Feature             = %1$s\n", &MACH_STATUS_LONG::feature},
    {26, "Max_Starters        = %1$d\n", &MACH_STATUS_LONG::max_starters},
    {131, "Prestarted_Starters = %1$d\n", &MACH_STATUS_LONG::prestarted},
    {130, "Total Memory        = %1$s\n", &MACH_STATUS_LONG::total_memory},
    {119, "Memory              = %1$s\n", &MACH_STATUS_LONG::memory},
    {120, "FreeRealMemory      = %1$s\n", &MACH_STATUS_LONG::free_memory},
    {127, "LargePageSize       = %1$s\n", &MACH_STATUS_LONG::lp_size},
    {128, "LargePageMemory     = %1$s\n", &MACH_STATUS_LONG::lp_memory},
    {129, "FreeLargePageMemory = %1$s\n", &MACH_STATUS_LONG::lp_free},
    {121, "PagesFreed          = %1$lld\n", &MACH_STATUS_LONG::pages_freed},
    {122, "PagesScanned        = %1$lld\n", &MACH_STATUS_LONG::pages_scanned},
    {123, "PagesPagedIn        = %1$lld\n", &MACH_STATUS_LONG::pages_in},
    {124, "PagesPagedOut       = %1$lld\n", &MACH_STATUS_LONG::pages_out},
    {98, "ConsumableResources = %1$s\n", &MACH_STATUS_LONG::resources},
    {28, "ConfigTimeStamp     = %1$s\n", &MACH_STATUS_LONG::config_time},
    {29, "Cpus                = %1$d\n", &MACH_STATUS_LONG::cpus},
};

// State has to stay the last entry, because DisplayLongFormat prints the optional StateReason line
// right after this run.
const LongLine kLongMachine[] = {
    {30, "Speed               = %1$f\n", &MACH_STATUS_LONG::speed},
    {31, "Subnet              = %1$s\n", &MACH_STATUS_LONG::subnet},
    {32, "MasterMachPriority  = %1$f\n", &MACH_STATUS_LONG::master_prio},
    {33, "CustomMetric        = %1$d\n", &MACH_STATUS_LONG::custom_metric},
    {34, "StartdAvail         = %1$d\n", &MACH_STATUS_LONG::startd_avail},
    {35, "State               = %1$s\n", &MACH_STATUS_LONG::state},
};

// Printed after the optional StateReason line, so the listing goes on in the same order whether or
// not a reason exists.
const LongLine kLongTail[] = {
    {36, "EnteredCurrentState = %1$s\n", &MACH_STATUS_LONG::entered},
    {37, "START               = %1$s\n", &MACH_STATUS_LONG::start},
    {38, "SUSPEND             = %1$s\n", &MACH_STATUS_LONG::suspend},
    {39, "CONTINUE            = %1$s\n", &MACH_STATUS_LONG::cont},
    {40, "VACATE              = %1$s\n", &MACH_STATUS_LONG::vacate},
    {41, "KILL                = %1$s\n", &MACH_STATUS_LONG::kill},
    {82, "Machine Mode        = %1$s\n", &MACH_STATUS_LONG::mode},
    {42, "Running             = %1$d\n", &MACH_STATUS_LONG::running},
    {43, "ScheddAvail         = %1$d\n", &MACH_STATUS_LONG::schedd_avail},
    {44, "ScheddState         = %1$s\n", &MACH_STATUS_LONG::schedd_state},
    {45, "ScheddRunning       = %1$d\n", &MACH_STATUS_LONG::schedd_running},
    {46, "Pending             = %1$d\n", &MACH_STATUS_LONG::pending},
    {47, "Starting            = %1$d\n", &MACH_STATUS_LONG::starting},
    {48, "Idle                = %1$d\n", &MACH_STATUS_LONG::idle_jobs},
    {49, "Unexpanded          = %1$d\n", &MACH_STATUS_LONG::unexpanded},
    {50, "Held                = %1$d\n", &MACH_STATUS_LONG::held},
    {51, "Removed             = %1$d\n", &MACH_STATUS_LONG::removed},
    {52, "RemovedPending      = %1$d\n", &MACH_STATUS_LONG::remove_pending},
    {53, "Completed           = %1$d\n", &MACH_STATUS_LONG::completed},
    {54, "TotalJobs           = %1$d\n", &MACH_STATUS_LONG::total_jobs},
    {132, "Running Steps       = %1$s\n", &MACH_STATUS_LONG::running_steps},
    {133, "ReservationPermitted= %1$s\n", &MACH_STATUS_LONG::reservation_permitted},
    {134, "Reservations        = %1$s\n", &MACH_STATUS_LONG::reservations},
    {55, "TimeStamp           = %1$s\n", &MACH_STATUS_LONG::time_stamp},
};

// Prints a run of lines in table order. std::visit recovers the type of each member pointer, so
// the value reaches the variadic print call with its true type.
void printLines(const MACH_STATUS_LONG *r, std::span<const LongLine> lines) {
    for (const LongLine &l : lines)
        std::visit(
            [&](auto member) {
                const auto &v = r->*member;
                // A std::string cannot be consumed by a %s conversion, so strings are passed as C
                // text; numbers go through unchanged.
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>)
                    dprintfx(0x83, 0, 15, l.number, l.text, v.c_str());
                else
                    dprintfx(0x83, 0, 15, l.number, l.text, v);
            },
            l.field);
}

}  // namespace

// Prints one machine's record, or the separator line for a null pointer, leaving it to the caller
// to place separators between machines.
void DisplayLongFormat(const MACH_STATUS_LONG *r) {
    if (!r) {
        longRule();
        return;
    }
    printLines(r, kLongHead);
    // The support type is printed for every machine, while the Mcms line depends on its value.
    // These lines use fixed text and not the numbered catalog, which is why they stand outside the
    // tables.
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "RSetSupportType     = %s\n", S(r->rset_type));
    if (r->rset_type == "RSET_MCM_AFFINITY") {
        dprintfx(D_ALWAYS | D_NOHEADER, 0, "Mcms                = ");
        dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s\n", S(r->mcms));
    }
    printLines(r, kLongMachine);
    if (!r->refusal.empty())
        dprintfx(D_ALWAYS | D_NOHEADER, 0, "StateReason         = %s\n", r->refusal.c_str());
    printLines(r, kLongTail);
}

// Prints a machine's name and its adapters, or the separator line for a null machine. It works
// from the machine itself, so no record has to be built first.
void DisplayAdapterLongFormat(ZvMachine *m) {
    if (!m) {
        longRule();
        return;
    }
    SimpleVector<string> entries(0, 5);
    const SimpleVector<ZvAdapter *> &list = m->adapters();
    for (int i = 0; i < list.size(); i++) {
        if (!list[i]) continue;
        string e = list[i]->to_text();
        e += "\n";
        // The newline is added before the comparison, so it is part of every entry and identical
        // adapter texts still match.
        insertOnce(entries, e);
    }
    char *j = VectorStringToChar3(&entries, 0, Cmd_Debug);
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s\n", m->name().c_str());
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s\n", j ? j : "");
    free(j);
}

// ---- the floating resources ----

namespace {
// One row of the floating resource table. The name is stored already cut and marked, so sorting
// and printing both work on what the user sees.
struct ClusterRes {
    std::string name;
    unsigned long long total = 0, available = 0;
};
}  // namespace

// Prints the cluster's floating resources. It loads the SCHEDULE_BY_RESOURCES names itself, and it
// prints the table only after all data has been read, so an error midway gives the message alone
// and no partial table.
void ProcessClusterResourceInfo(ZvCluster *cluster) {
    GetScheduleByResourcesList(cluster);
    std::vector<ClusterRes> list;
    bool marked = false;
    void *res = nullptr;
    // Walks the resources with a first call and then next calls; a non-zero return code or a null
    // resource ends the walk.
    for (int rc = zv_get_data(cluster, ZV_DATA_CLUSTER_FIRST_RESOURCE, &res); rc == 0 && res;
         rc = zv_get_data(cluster, ZV_DATA_CLUSTER_NEXT_RESOURCE, &res)) {
        char *name = nullptr;
        ClusterRes r;
        if (zv_get_data(res, ZV_DATA_RESOURCE_NAME, &name) != 0 || !name ||
            zv_get_data(res, ZV_DATA_RESOURCE_TOTAL, &r.total) != 0 ||
            zv_get_data(res, ZV_DATA_RESOURCE_AVAILABLE, &r.available) != 0) {
            // The name may or may not have been obtained when a later call fails; free accepts
            // null, so one call covers both.
            free(name);
            dprintfx(0x83, 0, 15, 109,
                     "%1$s: 2512-300 Program encountered an error while processing data received from the "
                     "central manager.\n",
                     MyName);
            return;
        }
        std::string n = name;
        free(name);
        bool listed = false;
        for (const std::string &s : schedule_by_resources_list)
            listed = listed || stricmp(s.c_str(), n.c_str()) == 0;
        // A listed name is only cut to 30 characters. An unlisted one must also hold its "*"
        // within that width, so a 30-character name is kept whole if listed and becomes 28
        // characters and "-*" if not.
        if (listed) {
            if (n.size() > 30) n = n.substr(0, 29) + "-";
        } else {
            // The local mark decides this table's footnote, so a flag raised earlier by machine
            // records does not bring it up here.
            marked = true;
            schedule_by_resources_flag1 = 1;
            n = n.size() < 30 ? n + "*" : n.substr(0, 28) + "-*";
        }
        r.name = n;
        list.push_back(r);
        // Cleared so that a next call which succeeds without storing a resource ends the loop
        // instead of repeating the last one.
        res = nullptr;
    }
    if (list.empty()) {
        dprintfx(0x83, 0, 15, 106,
                 "%1$s: No floating consumable resource is defined in this Zelvane cluster.\n", MyName);
        return;
    }
    // A single total above 10000000000000 moves the whole table to 20-character columns, wide
    // enough for any unsigned 64-bit number. Header and rows both follow this one choice.
    bool wide = false;
    for (const ClusterRes &r : list) wide = wide || r.total > 10000000000000ULL;
    // Sorts by the displayed name in byte order. Long names can become equal once cut, and the
    // stable sort then keeps them in the order the cluster gave.
    std::stable_sort(list.begin(), list.end(), [](const ClusterRes &a, const ClusterRes &b) {
        return strcmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    if (wide) {
        dprintfx(0x83, 0, 15, 114,
                 "Floating Resource              Available            Total                \n");
        dprintfx(0x83, 0, 15, 115,
                 "------------------------------ -------------------- ---------------------\n");
    } else {
        dprintfx(0x83, 0, 15, 101, "Floating Resource              Available     Total          \n");
        dprintfx(0x83, 0, 15, 102, "------------------------------ ------------- ---------------\n");
    }
    for (const ClusterRes &r : list) {
        std::string line = wide ? pf("%-30.30s %-20llu %-20llu", r.name.c_str(), r.available, r.total)
                                : pf("%-30.30s %-13llu %-13llu", r.name.c_str(), r.available, r.total);
        dprintfx(0x83, 0, 15, 6, "%1$s\n", line.c_str());
    }
    // The note explaining "*" appears only when a row of this table carries the mark.
    if (marked) {
        NewLine();
        dprintfx(0x83, 0, 15, 110,
                 "Resources with \"*\" appended to their names are not in the SCHEDULE_BY_RESOURCES list.\n");
    }
}
