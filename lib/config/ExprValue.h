// A value of the expression language: an integer, a number, a truth value, a text, a list of texts,
// or "undefined" (a name no context knows) and "error" (a type mismatch, a division by zero).
// Undefined is an answer of its own: it is neither true nor false.
#ifndef ZV_CONFIG_EXPRVALUE_H
#define ZV_CONFIG_EXPRVALUE_H

#include <climits>

#include "text/zvstring.h"
#include "util/SimpleVector.h"

class ExprValue {
public:
    enum Kind { UNDEFINED, ERROR, INT, FLOAT, BOOL, STRING, LIST };

    ExprValue() : kind_(UNDEFINED), i_(0), f_(0) {}
    static ExprValue undefined() { return ExprValue(); }
    static ExprValue error() {
        ExprValue v;
        v.kind_ = ERROR;
        return v;
    }
    static ExprValue integer(long long i) {
        ExprValue v;
        v.kind_ = INT;
        v.i_ = i;
        return v;
    }
    static ExprValue number(double f) {
        ExprValue v;
        if (f != f) return v;  // a NaN has no value: it stays undefined
        v.kind_ = FLOAT;
        v.f_ = f;
        return v;
    }
    static ExprValue boolean(bool b) {
        ExprValue v;
        v.kind_ = BOOL;
        v.i_ = b ? 1 : 0;
        return v;
    }
    static ExprValue text(const string &s) {
        ExprValue v;
        v.kind_ = STRING;
        v.s_ = s;
        return v;
    }
    static ExprValue list(const SimpleVector<string> &l) {
        ExprValue v;
        v.kind_ = LIST;
        v.l_ = l;
        return v;
    }

    Kind kind() const { return kind_; }
    bool isNumeric() const { return kind_ == INT || kind_ == FLOAT || kind_ == BOOL; }
    bool isDefined() const { return kind_ != UNDEFINED && kind_ != ERROR; }
    long long asInt() const {
        if (kind_ != FLOAT) return i_;
        return f_ >= 9.2e18 ? LLONG_MAX : f_ <= -9.2e18 ? LLONG_MIN : static_cast<long long>(f_);
    }
    double asFloat() const { return kind_ == FLOAT ? f_ : static_cast<double>(i_); }
    const string &asString() const { return s_; }
    const SimpleVector<string> &asList() const { return l_; }

    // The value as text: numbers in decimal, truth values as "T"/"F", a list joined by blanks.
    string toText() const;

private:
    Kind kind_;
    long long i_;
    double f_;
    string s_;
    SimpleVector<string> l_;
};

#endif
