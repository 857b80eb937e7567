#include "stream/ZvError.h"

void ZvError::explain(string &out) const {
    if (previous_) previous_->explain(out);
    out += text_;
}

void ZvError::explain(int flag) const {
    if (previous_) previous_->explain(flag);
    dprintfx((mask_ & ~static_cast<unsigned long long>(D_NLS)) | static_cast<unsigned long long>(flag), 0,
             "%s", text_.c_str());
}

void ZvError::explain(int severity, int flag) const {
    if (previous_) previous_->explain(severity, flag);
    if (severity_ == severity)
        dprintfx((mask_ & ~static_cast<unsigned long long>(D_NLS)) | static_cast<unsigned long long>(flag), 0,
                 "%s", text_.c_str());
}
