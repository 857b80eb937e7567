// Requirements and preferences taken apart into the builder's fields: an expression the fields
// can hold (a conjunction of one comparison per attribute) is spread over them, anything else is
// kept whole by the caller. The expression is the configuration library's parsed tree.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "Builder.h"
#include "config/Expr.h"
#include "jcf/Keytab.h"
#include "log/dprintf.h"
#include "xzelva.h"

namespace {

// Spreads a parsed requirements or preferences expression over the builder's fields by calling
// their cmdSet setters. display_requirements tells whether the fields can hold the expression;
// build_parse_requirements walks the same flattened conjunction and hands each value to the setter
// its keyword selects. Both look attributes up in one keyword table. The collecting buffers are
// state shared by the whole file and are emptied at the start of each spread.
constexpr unsigned long long LOG = D_ALWAYS | D_NOHEADER | D_NLS;

// numeric picks the operator display_requirements accepts: >= for a numeric attribute, == for the
// others. Memory >= 512 passes, Memory == 512 is refused.
struct Keyword {
    const char *name;
    int code;
    bool numeric;
};
// A position in this table also indexes the seen counters, which are sized from it. A new row
// needs its own case in build_parse_requirements, or the default branch drops its value.
const Keyword keywords[] = {
    {"adapter", KW_ADAPTER, false},      {"arch", KW_ARCH, false},
    {"connectivity", KW_CONNECTIVITY, true}, {"disk", KW_DISK, true},
    {"feature", KW_FEATURE, false},      {"largepagememory", KW_LARGEPAGEMEMORY, true},
    {"zv_version", KW_ZV_VERSION, false}, {"machine", KW_MACHINE, false},
    {"memory", KW_MEMORY, true},         {"opsys", KW_OPSYS, false},
    {"pool", KW_POOL, false},            {"totalmemory", KW_TOTALMEMORY, true},
};

const Keyword *keyword(const string &name) {
    for (const Keyword &k : keywords)
        if (strcasecmp(k.name, name.c_str()) == 0) return &k;
    return nullptr;
}

// The comparisons of a conjunction, left to right.
void conjuncts(const Expr *e, std::vector<const Expr *> &out) {
    // Nested ANDs are flattened, so a && (b && c) yields a, b, c. An OR is kept whole as one
    // entry, which display_requirements then refuses.
    if (e->op() == Expr::AND) {
        for (const auto &o : e->operands()) conjuncts(o.get(), out);
        return;
    }
    out.push_back(e);
}

// Goes through the whole tree, below an OR as well, so an unknown attribute is found wherever it
// stands.
void names(const Expr *e, std::vector<string> &out) {
    if (e->op() == Expr::NAME) out.push_back(e->name());
    for (const auto &o : e->operands()) names(o.get(), out);
}

// The comparison's keyword and literal, when it is "NAME op literal".
bool simple(const Expr *c, const Keyword **k, const ExprValue **v) {
    if (c->operands().size() != 2) return false;
    const Expr *l = c->operands()[0].get(), *r = c->operands()[1].get();
    // The name must be on the left: 512 <= Memory does not count as simple, although it means the
    // same as Memory >= 512.
    if (l->op() != Expr::NAME || r->op() != Expr::LITERAL) return false;
    *k = keyword(l->name());
    *v = &r->literal();
    return *k != nullptr;
}

// The buffers of the text keywords that collect their values.
std::string machine_buf, feature_buf, arch_buf, opsys_buf, adapter_buf, pool_buf, version_buf;

}  // namespace

std::string build_strip_set(const std::string &text) {
    std::string s = text;
    for (char &c : s)
        if (c == '{' || c == '}' || c == '"') c = ' ';
    std::string o;
    bool blank = false;
    for (char c : s) {
        if (c == ' ') {
            // A blank is only remembered here and written before the next word, which merges runs
            // and drops leading blanks. The set {"a" "b"} comes out as a and b with one blank
            // after each; braces and blanks alone give an empty text.
            blank = !o.empty();
            continue;
        }
        if (blank) o += ' ';
        blank = false;
        o += c;
    }
    if (blank || (!s.empty() && s.back() == ' ' && !o.empty())) o += ' ';
    return o;
}

