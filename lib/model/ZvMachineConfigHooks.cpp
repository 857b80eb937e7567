/*
 * Holds the machine record's configuration hooks, each starting at a do-nothing stub so that calls
 * need no null check.
 */
#include "model/ZvMachineConfigHooks.h"

namespace {
Context *noStanza(const string &, int) { return nullptr; }
void noList(Element *, int) {}
bool notHybrid(int) { return false; }
int generationZero() { return 0; }
}  // namespace

Context *(*ZvMachineConfigHooks::add_stanza)(const string &, int) = &noStanza;
void (*ZvMachineConfigHooks::add_stringlist)(Element *, int) = &noList;
void (*ZvMachineConfigHooks::add_intlist)(Element *, int) = &noList;
bool (*ZvMachineConfigHooks::isHybrid)(int) = &notHybrid;
int (*ZvMachineConfigHooks::global_config_count)() = &generationZero;

// Must name the same stubs as the initialisers above, or a hook keeps its installed body after a
// reset.
void ZvMachineConfigHooks::reset() {
    add_stanza = &noStanza;
    add_stringlist = &noList;
    add_intlist = &noList;
    isHybrid = &notHybrid;
    global_config_count = &generationZero;
}
