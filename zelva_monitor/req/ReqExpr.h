// A step's requirements or preferences as the builder's fields hold them: the expression taken
// apart into one text per attribute, and the fields put together again as the job command file
// writes them. Pure text work over the configuration library's parsed expression, no window.
#ifndef ZV_XZELVA_REQEXPR_H
#define ZV_XZELVA_REQEXPR_H

#include <string>
#include <vector>

class Expr;

// The parts in the writer's order; the adapter is no field (it becomes a network statement).
enum ReqKey {
    RQ_ARCH,
    RQ_OPSYS,
    RQ_DISK,
    RQ_MEMORY,
    RQ_LARGE_MEMORY,
    RQ_TOTAL_MEMORY,
    RQ_MACHINE,
    RQ_FEATURE,
    RQ_POOL,
    RQ_VERSION,
    RQ_CONNECTIVITY,
    RQ_OTHER,
    RQ_ADAPTER
};
constexpr int REQ_PARTS = RQ_OTHER + 1;

// 0 when the fields can hold the expression (a conjunction of one comparison of an attribute with
// a literal each: the numeric ones with ">=" and a number, the text ones with "==", a version
// with ">=" in a requirement and "==" in a preference; Feature and Pool, which a machine holds
// several of, may come more than once), 4 when they cannot, 16 at an unknown attribute name.
// *adapters: how many Adapter names the expression holds.
int req_check(const Expr *e, bool requirements, int *adapters);

// The blank-separated words of a field's text.
std::vector<std::string> req_words(const std::string &t);

// What the decomposition sets, in the expression's order: the field's whole text after each
// comparison (the collecting attributes repeat with their text so far). number: the literal was
// an unquoted number.
struct ReqSetting {
    ReqKey key;
    std::string value;
    bool number;
};
std::vector<ReqSetting> req_decompose(const Expr *e);

// The settings stored into the parts as the setters store them; show leaves an unquoted version
// out, as a restore that shows its fields does.
void req_apply(const std::vector<ReqSetting> &settings, std::string parts[REQ_PARTS], bool show);

// The expression the writer makes of the parts (requirements, else preferences).
std::string req_assemble(const std::string parts[REQ_PARTS], bool requirements);

// A set's text normalised: braces and quotes become blanks, runs of blanks one blank, leading
// blanks gone, one trailing blank kept.
std::string build_strip_set(const std::string &text);

#endif
