// The builder's requirements and preferences fields, taken apart from and put together into an
// expression. The expression is the configuration library's parsed tree.
#include "ReqExpr.h"

#include <strings.h>

#include <cctype>
#include <cstdio>

#include "config/Expr.h"

namespace {

// Converts between a parsed expression and the texts of the builder's fields. req_check tells
// whether an expression has the form the fields can hold, req_decompose turns its comparisons into
// settings, req_apply lays those over the field texts, and req_assemble writes the fields out as
// an expression again. All of them work on a flat series of "name op literal" terms joined by AND.
// The reading side does not repeat the checks but skips terms it cannot take, so req_check is the
// one to ask whether anything would be lost.
struct Keyword {
    const char *name;
    ReqKey key;
};
const Keyword keywords[] = {
    {"adapter", RQ_ADAPTER},    {"arch", RQ_ARCH},       {"connectivity", RQ_CONNECTIVITY},
    {"disk", RQ_DISK},          {"feature", RQ_FEATURE}, {"largepagememory", RQ_LARGE_MEMORY},
    {"zv_version", RQ_VERSION}, {"machine", RQ_MACHINE}, {"memory", RQ_MEMORY},
    {"opsys", RQ_OPSYS},        {"pool", RQ_POOL},       {"totalmemory", RQ_TOTAL_MEMORY},
};

// Attribute names match without regard to case; an unknown one gives null.
const Keyword *keyword(const string &name) {
    for (const Keyword &k : keywords)
        if (strcasecmp(k.name, name.c_str()) == 0) return &k;
    return nullptr;
}

bool numeric(ReqKey k) {
    return k == RQ_DISK || k == RQ_MEMORY || k == RQ_LARGE_MEMORY || k == RQ_TOTAL_MEMORY ||
           k == RQ_CONNECTIVITY;
}

// The attributes whose field collects blank-separated words.
bool collecting(ReqKey k) {
    return k == RQ_ARCH || k == RQ_OPSYS || k == RQ_MACHINE || k == RQ_FEATURE || k == RQ_ADAPTER;
}

// A machine holds several features and pools, so a conjunction may ask for more than one.
bool repeatable(ReqKey k) { return k == RQ_FEATURE || k == RQ_POOL; }

// Flattens nested ANDs from left to right: a && (b && c) gives a, b, c. An OR stays one term,
// which simple then turns down. The pointers belong to the tree and last only as long as it does.
void conjuncts(const Expr *e, std::vector<const Expr *> &out) {
    if (e->op() == Expr::AND) {
        for (const auto &o : e->operands()) conjuncts(o.get(), out);
        return;
    }
    out.push_back(e);
}

// Visits the whole tree, names below an OR included, unlike conjuncts.
void names(const Expr *e, std::vector<string> &out) {
    if (e->op() == Expr::NAME) out.push_back(e->name());
    for (const auto &o : e->operands()) names(o.get(), out);
}

// The comparison's keyword and literal, when it is "NAME op literal".
bool simple(const Expr *c, const Keyword **k, const ExprValue **v) {
    // The order matters: "Memory >= 64" is accepted and "64 <= Memory" is not. The operator is
    // left for the caller to judge, and v points into the tree.
    if (c->operands().size() != 2) return false;
    const Expr *l = c->operands()[0].get(), *r = c->operands()[1].get();
    if (l->op() != Expr::NAME || r->op() != Expr::LITERAL) return false;
    *k = keyword(l->name());
    *v = &r->literal();
    return *k != nullptr;
}

bool is_number(const ExprValue &v) { return v.kind() == ExprValue::INT || v.kind() == ExprValue::FLOAT; }

std::string number_text(const ExprValue &v) {
    if (v.kind() == ExprValue::FLOAT) {
        char b[64];
        // %g drops trailing zeros, so 2.50 reads "2.5".
        snprintf(b, sizeof b, "%g", v.asFloat());
        return b;
    }
    return v.toText().c_str();
}

// A quoted text as the fields hold it: cut at a backslash or a quote.
std::string quoted_text(const ExprValue &v) {
    std::string s = v.asString().c_str();
    // Without either character find_first_of gives npos, and substr returns the whole text.
    return s.substr(0, s.find_first_of("\\\""));
}

// A collecting attribute's words, each followed by one blank: a set's members (a quote or
// backslash in one parts it, as the set's own quotes do), a quoted text, a number.
std::string word_text(const ExprValue &v) {
    std::string all;
    if (v.kind() == ExprValue::LIST) {
        const SimpleVector<string> &l = v.asList();
        for (int i = 0; i < l.size(); ++i) {
            std::string m = l[i].c_str();
            for (char &c : m)
                if (c == '"' || c == '\\') c = ' ';
            all += m + " ";
        }
    } else if (v.kind() == ExprValue::STRING) {
        all = quoted_text(v);
    } else if (is_number(v)) {
        all = number_text(v);
    }
    // Splitting and rejoining evens out the blanks. The blank after the last word lets
    // req_decompose append the next term's words directly: "a " and "b " make "a b ".
    std::string o;
    for (const auto &w : req_words(all)) o += w + " ";
    return o;
}

// Whether the literal is one the attribute's field can hold and the writer writes back.
bool literal_fits(ReqKey k, const ExprValue &v) {
    if (numeric(k)) return is_number(v);
    if (k == RQ_POOL) return v.kind() == ExprValue::INT;
    if (k == RQ_VERSION) return is_number(v) || (v.kind() == ExprValue::STRING && !quoted_text(v).empty());
    // A literal without any words would leave the field empty and vanish when written back, so it
    // does not fit.
    return !word_text(v).empty();
}

std::string join(const std::vector<std::string> &parts) {
    std::string o;
    for (const auto &p : parts) {
        // Empty parts are dropped, so unused fields leave no stray "&&" behind.
        if (p.empty()) continue;
        if (!o.empty()) o += " && ";
        o += p;
    }
    return o;
}

// One comparison for each word, all of which must hold: "a b" for Feature gives (Feature == "a")
// && (Feature == "b").
std::string quoted_list(const std::string &text, const char *name) {
    std::vector<std::string> parts;
    for (const auto &w : req_words(text)) parts.push_back("(" + std::string(name) + " == \"" + w + "\")");
    return join(parts);
}

// Several words of an attribute a machine has one value of are a set: any of them will do.
std::string set_list(const std::string &text, const char *name) {
    std::vector<std::string> w = req_words(text);
    // A single word is written as a plain comparison; "a b" for Arch becomes (Arch == {"a" "b"} ).
    if (w.size() <= 1) return quoted_list(text, name);
    std::string o = "(" + std::string(name) + " == {";
    for (size_t i = 0; i < w.size(); ++i) o += (i ? " \"" : "\"") + w[i] + "\"";
    return o + "} )";
}

std::string bare_list(const std::string &text, const char *name) {
    std::vector<std::string> parts;
    for (const auto &w : req_words(text)) parts.push_back("(" + std::string(name) + " == " + w + ")");
    return join(parts);
}

}  // namespace

