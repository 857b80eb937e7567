/*
 * Turns expression text into a tree of Expr nodes, evaluates the tree against up to three
 * contexts, and writes it back as text. scan and scan_named go through do_scan to an ExprParser,
 * whose tokenizer feeds one current token to a chain of rules, loosest operator first. evaluate
 * walks the tree and yields an ExprValue, in which undefined and error are ordinary results that
 * travel upward. The evaluate_int, evaluate_float and evaluate_bool family then maps that value to
 * a return code and a number, writing the number only when the code is EXPR_OK.
 */
#include "config/Expr.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "log/dprintf.h"

// Plain text, the form list_holds compares. Strings have no quotes, list items are joined by
// spaces, and floats keep six significant digits, so 0.1234567 gives 0.123457. Expr::toText is the
// one that quotes strings and keeps full precision.
string ExprValue::toText() const {
    switch (kind_) {
        case INT:
            return string(i_);
        case FLOAT:
            return string::format("%g", f_);
        case BOOL:
            return string(i_ ? "T" : "F");
        case STRING:
            return s_;
        case LIST: {
            string out;
            for (int k = 0; k < l_.size(); k++) {
                if (k) out += " ";
                out += l_[k];
            }
            return out;
        }
        case ERROR:
            return string("ERROR");
        case UNDEFINED:
            break;
    }
    return string("UNDEFINED");
}

namespace {

enum Tok { T_END, T_INT, T_FLOAT, T_STRING, T_NAME, T_OP, T_LPAREN, T_RPAREN, T_LBRACE, T_RBRACE, T_BAD };

// text is what messages print: the characters of the token, the unescaped content of a string, or
// a short description at the end of the text and for an unclosed string. pos is the zero-based
// offset where the token starts.
struct Token {
    Tok kind = T_END;
    string text;
    long long ival = 0;
    double fval = 0;
    int pos = 0;
};

bool name_start(char c) { return isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool name_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

}  // namespace

// Recursive descent over the grammar in Expr.h; depth counts every nested rule so that neither
// parsing nor evaluating can run deep enough to exhaust the stack.
class ExprParser {
public:
    // The first token is read at once, since the rules expect tok_ to hold the next unconsumed
    // token on entry and leave it so on success. The text is not copied and has to outlive the
    // parser.
    explicit ExprParser(const char *text) : text_(text), pos_(0), depth_(0) { next(); }

    // Parses a whole expression, which the caller then owns. Anything left after parseOr is an
    // error, so "a b" fails at b instead of yielding a.
    Expr *parseTop(bool allow_name) {
        string assigned;
        if (allow_name && tok_.kind == T_NAME) {
            // Look ahead for a single "=": the "NAME = expr" form.
            int save = pos_;
            Token name = tok_;
            next();
            if (tok_.kind == T_OP && tok_.text == "=") {
                assigned = name.text;
                next();
            } else {
                // No "=" followed, so the name begins the expression itself. next() changes only
                // pos_ and tok_, so putting both back undoes the look-ahead.
                pos_ = save;
                tok_ = name;
            }
        }
        std::unique_ptr<Expr> e(parseOr());
        if (!e) return nullptr;
        if (tok_.kind != T_END) return fail("unexpected \"%s\"", tok_.text.c_str());
        e->setAssignedName(assigned.c_str());
        return e.release();
    }

    const string &error() const { return error_; }

private:
    // Returns null so that a rule can fail in one statement. Only the first error is kept, and its
    // position counts from one: a bad token at offset 0 is reported at position 1.
    Expr *fail(const char *fmt, const char *arg = "") {
        if (error_.empty()) {
            error_.sprintf(fmt, arg);
            error_ += string::format(" at position %d", tok_.pos + 1);
        }
        return nullptr;
    }

