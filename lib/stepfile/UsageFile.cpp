/*
 * Saves a usage record in a step's file and loads it back, leaving locking, framing and
 * replacement to StepFile. Writing encodes the record first and then hands over a finished body.
 * Reading works in stages (frame, fields, step id, trial decode), and the record itself changes
 * only in the last decode, under contextLock.
 */
#include "stepfile/UsageFile.h"

#include "log/dprintf.h"
#include "model/core/Context.h"

const char *const UsageFile::PREFIX = "job_usage";

UsageFile::UsageFile(const string &stepId, const string &directory, Context *usage)
    : StepFile(directory + "/" + PREFIX + "." + stepId, "ZVUF"), stepId_(stepId), usage_(usage) {}

int UsageFile::fileWrite() {
    if (!usage_) {
        dprintfx(D_ALWAYS, 0, "%s: %s has no usage record to write.\n", dprintf_command(), path().c_str());
        return 2;
    }
    std::string bytes;
    // The lock covers only the encoding, so it is not held through the file's lock and sync waits.
    usage_->contextReadLock();
    int rc = encodeElement(usage_, nullptr, bytes);
    usage_->contextUnLock();
    if (rc != 0) {
        dprintfx(D_ALWAYS, 0,
                 "%s: The usage of step %s cannot be put in its stream form; %s is not written.\n",
                 dprintf_command(), stepId_.c_str(), path().c_str());
        return 2;
    }
    std::string body;
    // Each text has a 4-byte length before it: a 10-character id puts the length of the usage
    // bytes at offset 14.
    StepFileBytes::putText(body, std::string(stepId_.c_str(), stepId_.length()));
    StepFileBytes::putText(body, bytes);
    // The old body is dropped, but an existing file must still pass the frame check; if refused,
    // it stays and the answer is 2.
    return replaceFile(
        [&](std::string &b) -> int {
            // Copied, not moved: the edit runs again if another creator makes the file first.
            b = body;
            return 0;
        },
        true);
}

int UsageFile::fileRead() {
    if (!usage_) return 2;
    std::string body;
    int rc = readBody(body);
    if (rc == READ_MISSING) {
        dprintfx(D_ALWAYS, 0, "%s: %s does not exist; the step has no usage recorded.\n", dprintf_command(),
                 path().c_str());
        return 1;
    }
    if (rc == READ_FAILED) return 2;
    if (rc == READ_REFUSED) {
        dprintfx(D_ALWAYS, 0, "%s: The step has no usage recorded.\n", dprintf_command());
        return 1;
    }
    StepFileBytes in(body);
    std::string id, bytes;
    if (!in.getText(id) || !in.getText(bytes) || !in.atEnd()) {
        dprintfx(D_ALWAYS, 0, "%s: %s is not a readable usage file; the step has no usage recorded.\n",
                 dprintf_command(), path().c_str());
        return 1;
    }
    if (id != std::string(stepId_.c_str(), stepId_.length())) {
        dprintfx(D_ALWAYS, 0, "%s: %s holds the usage of step %s; the step has no usage recorded.\n",
                 dprintf_command(), path().c_str(), id.c_str());
        return 1;
    }
    // Checked in a scratch record first, so a refused file leaves the step's record untouched.
    Element *scratch = nullptr;
    Context *c = nullptr;
    if (decodeElement(bytes, scratch) == 0) c = dynamic_cast<Context *>(scratch);
    // c is null when decoding failed or gave another kind of element.
    if (!c || c->sub_type() != usage_->sub_type() || !c->verify_content()) {
        if (scratch) zv_release_element(scratch);
        dprintfx(D_ALWAYS, 0, "%s: %s holds a usage that is not valid; the step has no usage recorded.\n",
                 dprintf_command(), path().c_str());
        return 1;
    }
    zv_release_element(scratch);
    // decodeElement fails rather than put a different element in target, so usage_ keeps its
    // object.
    Element *target = usage_;
    usage_->contextLock();
    rc = decodeElement(bytes, target);
    usage_->contextUnLock();
    return rc == 0 ? 0 : 1;
}
