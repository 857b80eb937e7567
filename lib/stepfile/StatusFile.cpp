/*
 * Keeps a step's numbered entries in one file that is read whole and replaced whole. A save checks
 * the entry's kind, packs the value and passes it to store, which either keeps it for the thread
 * holding the file or has write merge it into the file's present entries. A restore reads and
 * parses the file, lays the thread's held saves over it and picks out one entry. bodyOf and parse
 * are the two halves of the format and must change together, and kindOf decides for both sides
 * what each entry may hold.
 */
#include "stepfile/StatusFile.h"

#include <climits>
#include <cstdlib>

#include "log/dprintf.h"
#include "model/core/Element.h"

const char *const StatusFile::PREFIX = "job_status";

StatusFile::StatusFile(const string &stepId, const string &directory)
    : StepFile(directory + "/" + PREFIX + "." + stepId, "ZVSF"), stepId_(stepId) {
    splitStepId();
}

StatusFile::StatusFile(const string &path) : StepFile(path, "ZVSF"), stepId_(stepIdOf(path, PREFIX)) {
    splitStepId();
}

// For "node.a.12.0" the last point gives step 0 and head "node.a.12", the point before it job
// number 12. The fields are set only once both numbers have passed; otherwise the job id stays
// empty and the numbers -1.
void StatusFile::splitStepId() {
    // The host may hold points itself: the numbers are the last two parts.
    int last = stepId_.rfind('.');
    if (last <= 0) return;
    string head = stepId_.substr(0, last);
    int prev = head.rfind('.');
    if (prev < 0) return;
    string job = head.substr(prev + 1), step = stepId_.substr(last + 1);
    char *end = nullptr;
    long j = strtol(job.c_str(), &end, 10);
    // The length test is needed because strtol on an empty text also stops at the terminator and
    // would pass as 0.
    if (job.length() == 0 || *end || j < 0 || j > INT_MAX) return;
    long s = strtol(step.c_str(), &end, 10);
    if (step.length() == 0 || *end || s < 0 || s > INT_MAX) return;
    jobId_ = head;
    jobNumber_ = int(j);
    stepNumber_ = int(s);
}

// Both saving and parsing rely on this table: giving an entry another kind makes files that
// already hold it unreadable.
StatusFile::Kind StatusFile::kindOf(int entry) {
    switch (entry) {
        case STATUS_RECORD:
        case STEP_RUSAGE:
        case STARTER_RUSAGE:
            return KIND_ELEMENT;
        case TASK_CPU_HARD:
        case TASK_CPU_SOFT:
        case WALL_CLOCK_HARD:
        case WALL_CLOCK_SOFT:
        case STOPPED_SECONDS:
        case STOPPED_SINCE:
            return KIND_INT64;
        case RECOVERY_MESSAGE:
        case STEP_CLASS:
        case RSET_LIST:
        case SLAVE_TASK_GROUPS:
        case STEP_CONTAINER:
            return KIND_TEXT;
        case USER_VARS:
        case PROLOG_ENV:
            return KIND_TEXTS;
        case ADAPTER_WINDOW:
            return KIND_WINDOWS;
        default:
            // Numbers from 0 to 28 not listed above count as ints even when they have no name,
            // such as 4; 29 or 100 does not exist.
            return entry >= 0 && entry <= SOFT_LIMITS_FIRED ? KIND_INT : KIND_NONE;
    }
}

// For example, an int is accepted for entry 120, which is 64-bit, but a long long is refused for
// entry 13, however small its value.
int StatusFile::check(int entry, int kind, const char *what) const {
    Kind k = kindOf(entry);
    if (k == KIND_NONE) {
        dprintfx(D_ALWAYS, 0, "%s: %s: entry %d of a status file does not exist; %s is refused.\n",
                 dprintf_command(), path().c_str(), entry, what);
        return BAD_ENTRY;
    }
    // An int goes into a 64-bit entry and back when it fits; nothing else crosses kinds.
    bool fits = k == kind || (kind == KIND_INT && k == KIND_INT64);
    if (!fits) {
        dprintfx(D_ALWAYS, 0,
                 "%s: %s: entry %d of a status file holds another kind of value; %s is refused.\n",
                 dprintf_command(), path().c_str(), entry, what);
        return BAD_ENTRY;
    }
    return OK;
}

