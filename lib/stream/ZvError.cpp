/*
 * Formats an error's message once, at construction, and later walks the chain of errors it
 * follows. The explain methods recurse into the previous error before handling their own text, so
 * the earliest message comes out first.
 */
#include "stream/ZvError.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

ZvError::ZvError(unsigned long long mask, int severity, ZvError *previous, const char *fmt, ...)
    : mask_(mask), severity_(severity), previous_(previous) {
    va_list ap, cp;
    va_start(ap, fmt);
    // Measuring uses up an argument list, so it gets the copy and ap stays fresh for the real
    // formatting.
    va_copy(cp, ap);
    int n = vsnprintf(nullptr, 0, fmt, cp);
    va_end(cp);
    if (n > 0) {
        std::vector<char> text(static_cast<size_t>(n) + 1);
        vsnprintf(text.data(), text.size(), fmt, ap);
        text_ = text.data();
    }
    va_end(ap);
}

ZvError::ZvError(unsigned long long mask, int severity, ZvError *previous, int set, int number,
                 const char *fmt, ...)
    : mask_(mask), severity_(severity), previous_(previous) {
    va_list ap;
    va_start(ap, fmt);
    text_ = vcatalogText(set, number, fmt, ap);
    va_end(ap);
}

void ZvError::explain(string &out) const {
    if (previous_) previous_->explain(out);
    out += text_;
}

void ZvError::explain(int flag) const {
    if (previous_) previous_->explain(flag);
    // The text is already composed: D_NLS is cleared and "%s" prints any percent sign in it as it
    // stands.
    dprintfx((mask_ & ~static_cast<unsigned long long>(D_NLS)) | static_cast<unsigned long long>(flag), 0,
             "%s", text_.c_str());
}

void ZvError::explain(int severity, int flag) const {
    if (previous_) previous_->explain(severity, flag);
    if (severity_ == severity)
        dprintfx((mask_ & ~static_cast<unsigned long long>(D_NLS)) | static_cast<unsigned long long>(flag), 0,
                 "%s", text_.c_str());
}
