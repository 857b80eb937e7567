// A step's requirements or preferences as the job builder restores them: whatever the parser
// takes and the builder's fields can hold is spread over the fields, written back as the builder
// writes it, and must come back as the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "ReqExpr.h"
#include "config/Expr.h"

namespace {

[[noreturn]] void differ(const char *what, const std::string &text, const std::string &back) {
    fprintf(stderr, "requirements: %s\n  read:    %s\n  written: %s\n", what, text.c_str(), back.c_str());
    abort();
}

std::string joined(const std::string parts[REQ_PARTS]) {
    std::string o;
    for (int i = 0; i < REQ_PARTS; ++i) o += parts[i] + "|";
    return o;
}

void round_trip(const Expr *e, const std::string &text, bool requirements, bool show) {
    int adapters = 0;
    if (req_check(e, requirements, &adapters) != 0) return;
    std::string first[REQ_PARTS];
    req_apply(req_decompose(e), first, show);
    std::string back = req_assemble(first, requirements);
    if (back.empty()) return;
    Expr *again = scan(back.c_str());
    if (!again) differ("the writer's text does not parse", text, back);
    int none = 0;
    if (req_check(again, requirements, &none) != 0) differ("the writer's text is not taken back", text, back);
    if (none != 0) differ("the writer wrote an adapter", text, back);
    std::string second[REQ_PARTS];
    req_apply(req_decompose(again), second, show);
    free_expr(again);
    if (joined(first) != joined(second))
        differ(("the fields differ: " + joined(first) + " and " + joined(second)).c_str(), text, back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zvfuzz::quietLog();
    std::string text(reinterpret_cast<const char *>(data), size);
    Expr *e = scan(text.c_str());
    if (!e) return 0;
    round_trip(e, text, true, true);
    round_trip(e, text, false, false);
    free_expr(e);
    return 0;
}
