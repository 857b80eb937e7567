/*
 * Runs the installed hooks around each hold's lifetime; with none installed a hold keeps nullptr
 * and does nothing.
 */
#include "thread/WorkHold.h"

namespace {
WorkHold::Hooks g_hooks = {nullptr, nullptr, nullptr};
}

void WorkHold::install(const Hooks &hooks) { g_hooks = hooks; }

WorkHold::WorkHold() : token_(g_hooks.take ? g_hooks.take() : nullptr) {}

WorkHold::~WorkHold() {
    if (g_hooks.give) g_hooks.give(token_);
}

void WorkHold::renew() {
    if (g_hooks.renew) g_hooks.renew();
}
