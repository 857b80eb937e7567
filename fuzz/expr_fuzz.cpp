// An expression as users and administrators write them (requirements, START, SYSPRIO, ...):
// parsed, evaluated against a record that knows a few names of each kind, written back as text
// and parsed again.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "config/Expr.h"

namespace {

class Record : public ExprContext {
public:
    bool exprValue(const char *name, ExprValue &out) const override {
        if (strcmp(name, "Memory") == 0) {
            out = ExprValue::integer(4096);
        } else if (strcmp(name, "Big") == 0) {
            out = ExprValue::integer(LLONG_MAX);
        } else if (strcmp(name, "Load") == 0) {
            out = ExprValue::number(0.5);
        } else if (strcmp(name, "Arch") == 0) {
            out = ExprValue::text("x86_64");
        } else if (strcmp(name, "Feature") == 0) {
            SimpleVector<string> l;
            l.insert(string("gpu"));
            l.insert(string("ssd"));
            out = ExprValue::list(l);
        } else {
            return false;
        }
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zvfuzz::quietLog();
    std::string text(reinterpret_cast<const char *>(data), size);
    Expr *e = scan(text.c_str());
    Expr *named = scan_named("REQ", text.c_str());
    free_expr(named);
    if (!e) return 0;
    Record r;
    long long l = 0;
    int i = 0;
    double d = 0;
    evaluate_int64(e, &l, &r);
    evaluate_int(e, &i, &r, &r);
    evaluate_float(e, &d, &r);
    string back = e->toText();
    free_expr(scan(back.c_str()));
    free_expr(e);
    return 0;
}
