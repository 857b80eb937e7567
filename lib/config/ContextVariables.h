// The data model's objects as places where expressions find names: a name is looked up with the
// context's fetch(const char*), and the element it gives becomes the value.
#ifndef ZV_CONFIG_CONTEXTVARIABLES_H
#define ZV_CONFIG_CONTEXTVARIABLES_H

#include "config/Expr.h"
#include "config/ExprContext.h"

class Context;
class Element;

class ContextVariables : public ExprContext {
public:
    explicit ContextVariables(Context *c) : context_(c) {}
    bool exprValue(const char *name, ExprValue &out) const override;
    // An element as an expression value; false for elements that are not values (contexts).
    static bool toValue(Element *e, ExprValue &out);

private:
    Context *context_;
};

// The evaluations with data-model objects as the contexts (any may be null).
int evaluate_int(const Expr *e, int *result, Context *c1, Context *c2 = nullptr, Context *c3 = nullptr);
int evaluate_float(const Expr *e, double *result, Context *c1, Context *c2 = nullptr, Context *c3 = nullptr);
int evaluate_bool(const Expr *e, int *result, Context *c1, Context *c2 = nullptr, Context *c3 = nullptr);

#endif
