/*
 * Checks that a usable positive speed in the local machine's stanza is returned as written, and
 * that a missing, zero, negative, malformed or out-of-range one gives 1, both as a double and as
 * the float factor.
 */
#include "config/MachineSpeed.h"

#include <gtest/gtest.h>

#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"

namespace {

// The stanza carries the same name, node1, that loadText gets as the local host, so the line
// applies to this machine; null leaves the keyword out.
void installSpeed(const char *line) {
    ConfigGeneration *g = new ConfigGeneration();
    std::string adm = std::string("node1: type = machine\n") + (line ? line : "") + "\n";
    g->loadText("", adm.c_str(), "node1");
    ZvConfig::install(g);
}

TEST(MachineSpeed, ConfiguredOrOne) {
    struct {
        const char *line;
        double want;
    } cases[] = {
        {"  speed = 2.5", 2.5},   {"  speed = 1", 1.0},    {nullptr, 1.0},  // not set
        {"  speed = 0", 1.0},  // a factor of 0 would cancel every CPU time
        {"  speed = -3", 1.0},    {"  speed = fast", 1.0}, {"  speed = 2x", 1.0},
        {"  speed = 1e300", 1.0},  // past what the float factor holds
        {"  speed = nan", 1.0},
    };
    for (const auto &c : cases) {
        installSpeed(c.line);
        EXPECT_DOUBLE_EQ(getMachineSpeed(), c.want) << (c.line ? c.line : "(none)");
        EXPECT_FLOAT_EQ(getMachineFactor(), static_cast<float>(c.want));
    }
}

}  // namespace