    // Reads the token that starts at pos_ into tok_ and moves pos_ past it. At the end of the text
    // pos_ stays on the terminator, so further calls keep giving T_END. A malformed token becomes
    // T_BAD without setting an error; that is left to the rule that meets it.
    void next() {
        const char *p = text_ + pos_;
        while (*p && isspace(static_cast<unsigned char>(*p))) p++;
        tok_ = Token();
        tok_.pos = static_cast<int>(p - text_);
        if (!*p) {
            tok_.kind = T_END;
            tok_.text = "end of text";
            pos_ = static_cast<int>(p - text_);
            return;
        }
        const char *start = p;
        if (isdigit(static_cast<unsigned char>(*p)) ||
            (*p == '.' && isdigit(static_cast<unsigned char>(p[1])))) {
            bool is_float = false;
            while (isdigit(static_cast<unsigned char>(*p))) p++;
            if (*p == '.') {
                is_float = true;
                p++;
                while (isdigit(static_cast<unsigned char>(*p))) p++;
            }
            if (*p == 'e' || *p == 'E') {
                // The exponent is taken only when a digit follows. In "2e+" the number stops after
                // the 2, and the letter left behind makes the token bad below.
                const char *q = p + 1;
                if (*q == '+' || *q == '-') q++;
                if (isdigit(static_cast<unsigned char>(*q))) {
                    is_float = true;
                    p = q;
                    while (isdigit(static_cast<unsigned char>(*p))) p++;
                }
            }
            tok_.text = string(start, static_cast<size_t>(p - start));
            if (is_float) {
                tok_.kind = T_FLOAT;
                tok_.fval = strtod(tok_.text.c_str(), nullptr);
                if (!std::isfinite(tok_.fval)) tok_.kind = T_BAD;
            } else {
                tok_.kind = T_INT;
                errno = 0;
                tok_.ival = strtoll(tok_.text.c_str(), nullptr, 10);
                // strtoll clamps on overflow and tells of it only through errno, hence the reset
                // before the call. 9223372036854775808 is refused even after a minus sign, because
                // the sign is a token of its own.
                if (errno == ERANGE) tok_.kind = T_BAD;
            }
            if (name_start(*p)) tok_.kind = T_BAD;  // "12abc"
        } else if (name_start(*p)) {
            while (name_char(*p)) p++;
            tok_.kind = T_NAME;
            tok_.text = string(start, static_cast<size_t>(p - start));
        } else if (*p == '"') {
            p++;
            string s;
            while (*p && *p != '"') {
                if (*p == '\\' && (p[1] == '"' || p[1] == '\\')) p++;
                s += *p++;
            }
            if (*p != '"') {
                tok_.kind = T_BAD;
                tok_.text = "unterminated text";
            } else {
                p++;
                tok_.kind = T_STRING;
                tok_.text = s;
            }
        } else if (*p == '{' || *p == '}') {
            tok_.kind = *p == '{' ? T_LBRACE : T_RBRACE;
            tok_.text = string(p, 1);
            p++;
        } else if (*p == '(') {
            p++;
            tok_.kind = T_LPAREN;
            tok_.text = "(";
        } else if (*p == ')') {
            p++;
            tok_.kind = T_RPAREN;
            tok_.text = ")";
        } else {
            // Tried before the single characters, or "<=" would come out as "<" and "=". A lone
            // "&" or "|" is in neither list and becomes T_BAD.
            static const char *const two[] = {"&&", "||", "==", "!=", "<=", ">="};
            tok_.kind = T_OP;
            for (const char *t : two) {
                if (p[0] == t[0] && p[1] == t[1]) {
                    tok_.text = string(p, 2);
                    p += 2;
                    pos_ = static_cast<int>(p - text_);
                    return;
                }
            }
            if (strchr("<>+-*/%!=,", *p)) {
                tok_.text = string(p, 1);
                p++;
            } else {
                tok_.kind = T_BAD;
                tok_.text = string(p, 1);
                p++;
            }
        }
        pos_ = static_cast<int>(p - text_);
    }

    bool isOp(const char *s) const { return tok_.kind == T_OP && tok_.text == s; }

    // Guards one level of nesting; false (with the error set) past the limit.
    bool enter() {
        // A pair of parentheses costs at least six levels, one for each rule from parseOr to
        // parseUnary. Rules lower depth_ again only on success; a failure leaves it raised, which
        // has no effect because the null is passed up to parseTop and ends the parse.
        if (++depth_ > Expr::MAX_DEPTH) {
            fail("the expression is nested more than %s levels deep", "128");
            return false;
        }
        return true;
    }

