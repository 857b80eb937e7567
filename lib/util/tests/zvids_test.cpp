#include "util/zvids.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Several machines may share a host: an identifier typed without a host belongs to the machine the
// process is (ZELVA_HOSTNAME), not to the host's own name.
TEST(ProcId, MissingHostIsTheMachineThisProcessIs) {
    const char *old = getenv("ZELVA_HOSTNAME");
    std::string saved = old ? old : "";
    setenv("ZELVA_HOSTNAME", "M5.Test.", 1);
    EXPECT_EQ(std::string(local_host_name().c_str()), "m5.test");
    for (const char *text : {"12.3", "12"}) {
        PROC_ID *id = ConvertToProcId(text);
        ASSERT_NE(id, nullptr) << text;
        EXPECT_STREQ(id->host, "m5.test") << text;
        EXPECT_EQ(id->cluster, 12);
        free_proc_id(id);
    }
    PROC_ID *named = ConvertToProcId("other.7.1");
    ASSERT_NE(named, nullptr);
    EXPECT_STREQ(named->host, "other");
    free_proc_id(named);
    if (old)
        setenv("ZELVA_HOSTNAME", saved.c_str(), 1);
    else
        unsetenv("ZELVA_HOSTNAME");
}