// The order is step id, owner, number of entries, then for each its number, its kind and its
// value. The map makes the entries come out by ascending number.
std::string StatusFile::bodyOf(const Entries &entries, const std::string &owner) const {
    std::string b;
    StepFileBytes::putText(b, std::string(stepId_.c_str(), stepId_.length()));
    StepFileBytes::putText(b, owner);
    StepFileBytes::putInt(b, int(entries.size()));
    for (const auto &[n, v] : entries) {
        StepFileBytes::putInt(b, n);
        StepFileBytes::putInt(b, v.kind);
        switch (v.kind) {
            // Ints are written in 64 bits as well, which is why parse checks their range.
            case KIND_INT:
            case KIND_INT64:
                StepFileBytes::putInt64(b, v.number);
                break;
            case KIND_TEXT:
            case KIND_ELEMENT:
                StepFileBytes::putText(b, v.text);
                break;
            case KIND_TEXTS:
                StepFileBytes::putInt(b, int(v.texts.size()));
                for (const std::string &t : v.texts) StepFileBytes::putText(b, t);
                break;
            case KIND_WINDOWS:
                StepFileBytes::putInt(b, int(v.windows.size()));
                for (const _adapter_window &w : v.windows) {
                    StepFileBytes::putInt(b, w.window);
                    StepFileBytes::putInt(b, w.key);
                }
                break;
        }
    }
    return b;
}

// Fills out as it goes, so after false it may hold part of the entries; the callers then discard
// it. It must be empty at the start, because a number already present counts as a duplicate.
bool StatusFile::parse(const std::string &body, Entries &out, std::string &owner, std::string &stepId) const {
    StepFileBytes in(body);
    int count;
    if (!in.getText(stepId) || !in.getText(owner) || !in.getInt(count) || count < 0) return false;
    for (int i = 0; i < count; i++) {
        int n, kind;
        // A kind that differs from the table's is refused even if the value itself could be read.
        if (!in.getInt(n) || !in.getInt(kind) || kindOf(n) == KIND_NONE || kind != kindOf(n) || out.count(n))
            return false;
        Value v;
        v.kind = kind;
        int m;
        switch (kind) {
            case KIND_INT:
                if (!in.getInt64(v.number) || v.number < INT_MIN || v.number > INT_MAX) return false;
                break;
            case KIND_INT64:
                if (!in.getInt64(v.number)) return false;
                break;
            case KIND_TEXT:
            case KIND_ELEMENT:
                if (!in.getText(v.text)) return false;
                break;
            case KIND_TEXTS:
                // Checked before the resize, so a damaged count cannot ask for huge memory: a body
                // of 400 bytes allows at most 100 texts.
                if (!in.getInt(m) || m < 0 || size_t(m) > body.size() / 4) return false;
                v.texts.resize(size_t(m));
                for (std::string &t : v.texts)
                    if (!in.getText(t)) return false;
                break;
            case KIND_WINDOWS:
                // A window is two ints, so the same 400 bytes allow at most 50.
                if (!in.getInt(m) || m < 0 || size_t(m) > body.size() / 8) return false;
                v.windows.resize(size_t(m));
                for (_adapter_window &w : v.windows)
                    if (!in.getInt(w.window) || !in.getInt(w.key)) return false;
                break;
        }
        out[n] = std::move(v);
    }
    // Bytes left over after the last entry make the whole body unreadable.
    return in.atEnd();
}

// A missing file and a failed read both answer IO_ERROR, the missing one logged only at debug
// level; contents that are refused answer BAD_FILE.
int StatusFile::readEntries(Entries &out, string *owner) {
    std::string body;
    int rc = readBody(body);
    if (rc == READ_MISSING) {
        dprintfx(D_FULLDEBUG, 0, "%s: %s does not exist.\n", dprintf_command(), path().c_str());
        return IO_ERROR;
    }
    if (rc == READ_FAILED) return IO_ERROR;
    if (rc == READ_REFUSED) return BAD_FILE;
    std::string who, id;
    if (!parse(body, out, who, id)) {
        dprintfx(D_ALWAYS, 0, "%s: %s is not a readable status file and is not used.\n", dprintf_command(),
                 path().c_str());
        return BAD_FILE;
    }
    // Catches a file that was copied or renamed to another step's name.
    if (id != std::string(stepId_.c_str(), stepId_.length())) {
        dprintfx(D_ALWAYS, 0, "%s: %s holds the status of step %s and is not used.\n", dprintf_command(),
                 path().c_str(), id.c_str());
        return BAD_FILE;
    }
    if (owner) *owner = string(who.c_str());
    return OK;
}

// The file is read until one read succeeds, and the answer is then kept. After a failed read the
// name set by the caller, if any, is returned and the next call tries again.
const string &StatusFile::owner() {
    if (!ownerRead_) {
        Entries e;
        string who;
        if (readEntries(e, &who) == OK) {
            owner_ = who;
            ownerRead_ = true;
        }
    }
    return owner_;
}