    Expr *binary(Expr::Op op, Expr *l, Expr *r) {
        Expr *e = new Expr(op);
        e->operands_.emplace_back(l);
        e->operands_.emplace_back(r);
        return e;
    }

    // "&&" and "||" chains are kept flat so that long chains do not nest.
    Expr *parseOr() {
        if (!enter()) return nullptr;
        std::unique_ptr<Expr> first(parseAnd());
        if (!first) return nullptr;
        if (!isOp("||")) {
            depth_--;
            return first.release();
        }
        // a || b || c becomes one OR node with three operands, and each operand is parsed at the
        // same depth. The unique_ptr frees what was built so far when a later operand fails.
        std::unique_ptr<Expr> e(new Expr(Expr::OR));
        e->operands_.push_back(std::move(first));
        while (isOp("||")) {
            next();
            Expr *r = parseAnd();
            if (!r) return nullptr;
            e->operands_.emplace_back(r);
        }
        depth_--;
        return e.release();
    }

    Expr *parseAnd() {
        if (!enter()) return nullptr;
        std::unique_ptr<Expr> first(parseCompare());
        if (!first) return nullptr;
        if (!isOp("&&")) {
            depth_--;
            return first.release();
        }
        std::unique_ptr<Expr> e(new Expr(Expr::AND));
        e->operands_.push_back(std::move(first));
        while (isOp("&&")) {
            next();
            Expr *r = parseCompare();
            if (!r) return nullptr;
            e->operands_.emplace_back(r);
        }
        depth_--;
        return e.release();
    }

    Expr *parseCompare() {
        if (!enter()) return nullptr;
        std::unique_ptr<Expr> l(parseSum());
        if (!l) return nullptr;
        static const struct {
            const char *text;
            Expr::Op op;
        } ops[] = {{"<", Expr::LT},  {"<=", Expr::LE}, {">", Expr::GT},
                   {">=", Expr::GE}, {"==", Expr::EQ}, {"!=", Expr::NE}};
        for (const auto &o : ops) {
            if (isOp(o.text)) {
                next();
                Expr *r = parseSum();
                if (!r) return nullptr;
                depth_--;
                if (tok_.kind == T_OP &&
                    (isOp("<") || isOp("<=") || isOp(">") || isOp(">=") || isOp("==") || isOp("!="))) {
                    // Reached for text such as 1 < x < 5. Both operands are raw pointers by now,
                    // so a temporary node takes them over and frees them when the error is
                    // returned.
                    std::unique_ptr<Expr> guard(binary(o.op, l.release(), r));
                    return fail("comparisons cannot be chained; use parentheses before \"%s\"",
                                tok_.text.c_str());
                }
                return binary(o.op, l.release(), r);
            }
        }
        if (isOp("=")) return fail("\"=\" is not a comparison; write \"==\"");
        depth_--;
        return l.release();
    }

    // Left-associative chains nest one level per operator; the depth guard bounds them too.
    Expr *parseSum() {
        if (!enter()) return nullptr;
        // Counts the levels taken, one for the call and one per operator, so that all are given
        // back at the end. 9 - 3 - 2 enters three times and builds (9 - 3) - 2, which is 4.
        int entered = 1;
        std::unique_ptr<Expr> l(parseProduct());
        if (!l) return nullptr;
        while (isOp("+") || isOp("-")) {
            Expr::Op op = isOp("+") ? Expr::ADD : Expr::SUB;
            next();
            if (!enter()) return nullptr;
            entered++;
            Expr *r = parseProduct();
            if (!r) return nullptr;
            // release() runs before reset(), so the old left side moves into the new node instead
            // of being deleted.
            l.reset(binary(op, l.release(), r));
        }
        depth_ -= entered;
        return l.release();
    }