// Returns 16 for an unknown name, 4 for a shape the fields cannot hold, else 0, also for a null
// expression. Names are checked before the shape, so 16 wins over 4. On 16, found_adapter counts
// only the adapters met before the unknown name.
int display_requirements(const Expr *e) {
    found_adapter = 0;
    if (!e) return 0;
    std::vector<string> all;
    names(e, all);
    for (const string &n : all) {
        const Keyword *k = keyword(n);
        if (!k) return 16;
        if (k->code == KW_ADAPTER) ++found_adapter;
    }
    std::vector<const Expr *> cs;
    conjuncts(e, cs);
    int seen[sizeof keywords / sizeof keywords[0]] = {};
    for (const Expr *c : cs) {
        const Keyword *k = nullptr;
        const ExprValue *v = nullptr;
        if (!simple(c, &k, &v)) return 4;
        // k points into keywords, so the difference is its row. Memory >= 1 && Memory >= 2 raises
        // one counter to 2 and gives 4.
        int &count = seen[k - keywords];
        if (++count > 1) return 4;
        if (c->op() != (k->numeric ? Expr::GE : Expr::EQ)) return 4;
    }
    return 0;
}

// e must not be null. Operators are not checked here, so they are lost without notice if
// display_requirements would have refused the expression. An attribute the expression lacks gets
// no setter call, so its field is not cleared here.
void build_parse_requirements(const Expr *e, int requirements, int show) {
    machine_buf.clear();
    feature_buf.clear();
    arch_buf.clear();
    opsys_buf.clear();
    adapter_buf.clear();
    pool_buf.clear();
    version_buf.clear();
    std::vector<const Expr *> cs;
    conjuncts(e, cs);
    for (const Expr *c : cs) {
        const Keyword *k = nullptr;
        const ExprValue *v = nullptr;
        if (!simple(c, &k, &v)) continue;
        // The value as the fields hold it: a set's words each followed by a blank, a quoted text
        // cut at a backslash or a quote, a number as written.
        bool set = v->kind() == ExprValue::LIST, number = v->kind() == ExprValue::INT || v->kind() == ExprValue::FLOAT;
        std::string value;
        if (set) {
            const SimpleVector<string> &l = v->asList();
            for (int i = 0; i < l.size(); ++i) value += std::string(l[i].c_str()) + " ";
        } else if (v->kind() == ExprValue::STRING) {
            value = v->asString().c_str();
            value = value.substr(0, value.find_first_of("\\\""));
        } else if (v->kind() == ExprValue::FLOAT) {
            char b[64];
            snprintf(b, sizeof b, "%g", v->asFloat());
            value = b;
        } else {
            value = v->toText().c_str();
        }
        // The setter gets the whole buffer, not just the new value: two comparisons with x and
        // then y pass "x " first and "x y " second.
        auto collect = [&](std::string &buf, void (*req)(const char *), void (*prf)(const char *)) {
            buf += set ? build_strip_set(value) : value + " ";
            (requirements ? req : prf)(buf.c_str());
        };
        auto plain = [&](void (*req)(const char *), void (*prf)(const char *)) {
            (requirements ? req : prf)(value.c_str());
        };
        switch (k->code) {
            case KW_ARCH:
                collect(arch_buf, cmdSetReqArchitecture, cmdSetPrfArchitecture);
                break;
            case KW_OPSYS:
                collect(opsys_buf, cmdSetReqOpSys, cmdSetPrfOpSys);
                break;
            case KW_MACHINE:
                collect(machine_buf, cmdSetReqMachine, cmdSetPrfMachine);
                break;
            case KW_FEATURE:
                collect(feature_buf, cmdSetReqFeature, cmdSetPrfFeature);
                break;
            case KW_MEMORY:
                plain(cmdSetReqMemory, cmdSetPrfMemory);
                break;
            case KW_DISK:
                plain(cmdSetReqDisk, cmdSetPrfDisk);
                break;
            case KW_POOL:
                plain(cmdSetReqPool, cmdSetPrfPool);
                break;
            case KW_LARGEPAGEMEMORY:
                plain(cmdSetReqLargeMemory, cmdSetPrfLargeMemory);
                break;
            case KW_TOTALMEMORY:
                plain(cmdSetReqTotalMemory, cmdSetPrfTotalMemory);
                break;
            case KW_CONNECTIVITY:
                plain(cmdSetReqConnectivity, cmdSetPrfConnectivity);
                break;
            case KW_ADAPTER:
                adapter_buf += set ? build_strip_set(value) : value + " ";
                if (!requirements)
                    bld_dialog(1, "error",
                               bld_catalog(34, 209, "2539-130 Adapter preference is not supported.  It is ignored."),
                               194);
                // A requirement's adapter becomes a network statement once the network window exists.
                break;
            case KW_ZV_VERSION:
                // With show zero, an unquoted version is passed on like a quoted one.
                if (show && number) {
                    xzelva_dprintf(LOG, 33, 239,
                                   "2539-160 The value for ZV_Version is not valid because it must be quoted in "
                                   "the input file.  It is ignored.\n");
                    break;
                }
                plain(cmdSetReqZV_Version, cmdSetPrfZV_Version);
                break;
            default:
                break;
        }
    }
}

int is_net_set() {
    // Without configured adapters or network types no switch counts; the summary lists none yet.
    return 0;
}
