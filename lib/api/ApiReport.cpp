/*
 * Keeps the report in one string shared by the whole process; each set or answerLost replaces what
 * was there.
 */
#include "ApiReport.h"

namespace {
std::string &last() {
    // Made on first use and not destroyed, so it can still be read while static objects are torn
    // down at exit.
    static std::string *t = new std::string;
    return *t;
}
}  // namespace

void ApiReport::set(const std::string &text) { last() = text; }
void ApiReport::clear() { last().clear(); }
const std::string &ApiReport::text() { return last(); }
void ApiReport::answerLost(const std::string &why) {
    last() = "The request was sent, but its answer was lost (" + why +
             "): it may have been carried out; check before sending it again.";
}