    Expr *parseProduct() {
        if (!enter()) return nullptr;
        int entered = 1;
        std::unique_ptr<Expr> l(parseUnary());
        if (!l) return nullptr;
        while (isOp("*") || isOp("/") || isOp("%")) {
            Expr::Op op = isOp("*") ? Expr::MUL : isOp("/") ? Expr::DIV : Expr::MOD;
            next();
            if (!enter()) return nullptr;
            entered++;
            Expr *r = parseUnary();
            if (!r) return nullptr;
            l.reset(binary(op, l.release(), r));
        }
        depth_ -= entered;
        return l.release();
    }

    // Prefix operators bind tighter than binary ones: -a * b is (-a) * b, and !a == b is (!a) ==
    // b. Each one recurses and costs a level, so !!a takes three.
    Expr *parseUnary() {
        if (!enter()) return nullptr;
        if (isOp("!") || isOp("-") || isOp("+")) {
            Expr::Op op = isOp("!") ? Expr::NOT : isOp("-") ? Expr::NEG : Expr::PLUS;
            next();
            Expr *inner = parseUnary();
            if (!inner) return nullptr;
            Expr *e = new Expr(op);
            e->operands_.emplace_back(inner);
            depth_--;
            return e;
        }
        Expr *p = parsePrimary();
        if (p) depth_--;
        return p;
    }

    Expr *parsePrimary() {
        switch (tok_.kind) {
            case T_INT: {
                Expr *e = new Expr(Expr::LITERAL);
                e->literal_ = ExprValue::integer(tok_.ival);
                next();
                return e;
            }
            case T_FLOAT: {
                Expr *e = new Expr(Expr::LITERAL);
                e->literal_ = ExprValue::number(tok_.fval);
                next();
                return e;
            }
            case T_STRING: {
                Expr *e = new Expr(Expr::LITERAL);
                e->literal_ = ExprValue::text(tok_.text);
                next();
                return e;
            }
            case T_NAME: {
                Expr *e = new Expr(Expr::LITERAL);
                // n points into tok_.text, so next() has to wait until the name has been compared
                // and copied. The words for true, false and undefined are taken in any letter
                // case, so they cannot serve as names of variables.
                const char *n = tok_.text.c_str();
                if (strcasecmp(n, "T") == 0 || strcasecmp(n, "TRUE") == 0) {
                    e->literal_ = ExprValue::boolean(true);
                } else if (strcasecmp(n, "F") == 0 || strcasecmp(n, "FALSE") == 0) {
                    e->literal_ = ExprValue::boolean(false);
                } else if (strcasecmp(n, "UNDEFINED") == 0) {
                    e->literal_ = ExprValue::undefined();
                } else {
                    e->op_ = Expr::NAME;
                    e->name_ = tok_.text;
                }
                next();
                return e;
            }
            case T_LBRACE: {
                // A set of literal values, as the job builder writes a machine list: {"a" "b"}.
                SimpleVector<string> items;
                next();
                // Commas are skipped wherever they stand, so {"a", "b"} equals {"a" "b"}, and {}
                // gives an empty list. Numbers are stored as text. A minus sign is an operator and
                // ends the loop, so {-1} is an error.
                while (tok_.kind == T_STRING || tok_.kind == T_INT || tok_.kind == T_FLOAT ||
                       (tok_.kind == T_OP && tok_.text == ",")) {
                    if (tok_.kind == T_STRING)
                        items.insert(tok_.text);
                    else if (tok_.kind != T_OP)
                        items.insert(tok_.kind == T_INT ? string(tok_.ival) : string(tok_.fval));
                    next();
                }
                if (tok_.kind != T_RBRACE) return fail("\"}\" expected instead of \"%s\"", tok_.text.c_str());
                next();
                Expr *e = new Expr(Expr::LITERAL);
                e->literal_ = ExprValue::list(items);
                return e;
            }
            case T_LPAREN: {
                next();
                std::unique_ptr<Expr> e(parseOr());
                if (!e) return nullptr;
                if (tok_.kind != T_RPAREN) return fail("\")\" expected instead of \"%s\"", tok_.text.c_str());
                next();
                return e.release();
            }
            case T_END:
                return fail("the expression ends too early");
            case T_BAD:
                if (tok_.text == "unterminated text") return fail("a text in double quotes is not closed");
                return fail("\"%s\" is not allowed here", tok_.text.c_str());
            default:
                break;
        }
        return fail("\"%s\" is not allowed here", tok_.text.c_str());
    }

