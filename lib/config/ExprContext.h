// Where the expression language finds the values of names: a step, a job, a machine or any
// record that can answer a variable by its name. The data model plugs its objects in here.
#ifndef ZV_CONFIG_EXPRCONTEXT_H
#define ZV_CONFIG_EXPRCONTEXT_H

#include "config/ExprValue.h"

class ExprContext {
public:
    virtual ~ExprContext() {}
    // Sets out and answers true when this context knows the name; false lets the next context
    // answer, and a name no context knows is undefined.
    virtual bool exprValue(const char *name, ExprValue &out) const = 0;
};

#endif
