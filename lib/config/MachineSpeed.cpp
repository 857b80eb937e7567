/*
 * Turns the local machine's "speed" text into a positive number, with 1.0 standing in when it is
 * absent or unusable; the float form is the same value narrowed.
 */
#include "config/MachineSpeed.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "config/Stanza.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "text/zvstring.h"

double getMachineSpeed() {
    ZvMachineConfig *mc = ZvConfig::localMachine();
    const char *text = mc ? mc->value("speed") : nullptr;
    if (!text || !*text) return 1.0;
    // Quotes go first: strtod would stop at one, and the whole text must be used up.
    string t = config_unquote(text);
    char *end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    // A float must hold it too: the factor is kept as one.
    if (end == t.c_str() || *end || !std::isfinite(v) || v <= 0 || v > FLT_MAX) {
        dprintfx(D_ALWAYS, 0, "Machine speed \"%s\" is not a usable positive number; 1.0 is used.\n",
                 t.c_str());
        return 1.0;
    }
    return v;
}

float getMachineFactor() { return static_cast<float>(getMachineSpeed()); }