    const char *text_;
    int pos_;
    int depth_;
    Token tok_;
    string error_;
};

namespace {

// The common path of scan and scan_named. The caller owns the result; on failure it is null and
// only then is *error written. The length check comes before parsing and bounds the flat && and ||
// chains, whose operands the depth limit does not add up.
Expr *do_scan(const char *text, bool allow_name, const char *name, string *error) {
    string why;
    Expr *e = nullptr;
    if (!text) {
        why = "no expression text";
    } else if (strlen(text) > Expr::MAX_LENGTH) {
        why =
            string::format("the expression is longer than %d characters", static_cast<int>(Expr::MAX_LENGTH));
    } else {
        ExprParser p(text);
        e = p.parseTop(allow_name);
        if (!e) why = p.error();
        if (e && name) e->setAssignedName(name);
    }
    if (!e) {
        dprintfx(D_EXPR, 0, "Cannot parse the expression \"%.200s\": %s\n", text ? text : "", why.c_str());
        if (error) *error = why;
    }
    return e;
}

// Integer arithmetic saturates instead of overflowing.
long long sat_add(long long a, long long b) {
    long long r;
    // A sum overflows only when both operands have the same sign, so the sign of b tells which
    // limit was passed. In sat_sub the signs differ, which turns the test round.
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? LLONG_MAX : LLONG_MIN;
    return r;
}
long long sat_sub(long long a, long long b) {
    long long r;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? LLONG_MAX : LLONG_MIN;
    return r;
}
long long sat_mul(long long a, long long b) {
    long long r;
    if (__builtin_mul_overflow(a, b, &r)) return ((a < 0) != (b < 0)) ? LLONG_MIN : LLONG_MAX;
    return r;
}

// Reduces a value to a boolean for !, && and ||. Undefined and error pass through unchanged. A
// string or a list is an error, so "T" in quotes does not count as true.
ExprValue truth(const ExprValue &v) {
    if (!v.isDefined()) return v;
    if (v.isNumeric())
        return ExprValue::boolean(v.kind() == ExprValue::FLOAT ? v.asFloat() != 0 : v.asInt() != 0);
    return ExprValue::error();
}

// Whether a list holds the text form of a value.
bool list_holds(const SimpleVector<string> &l, const ExprValue &v) {
    // The match is on text, so the integer 5 is found in {"5"}, while a float is first rounded to
    // six digits by toText.
    string t = v.toText();
    for (int k = 0; k < l.size(); k++)
        if (l[k] == t) return true;
    return false;
}

ExprValue compare(Expr::Op op, const ExprValue &a, const ExprValue &b) {
    if (a.kind() == ExprValue::ERROR || b.kind() == ExprValue::ERROR) return ExprValue::error();
    if (!a.isDefined() || !b.isDefined()) return ExprValue::undefined();
    if (a.kind() == ExprValue::LIST || b.kind() == ExprValue::LIST) {
        if (op != Expr::EQ && op != Expr::NE) return ExprValue::error();
        if (a.kind() == ExprValue::LIST && b.kind() == ExprValue::LIST) return ExprValue::error();
        // With a list on one side, == means membership: {"a" "b"} == "a" is true, and != is the
        // opposite. Ordering a list or comparing two lists has already been refused as an error.
        bool in = a.kind() == ExprValue::LIST ? list_holds(a.asList(), b) : list_holds(b.asList(), a);
        return ExprValue::boolean(op == Expr::EQ ? in : !in);
    }
    int c;
    if (a.kind() == ExprValue::STRING && b.kind() == ExprValue::STRING) {
        c = strcmp(a.asString().c_str(), b.asString().c_str());
    } else if (a.isNumeric() && b.isNumeric()) {
        if (a.kind() == ExprValue::FLOAT || b.kind() == ExprValue::FLOAT) {
            double x = a.asFloat(), y = b.asFloat();
            c = x < y ? -1 : x > y ? 1 : 0;
        } else {
            long long x = a.asInt(), y = b.asInt();
            c = x < y ? -1 : x > y ? 1 : 0;
        }
    } else {
        return ExprValue::error();
    }
    switch (op) {
        case Expr::LT:
            return ExprValue::boolean(c < 0);
        case Expr::LE:
            return ExprValue::boolean(c <= 0);
        case Expr::GT:
            return ExprValue::boolean(c > 0);
        case Expr::GE:
            return ExprValue::boolean(c >= 0);
        case Expr::EQ:
            return ExprValue::boolean(c == 0);
        case Expr::NE:
            return ExprValue::boolean(c != 0);
        default:
            break;
    }
    return ExprValue::error();
}

// Operands are tested in the same order as in compare, so an error outweighs undefined. One float
// operand makes the operation a float one: 7 / 2 is 3, but 7 / 2.0 is 3.5.
ExprValue arithmetic(Expr::Op op, const ExprValue &a, const ExprValue &b) {
    if (a.kind() == ExprValue::ERROR || b.kind() == ExprValue::ERROR) return ExprValue::error();
    if (!a.isDefined() || !b.isDefined()) return ExprValue::undefined();
    if (!a.isNumeric() || !b.isNumeric()) return ExprValue::error();
    if (a.kind() == ExprValue::FLOAT || b.kind() == ExprValue::FLOAT) {
        double x = a.asFloat(), y = b.asFloat(), r = 0;
        switch (op) {
            case Expr::ADD:
                r = x + y;
                break;
            case Expr::SUB:
                r = x - y;
                break;
            case Expr::MUL:
                r = x * y;
                break;
            case Expr::DIV:
                if (y == 0) return ExprValue::error();
                r = x / y;
                break;
            case Expr::MOD:
                if (y == 0) return ExprValue::error();
                r = std::fmod(x, y);
                break;
            default:
                return ExprValue::error();
        }
        // Floats do not saturate: 1e300 * 1e300 is an error, where an integer product would stop
        // at LLONG_MAX.
        if (!std::isfinite(r)) return ExprValue::error();
        return ExprValue::number(r);
    }
    long long x = a.asInt(), y = b.asInt();
    switch (op) {
        case Expr::ADD:
            return ExprValue::integer(sat_add(x, y));
        case Expr::SUB:
            return ExprValue::integer(sat_sub(x, y));
        case Expr::MUL:
            return ExprValue::integer(sat_mul(x, y));
        case Expr::DIV:
            if (y == 0) return ExprValue::error();
            // This quotient does not fit in 64 bits and is undefined behaviour in C++, so it
            // saturates like the other operators. The remainder below avoids the same case by
            // returning 0 for a divisor of -1.
            if (x == LLONG_MIN && y == -1) return ExprValue::integer(LLONG_MAX);
            return ExprValue::integer(x / y);
        case Expr::MOD:
            if (y == 0) return ExprValue::error();
            if (y == -1) return ExprValue::integer(0);
            return ExprValue::integer(x % y);
        default:
            break;
    }
    return ExprValue::error();
}

const char *op_text(Expr::Op op) {
    switch (op) {
        case Expr::ADD:
            return "+";
        case Expr::SUB:
            return "-";
        case Expr::MUL:
            return "*";
        case Expr::DIV:
            return "/";
        case Expr::MOD:
            return "%";
        case Expr::LT:
            return "<";
        case Expr::LE:
            return "<=";
        case Expr::GT:
            return ">";
        case Expr::GE:
            return ">=";
        case Expr::EQ:
            return "==";
        case Expr::NE:
            return "!=";
        case Expr::AND:
            return "&&";
        case Expr::OR:
            return "||";
        case Expr::NEG:
            return "-";
        case Expr::PLUS:
            return "+";
        case Expr::NOT:
            return "!";
        default:
            break;
    }
    return "?";
}

}  // namespace

ExprValue Expr::evaluate(const ExprContext *const *contexts, int count) const {
    switch (op_) {
        case LITERAL:
            return literal_;
        case NAME:
            for (int k = 0; k < count; k++) {
                ExprValue v;
                // Contexts are asked in order, and the first that knows the name wins. One that
                // answers true with an undefined value also ends the search.
                if (contexts[k] && contexts[k]->exprValue(name_.c_str(), v)) return v;
            }
            return ExprValue::undefined();
        case NEG:
        case PLUS: {
            ExprValue v = operands_[0]->evaluate(contexts, count);
            if (!v.isDefined()) return v;
            if (!v.isNumeric()) return ExprValue::error();
            if (op_ == PLUS) return v.kind() == ExprValue::BOOL ? ExprValue::integer(v.asInt()) : v;
            if (v.kind() == ExprValue::FLOAT) return ExprValue::number(-v.asFloat());
            return ExprValue::integer(sat_sub(0, v.asInt()));
        }
        case NOT: {
            ExprValue v = truth(operands_[0]->evaluate(contexts, count));
            if (!v.isDefined()) return v;
            return ExprValue::boolean(v.asInt() == 0);
        }
        case AND:
        case OR: {
            // A deciding operand (false for AND, true for OR) wins over undefined ones.
            bool decider = op_ == OR;
            // The result when no operand decides: an AND of true operands stays true, an OR of
            // false ones stays false.
            ExprValue pending = ExprValue::boolean(!decider);
            for (const auto &o : operands_) {
                ExprValue v = truth(o->evaluate(contexts, count));
                if (v.isDefined()) {
                    if ((v.asInt() != 0) == decider) return ExprValue::boolean(decider);
                } else if (pending.isDefined() || v.kind() == ExprValue::ERROR) {
                    // Undefined replaces only a defined pending value, while an error replaces
                    // either, so an error outranks undefined in whatever order they come. The loop
                    // goes on because a later decider still wins: for AND, an error followed by
                    // false gives false.
                    pending = v;
                }
            }
            return pending;
        }
        case LT:
        case LE:
        case GT:
        case GE:
        case EQ:
        case NE:
            return compare(op_, operands_[0]->evaluate(contexts, count),
                           operands_[1]->evaluate(contexts, count));
        default:
            break;
    }
    // The binary arithmetic operators are left. Both operands are evaluated even when the first
    // one is already an error.
    return arithmetic(op_, operands_[0]->evaluate(contexts, count), operands_[1]->evaluate(contexts, count));
}

namespace {

// The inverse of the tokenizer's escape rule: a\b is written as "a\\b" and reads back as a\b.
void quoted_text(const string &s, string &out) {
    out += "\"";
    for (int k = 0; k < s.length(); k++) {
        char c = s[k];
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += "\"";
}

string number_text(double d) {
    // The shortest form that reads back as the same number, kept a number (never an integer).
    string t;
    // Seventeen significant digits identify a double exactly, so the last round succeeds for
    // finite numbers. 0.1 is done at 15 digits; the sum of 0.1 and 0.2 needs 17, as
    // 0.30000000000000004.
    for (int digits = 15; digits <= 17; digits++) {
        t = string::format("%.*g", digits, d);
        if (strtod(t.c_str(), nullptr) == d) break;
    }
    // 3.0 prints as "3", which would be read back as an integer and change how a division works,
    // so ".0" is added. 1e+20 already reads as a float.
    if (t.find('.') < 0 && t.find('e') < 0) t += ".0";
    return t;
}

}  // namespace

// Writes the tree in the syntax scan reads. Compound operands get parentheses, so precedence need
// not be considered: a + b * c gives a + (b * c). List items are quoted even when they were
// numbers, so {1 2} comes out as {"1" "2"}, which holds the same texts.
string Expr::toText() const {
    string out;
    if (!assigned_.empty()) out = assigned_ + " = ";
    switch (op_) {
        case LITERAL:
            switch (literal_.kind()) {
                case ExprValue::STRING:
                    quoted_text(literal_.asString(), out);
                    break;
                case ExprValue::FLOAT:
                    out += number_text(literal_.asFloat());
                    break;
                case ExprValue::LIST:
                    out += "{";
                    for (int k = 0; k < literal_.asList().size(); k++) {
                        if (k) out += " ";
                        quoted_text(literal_.asList()[k], out);
                    }
                    out += "}";
                    break;
                default:
                    out += literal_.toText();
                    break;
            }
            return out;
        case NAME:
            out += name_;
            return out;
        case NEG:
        case PLUS:
        case NOT: {
            string inner = operands_[0]->toText();
            out += op_text(op_);
            out += "(" + inner + ")";
            return out;
        }
        default:
            break;
    }
    for (size_t k = 0; k < operands_.size(); k++) {
        if (k) out += string(" ") + op_text(op_) + " ";
        const Expr *o = operands_[k].get();
        bool simple = o->op_ == LITERAL || o->op_ == NAME;
        out += simple ? o->toText() : "(" + o->toText() + ")";
    }
    return out;
}

Expr *scan(const char *text, string *error) { return do_scan(text, true, nullptr, error); }

// The name comes from the caller and the text is a bare expression, so "a = 1" is not taken as an
// assignment here and fails in parseCompare.
Expr *scan_named(const char *name, const char *text, string *error) {
    return do_scan(text, false, name, error);
}

void free_expr(Expr *e) { delete e; }

ExprValue evaluate_expr(const Expr *e, const ExprContext *c1, const ExprContext *c2, const ExprContext *c3) {
    if (!e) return ExprValue::error();
    const ExprContext *ctx[3] = {c1, c2, c3};
    return e->evaluate(ctx, 3);
}

namespace {

// Sorts the outcome into return codes. Strings and lists count as EXPR_ERROR just like an error
// value, since the callers need a number. They pass a code other than EXPR_OK on and leave *result
// as it was.
int evaluate_numeric(const Expr *e, ExprValue &v, const ExprContext *c1, const ExprContext *c2,
                     const ExprContext *c3) {
    if (!e) return EXPR_NONE;
    v = evaluate_expr(e, c1, c2, c3);
    if (v.kind() == ExprValue::UNDEFINED) return EXPR_UNDEFINED;
    if (!v.isNumeric()) return EXPR_ERROR;
    return EXPR_OK;
}

}  // namespace

int evaluate_int64(const Expr *e, long long *result, const ExprContext *c1, const ExprContext *c2,
                   const ExprContext *c3) {
    ExprValue v;
    int rc = evaluate_numeric(e, v, c1, c2, c3);
    if (rc != EXPR_OK) return rc;
    if (v.kind() == ExprValue::FLOAT) {
        // Converting a double that is out of range is undefined in C++, so values from 9.2e18 up,
        // just inside the real limit of about 9.223e18, already give the limit. The rest are cut
        // toward zero: -2.9 gives -2.
        double f = v.asFloat();
        *result = f >= 9.2e18 ? LLONG_MAX : f <= -9.2e18 ? LLONG_MIN : static_cast<long long>(f);
    } else {
        *result = v.asInt();
    }
    return EXPR_OK;
}

int evaluate_int(const Expr *e, int *result, const ExprContext *c1, const ExprContext *c2,
                 const ExprContext *c3) {
    // Evaluated in 64 bits and then clamped, so 3000000000 gives 2147483647 instead of wrapping to
    // a negative number.
    long long v;
    int rc = evaluate_int64(e, &v, c1, c2, c3);
    if (rc != EXPR_OK) return rc;
    *result = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    return EXPR_OK;
}

int evaluate_float(const Expr *e, double *result, const ExprContext *c1, const ExprContext *c2,
                   const ExprContext *c3) {
    ExprValue v;
    int rc = evaluate_numeric(e, v, c1, c2, c3);
    if (rc != EXPR_OK) return rc;
    *result = v.asFloat();
    return EXPR_OK;
}

int evaluate_bool(const Expr *e, int *result, const ExprContext *c1, const ExprContext *c2,
                  const ExprContext *c3) {
    // The value is tested before any conversion to an integer, so 0.5 is true. Going through
    // evaluate_int64 would cut it to 0 and give false.
    ExprValue v;
    int rc = evaluate_numeric(e, v, c1, c2, c3);
    if (rc != EXPR_OK) return rc;
    *result = v.kind() == ExprValue::FLOAT ? v.asFloat() != 0 : v.asInt() != 0;
    return EXPR_OK;
}