// Turns braces and quotes into blanks, drops leading blanks and shrinks each run to one. A blank
// at the end is kept as a single one: {"a" "b"} gives "a b " with its last blank.
std::string build_strip_set(const std::string &text) {
    std::string s = text;
    for (char &c : s)
        if (c == '{' || c == '}' || c == '"') c = ' ';
    std::string o;
    bool blank = false;
    for (char c : s) {
        if (c == ' ') {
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

// Returns 0 if the fields can hold the expression, 16 if it uses an unknown name, and 4 if the
// names are known but the form does not fit. adapters receives how often the adapter attribute
// occurs anywhere in the tree; after a 16 the count covers only the names before the unknown one.
int req_check(const Expr *e, bool requirements, int *adapters) {
    *adapters = 0;
    if (!e) return 0;
    std::vector<string> all;
    names(e, all);
    for (const string &n : all) {
        const Keyword *k = keyword(n);
        if (!k) return 16;
        if (k->key == RQ_ADAPTER) ++*adapters;
    }
    std::vector<const Expr *> cs;
    conjuncts(e, cs);
    // Indexed by key, so no key in keywords may be greater than RQ_ADAPTER; collected in
    // req_decompose relies on the same.
    int seen[RQ_ADAPTER + 1] = {};
    for (const Expr *c : cs) {
        const Keyword *k = nullptr;
        const ExprValue *v = nullptr;
        if (!simple(c, &k, &v)) return 4;
        // A second Memory term is refused because its field holds one value, while Feature and
        // Pool may repeat.
        if (++seen[k->key] > 1 && !repeatable(k->key)) return 4;
        // The writer requires at least a version and prefers exactly one.
        Expr::Op want = numeric(k->key) || (k->key == RQ_VERSION && requirements) ? Expr::GE : Expr::EQ;
        if (c->op() != want) return 4;
        if (!literal_fits(k->key, *v)) return 4;
    }
    return 0;
}

std::vector<ReqSetting> req_decompose(const Expr *e) {
    std::vector<ReqSetting> out;
    if (!e) return out;
    std::string collected[RQ_ADAPTER + 1];
    std::vector<const Expr *> cs;
    conjuncts(e, cs);
    for (const Expr *c : cs) {
        const Keyword *k = nullptr;
        const ExprValue *v = nullptr;
        if (!simple(c, &k, &v)) continue;
        ReqKey key = k->key;
        // The buffer lives across terms, and each term emits the text gathered so far. Two Feature
        // terms "a" and "b" yield the settings "a " and "a b "; as req_apply lets later settings
        // overwrite earlier ones, the complete text remains.
        std::string &buf = collected[key];
        if (collecting(key)) {
            buf += word_text(*v);
        } else if (key == RQ_POOL) {
            buf += (buf.empty() ? "" : " ") + number_text(*v);
        } else if (v->kind() == ExprValue::STRING) {
            buf = quoted_text(*v);
        } else {
            buf = number_text(*v);
        }
        out.push_back({key, buf, is_number(*v)});
    }
    return out;
}

// Parts without a setting keep their text, so a caller wanting only the expression's values starts
// with empty parts.
void req_apply(const std::vector<ReqSetting> &settings, std::string parts[REQ_PARTS], bool show) {
    for (const ReqSetting &s : settings) {
        if (s.key == RQ_ADAPTER || s.key == RQ_OTHER) continue;
        // With show set, a version given as a bare number leaves its field untouched; a quoted one
        // is filled in.
        if (s.key == RQ_VERSION && s.number && show) continue;
        parts[s.key] = s.value;
    }
}

// The terms come out in a fixed order, whatever order the expression had. For requirements, Arch
// "a" and Memory "64" give (Arch == "a") &&  (Memory >= 64), with the lead blank after the joining
// one. Numbers are inserted as they stand in the field.
std::string req_assemble(const std::string parts[REQ_PARTS], bool requirements) {
    const char *lead = requirements ? " " : "";
    const std::string *f = parts;
    std::vector<std::string> o;
    auto cmp = [&](const std::string &v, const char *name) {
        return v.empty() ? std::string() : std::string(lead) + "(" + name + " >= " + v + ")";
    };
    o.push_back(set_list(f[RQ_ARCH], "Arch"));
    o.push_back(set_list(f[RQ_OPSYS], "OpSys"));
    o.push_back(cmp(f[RQ_DISK], "Disk"));
    o.push_back(cmp(f[RQ_MEMORY], "Memory"));
    o.push_back(cmp(f[RQ_LARGE_MEMORY], "LargePageMemory"));
    o.push_back(cmp(f[RQ_TOTAL_MEMORY], "TotalMemory"));
    o.push_back(set_list(f[RQ_MACHINE], "Machine"));
    o.push_back(quoted_list(f[RQ_FEATURE], "Feature"));
    o.push_back(bare_list(f[RQ_POOL], "Pool"));
    if (!f[RQ_VERSION].empty())
        o.push_back(std::string(" (ZV_Version ") + (requirements ? ">=" : "==") + " \"" + f[RQ_VERSION] +
                    "\")");
    if (!f[RQ_CONNECTIVITY].empty()) o.push_back(" (Connectivity >= " + f[RQ_CONNECTIVITY] + ")");
    // The parentheses keep free text with an || in it together as one term of the conjunction.
    if (!f[RQ_OTHER].empty()) o.push_back(std::string(lead) + "(" + f[RQ_OTHER] + ")");
    return join(o);
}

std::vector<std::string> req_words(const std::string &t) {
    std::vector<std::string> w;
    size_t i = 0;
    while (i < t.size()) {
        while (i < t.size() && isspace(static_cast<unsigned char>(t[i]))) ++i;
        size_t b = i;
        while (i < t.size() && !isspace(static_cast<unsigned char>(t[i]))) ++i;
        // Blanks at the end leave an empty range, which must not count as a word.
        if (i > b) w.push_back(t.substr(b, i - b));
    }
    return w;
}