int StatusFile::create() {
    if (stepId_.length() == 0) {
        dprintfx(D_ALWAYS, 0, "%s: %s names no step; no status file is made.\n", dprintf_command(),
                 path().c_str());
        return 2;
    }
    // A holder's saves so far are in the new file from its first write: one file, one sync. When
    // the file is there already they are not this file's, and go.
    Entries first;
    std::vector<Pending> saves;
    {
        std::lock_guard<std::mutex> g(holdLock_);
        // Only the saves are taken; the hold itself goes on, and saves made after the create are
        // kept for its release. The lock is dropped before the file is touched.
        if (holds_ > 0 && holder_ == std::this_thread::get_id()) saves.swap(held_);
    }
    for (const Pending &p : saves) apply(first, p);
    int rc = createFile(bodyOf(first, std::string(owner_.c_str(), owner_.length())));
    // The file now records owner_ itself, so owner() need not read it back.
    if (rc == 0) ownerRead_ = true;
    return rc;
}

// Under a hold OK means only that the save is kept; a failure to write it shows in the answer of
// release.
int StatusFile::store(int entry, const Value &v, bool append) {
    {
        std::lock_guard<std::mutex> g(holdLock_);
        if (holds_ > 0 && holder_ == std::this_thread::get_id()) {
            held_.push_back(Pending{entry, v, append});
            return OK;
        }
    }
    return write({Pending{entry, v, append}});
}

// All the saves go into one replacement, so either the file takes them together or it stays
// without them. The messages name the first entry only.
int StatusFile::write(const std::vector<Pending> &saves) {
    if (saves.empty()) return OK;
    Entries entries;
    // Remembers a refusal made inside the callback, so the answer does not depend on how
    // replaceFile passes it on.
    int bad = OK;
    int rc = replaceFile(
        [&](std::string &body) -> int {
            std::string who, id;
            // parse would take entries left here for duplicates.
            entries.clear();
            if (!parse(body, entries, who, id)) {
                dprintfx(D_ALWAYS, 0, "%s: %s is not a readable status file; entry %d is not saved.\n",
                         dprintf_command(), path().c_str(), saves.front().entry);
                bad = IO_ERROR;
                return IO_ERROR;
            }
            if (id != std::string(stepId_.c_str(), stepId_.length())) {
                dprintfx(D_ALWAYS, 0, "%s: %s holds the status of step %s; entry %d is not saved.\n",
                         dprintf_command(), path().c_str(), id.c_str(), saves.front().entry);
                bad = IO_ERROR;
                return IO_ERROR;
            }
            for (const Pending &p : saves) apply(entries, p);
            // The owner written back is the one found in the file, not owner_.
            body = bodyOf(entries, who);
            return OK;
        },
        false);
    return bad != OK ? bad : (rc == OK ? OK : IO_ERROR);
}

// Two holds by one thread count 2: the inner release brings it to 1 and writes nothing, the outer
// one to 0 and writes.
void StatusFile::hold() {
    std::lock_guard<std::mutex> g(holdLock_);
    // One thread holds at a time; another thread's hold writes its saves at once instead.
    if (holds_ > 0 && holder_ != std::this_thread::get_id()) return;
    holder_ = std::this_thread::get_id();
    holds_++;
}

int StatusFile::release() {
    std::vector<Pending> saves;
    {
        std::lock_guard<std::mutex> g(holdLock_);
        // The order of the tests matters: the count goes down only for the holding thread. A
        // thread whose hold was passed over gets OK, as its saves were already written.
        if (holds_ == 0 || holder_ != std::this_thread::get_id() || --holds_ > 0) return OK;
        holder_ = std::thread::id();
        // Taken under the lock but written after it, so other threads' saves do not wait for the
        // disk.
        saves.swap(held_);
    }
    return write(saves);
}

// The first append to an entry creates it, hence the kind set here. Appending "a" and then "b"
// leaves both in that order, while two plain saves leave the second.
void StatusFile::apply(Entries &entries, const Pending &p) {
    Value &slot = entries[p.entry];
    if (p.append) {
        slot.kind = p.value.kind;
        slot.texts.insert(slot.texts.end(), p.value.texts.begin(), p.value.texts.end());
        slot.windows.insert(slot.windows.end(), p.value.windows.begin(), p.value.windows.end());
    } else {
        slot = p.value;
    }
}

// Only the holding thread sees its unwritten saves; others see what the file holds.
void StatusFile::applyHeld(Entries &entries) {
    std::lock_guard<std::mutex> g(holdLock_);
    if (holds_ == 0 || holder_ != std::this_thread::get_id()) return;
    for (const Pending &p : held_) apply(entries, p);
}

// A null file is allowed and makes the hold do nothing.
StatusFile::Hold::Hold(StatusFile *f) : file_(f) {
    if (file_) file_->hold();
}

// The answer is lost here; a caller that must know whether the saves were written calls release
// itself.
StatusFile::Hold::~Hold() { release(); }

int StatusFile::Hold::release() {
    StatusFile *f = file_;
    // Cleared first, so a second release or the destructor does not lower the count again.
    file_ = nullptr;
    return f ? f->release() : OK;
}

