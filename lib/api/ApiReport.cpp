#include "ApiReport.h"

namespace {
std::string &last() {
    static std::string *t = new std::string;
    return *t;
}
}  // namespace

void ApiReport::set(const std::string &text) { last() = text; }
void ApiReport::clear() { last().clear(); }
const std::string &ApiReport::text() { return last(); }
