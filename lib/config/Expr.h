// The expression language of the configuration (START, SYSPRIO, MACHPRIO, ...) and of job
// requirements, preferences and dependencies.
//
//   expression  := [NAME "="] or                  the "NAME = expr" form names the expression
//   or          := and { "||" and }
//   and         := compare { "&&" compare }
//   compare     := sum [ ("<" | "<=" | ">" | ">=" | "==" | "!=") sum ]
//   sum         := product { ("+" | "-") product }
//   product     := unary { ("*" | "/" | "%") unary }
//   unary       := ("!" | "-" | "+") unary | primary
//   primary     := integer | number | "text" | T | F | TRUE | FALSE | UNDEFINED | name | "(" or ")"
//
// Names are resolved through the contexts given to an evaluation, first to last; a name no
// context knows is undefined. Undefined is neither true nor false: "F && x" is false and "T || x"
// is true whatever x is; otherwise undefined spreads. Comparing a list with a value asks whether
// the list holds it ("Feature == \"gpu\""). Integers are 64 bits; overflow saturates.
//
// Text from users is parsed on its own as one bounded expression (scan_named): it is never
// pasted into another expression text.
#ifndef ZV_CONFIG_EXPR_H
#define ZV_CONFIG_EXPR_H

#include <memory>
#include <vector>

#include "config/ExprContext.h"
#include "config/ExprValue.h"
#include "text/zvstring.h"

class Expr {
public:
    enum Op { LITERAL, NAME, NEG, PLUS, NOT, ADD, SUB, MUL, DIV, MOD, LT, LE, GT, GE, EQ, NE, AND, OR };

    explicit Expr(Op op) : op_(op) {}

    Op op() const { return op_; }
    const ExprValue &literal() const { return literal_; }
    const string &name() const { return name_; }  // the variable of a NAME node
    const std::vector<std::unique_ptr<Expr>> &operands() const { return operands_; }
    // The name of a "NAME = expr" expression (empty when it had none).
    const string &assignedName() const { return assigned_; }
    void setAssignedName(const char *n) { assigned_ = n ? n : ""; }

    ExprValue evaluate(const ExprContext *const *contexts, int count) const;
    // The expression written back as text, fully parenthesised below the top.
    string toText() const;

    // Limits on what one parse accepts.
    enum { MAX_LENGTH = 24832, MAX_DEPTH = 128 };

private:
    friend class ExprParser;
    Op op_;
    ExprValue literal_;
    string name_;
    string assigned_;
    std::vector<std::unique_ptr<Expr>> operands_;
};

// Parses text ("NAME = expr" or a bare expression). Null on a syntax error, an overlong text or one
// nested too deeply; the reason goes to *error when given and to the log (D_EXPR).
Expr *scan(const char *text, string *error = nullptr);
// Parses text as one bare expression (no "NAME =" allowed) and names it: the safe form of
// building "NAME = (text)" from a user's text.
Expr *scan_named(const char *name, const char *text, string *error = nullptr);
void free_expr(Expr *e);

// Evaluation results: 0 with the result stored, or a negative code with the result untouched.
enum {
    EXPR_OK = 0,
    EXPR_UNDEFINED = -1,  // a name no context knows decided the answer
    EXPR_ERROR = -2,      // wrong types, division by zero, a text where a number was needed
    EXPR_NONE = -3        // no expression
};
int evaluate_int(const Expr *e, int *result, const ExprContext *c1 = nullptr, const ExprContext *c2 = nullptr,
                 const ExprContext *c3 = nullptr);
int evaluate_int64(const Expr *e, long long *result, const ExprContext *c1 = nullptr,
                   const ExprContext *c2 = nullptr, const ExprContext *c3 = nullptr);
int evaluate_float(const Expr *e, double *result, const ExprContext *c1 = nullptr,
                   const ExprContext *c2 = nullptr, const ExprContext *c3 = nullptr);
int evaluate_bool(const Expr *e, int *result, const ExprContext *c1 = nullptr,
                  const ExprContext *c2 = nullptr, const ExprContext *c3 = nullptr);
ExprValue evaluate_expr(const Expr *e, const ExprContext *c1 = nullptr, const ExprContext *c2 = nullptr,
                        const ExprContext *c3 = nullptr);

#endif