int StatusFile::save(int entry, int value) {
    if (int rc = check(entry, KIND_INT, "the save")) return rc;
    Value v;
    // The table's kind, not KIND_INT: an int saved to entry 120 must be marked 64-bit or parse
    // would refuse the file.
    v.kind = kindOf(entry);
    v.number = value;
    return store(entry, v, false);
}

int StatusFile::save(int entry, long long value) {
    if (int rc = check(entry, KIND_INT64, "the save")) return rc;
    Value v;
    v.kind = KIND_INT64;
    v.number = value;
    return store(entry, v, false);
}

int StatusFile::save(int entry, const string &value) {
    Kind k = kindOf(entry);
    // An ordered entry takes one string per save and is checked as such; any other entry must be a
    // plain text, so a missing one is refused here too.
    if (int rc = check(entry, k == KIND_TEXTS ? KIND_TEXTS : KIND_TEXT, "the save")) return rc;
    Value v;
    v.kind = k;
    std::string s(value.c_str(), value.length());
    if (k == KIND_TEXTS)
        v.texts.push_back(s);
    else
        v.text = s;
    return store(entry, v, k == KIND_TEXTS);
}

int StatusFile::save(int entry, const _adapter_window &value) {
    if (int rc = check(entry, KIND_WINDOWS, "the save")) return rc;
    Value v;
    v.kind = KIND_WINDOWS;
    v.windows.push_back(value);
    return store(entry, v, true);
}

int StatusFile::save(int entry, Element *value, RouteFilter *filter) {
    if (int rc = check(entry, KIND_ELEMENT, "the save")) return rc;
    Value v;
    v.kind = KIND_ELEMENT;
    // The element is encoded at once, so changes made to it during a hold do not reach the saved
    // value.
    if (encodeElement(value, filter, v.text) != 0) {
        dprintfx(D_ALWAYS, 0, "%s: %s: entry %d cannot be put in its stream form and is not saved.\n",
                 dprintf_command(), path().c_str(), entry);
        return BAD_ENTRY;
    }
    return store(entry, v, false);
}

// Each call reads the file afresh. The file must be readable even when the entry asked for is
// among the held saves, since those are laid over it only afterwards.
int StatusFile::load(int entry, int kind, Value &out) {
    if (int rc = check(entry, kind, "the restore")) return rc;
    Entries entries;
    if (int rc = readEntries(entries, nullptr)) return rc;
    applyHeld(entries);
    auto it = entries.find(entry);
    if (it == entries.end()) return NO_ENTRY;
    out = it->second;
    return OK;
}

int StatusFile::restore(int entry, int &value) {
    Value v;
    if (int rc = load(entry, KIND_INT, v)) return rc;
    // Possible because 64-bit entries may be asked for as an int: 5000000000 is refused and value
    // keeps what it had.
    if (v.number < INT_MIN || v.number > INT_MAX) {
        dprintfx(D_ALWAYS, 0, "%s: %s: entry %d holds %lld, which does not fit the value asked for.\n",
                 dprintf_command(), path().c_str(), entry, v.number);
        return BAD_ENTRY;
    }
    value = int(v.number);
    return OK;
}

// Int entries are refused here: the widening works for saves, not for restores.
int StatusFile::restore(int entry, long long &value) {
    Value v;
    if (int rc = load(entry, KIND_INT64, v)) return rc;
    value = v.number;
    return OK;
}

int StatusFile::restore(int entry, string &value) {
    Value v;
    if (int rc = load(entry, KIND_TEXT, v)) return rc;
    value = string(v.text.c_str());
    return OK;
}

int StatusFile::restore(int entry, SimpleVector<string> &values) {
    Value v;
    if (int rc = load(entry, KIND_TEXTS, v)) return rc;
    for (const std::string &t : v.texts) values.insert(string(t.c_str()));
    return OK;
}

int StatusFile::restore(int entry, SimpleVector<_adapter_window> &values) {
    Value v;
    if (int rc = load(entry, KIND_WINDOWS, v)) return rc;
    for (const _adapter_window &w : v.windows) values.insert(w);
    return OK;
}

int StatusFile::restore(int entry, Element *value) {
    Value v;
    // Tested before the load, so a null target costs no reading of the file.
    if (!value) return BAD_ENTRY;
    if (int rc = load(entry, KIND_ELEMENT, v)) return rc;
    // The decoder gets a copy of the pointer, so value still points to the caller's object for the
    // message below.
    Element *target = value;
    if (decodeElement(v.text, target) != 0) {
        dprintfx(D_ALWAYS, 0, "%s: %s: entry %d does not decode into a %s and is not used.\n",
                 dprintf_command(), path().c_str(), entry, value->type_name());
        return BAD_FILE;
    }
    return OK;
}
