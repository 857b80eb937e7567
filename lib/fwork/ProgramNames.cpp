/*
 * Looks up a program's name, configuration keyword and path in one table indexed by the Program
 * enum. The configured path is read from the local machine's record at each call, so it follows a
 * re-read, while the installed path is built from a compiled-in directory and the name. A helper's
 * path is derived from the configured path, so an unconfigured program yields none.
 */
#include "fwork/ProgramNames.h"

#include "config/ConfigHold.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"

// A const at namespace scope is private to its source unless declared extern before; the header's
// declarations give these names external linkage.
const char *const masterName = "Zelva_master";
const char *const cmName = "Zelva_negotiator";
const char *const scheddName = "Zelva_schedd";
const char *const startdName = "Zelva_startd";
const char *const starterName = "Zelva_starter";
const char *const kbddName = "Zelva_kbdd";
const char *const vuzizovivName = "VUzizoviv";
const char *const masterName_DCE = "Zelva_master_DCE";
const char *const cmName_DCE = "Zelva_negotiator_DCE";
const char *const scheddName_DCE = "Zelva_schedd_DCE";
const char *const startdName_DCE = "Zelva_startd_DCE";
const char *const starterName_DCE = "Zelva_starter_DCE";
const char *const kbddName_DCE = "Zelva_kbdd_DCE";

namespace {

struct Entry {
    const char *const *name;
    const char *keyword;
    // A pointer to member: it picks the field, and path() supplies the record to read it from.
    string ZvMachineConfig::*path;
    bool installed;
};

// The rows must stay in the order of the enum, because entry() uses the enum value as the index.
const Entry kPrograms[] = {
    {&masterName, "MASTER", &ZvMachineConfig::master, true},
    {&cmName, "NEGOTIATOR", &ZvMachineConfig::negotiator, true},
    {&scheddName, "SCHEDD", &ZvMachineConfig::schedd, true},
    {&startdName, "STARTD", &ZvMachineConfig::startd, true},
    {&starterName, "STARTER", &ZvMachineConfig::starter, true},
    {&kbddName, "KBDD", &ZvMachineConfig::kbdd, true},
    {&vuzizovivName, "VUZIZOVIV", &ZvMachineConfig::vuzizoviv, false},
};

const Entry &entry(ProgramNames::Program p) {
    // A negative value becomes a huge unsigned one, so the single comparison below sends
    // everything out of range to row 0, MASTER.
    unsigned i = static_cast<unsigned>(p);
    return kPrograms[i < sizeof kPrograms / sizeof kPrograms[0] ? i : 0];
}

}  // namespace

const char *ProgramNames::name(Program p) { return *entry(p).name; }

const char *ProgramNames::keyword(Program p) { return entry(p).keyword; }

string ProgramNames::path(Program p) {
    ConfigHold hold;  // the copy is made before a re-read can free the record
    ZvMachineConfig *mc = ZvConfig::localMachine();
    return mc ? mc->*entry(p).path : string();
}

string ProgramNames::installedPath(Program p) {
    const Entry &e = entry(p);
    if (!e.installed) return string();
    return string(ZV_INSTALL_SBINDIR) + "/" + *e.name;
}

string ProgramNames::besidePath(Program p, const char *helper) {
    string at = path(p);
    if (at.empty() || !helper || !*helper) return string();
    // For helper "h", "/a/b/prog" gives "/a/b/h" and a bare "prog" gives "./h".
    int slash = at.rfind('/');
    string dir = slash < 0 ? string(".") : at.substr(0, slash);  // "/prog" leaves "" and gives "/helper"
    return dir + "/" + helper;
}
