/*
 * Lets expressions take their names from data-model objects. The Context overloads wrap each
 * object in a ContextVariables and call the ExprContext overloads, which ask exprValue for each
 * name; it fetches the element and toValue converts it.
 */
#include "config/ContextVariables.h"

#include "model/core/Context.h"
#include "model/core/Element.h"

bool ContextVariables::toValue(Element *e, ExprValue &out) {
    if (!e) return false;
    switch (e->type()) {
        case ZV_INT_TYPE:
        case ZV_INT64_TYPE: {
            long long v;
            if (!e->to_int64(v)) return false;
            out = ExprValue::integer(v);
            return true;
        }
        case ZV_FLOAT_TYPE: {
            double v;
            if (!e->to_float(v)) return false;
            out = ExprValue::number(v);
            return true;
        }
        case ZV_STRING_TYPE: {
            string s;
            out = ExprValue::text(e->to_string(s));
            return true;
        }
        case ZV_ARRAY_TYPE: {
            ArrayElement *a = static_cast<ArrayElement *>(e);
            // Items are kept as text whatever their type, because list membership in expressions
            // is tested on the text form.
            SimpleVector<string> l;
            if (a->element_type() == ZV_STRING_TYPE) {
                for (int k = 0; k < a->strings().size(); k++) l.insert(a->strings()[k]);
            } else if (a->element_type() == ZV_INT_TYPE) {
                for (int k = 0; k < a->ints().size(); k++) l.insert(string(a->ints()[k]));
            } else {
                for (int k = 0; k < a->int64s().size(); k++) l.insert(string(a->int64s()[k]));
            }
            out = ExprValue::list(l);
            return true;
        }
        default:
            break;
    }
    return false;
}

bool ContextVariables::exprValue(const char *name, ExprValue &out) const {
    if (!context_) return false;
    Element *e = context_->fetch(name);
    if (!e) return false;
    bool ok = toValue(e, out);
    // The element is given back only after toValue has read it, and also when it was not a value.
    // In that case false sends the search on to the next context.
    e->deallocate();
    return ok;
}

int evaluate_int(const Expr *e, int *result, Context *c1, Context *c2, Context *c3) {
    // The wrappers live on the stack for this one call. A null Context still gets a wrapper, whose
    // exprValue answers false.
    ContextVariables a(c1), b(c2), c(c3);
    return evaluate_int(e, result, &a, &b, &c);
}

int evaluate_float(const Expr *e, double *result, Context *c1, Context *c2, Context *c3) {
    ContextVariables a(c1), b(c2), c(c3);
    return evaluate_float(e, result, &a, &b, &c);
}

int evaluate_bool(const Expr *e, int *result, Context *c1, Context *c2, Context *c3) {
    ContextVariables a(c1), b(c2), c(c3);
    return evaluate_bool(e, result, &a, &b, &c);
}
