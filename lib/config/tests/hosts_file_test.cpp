/*
 * Checks how HostsFile loads lines of an address followed by names, reports the malformed ones to
 * the log, and answers lookups by name and by address. Loading comes first, and the queries then
 * run on the same object.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TestLog.h"
#include "config/HostsFile.h"

using namespace zvtest;

TEST(HostsFile, BadLinesAreReportedWithFileAndLineAndTheRestKept) {
    TempDir tmp("zv-hosts");
    std::string path = tmp.path() + "/hosts";
    std::ofstream(path) << "# test cluster\n"
                           "127.0.0.2   m2 m2.example   # first\n"
                           "\n"
                           "m3 127.0.0.3\n"
                           "127.0.0.4\n"
                           "127.0.0.5 bad/name\n"
                           "::1 six\n"
                           "127.0.0.22 m2\n";
    TestLog log;
    HostsFile h;
    // The result counts the refused lines: 4 has the name before the address, 5 has no name and 6
    // has a slash in its name. Comments and blank lines are no faults but still advance the line
    // number.
    EXPECT_EQ(h.load(path), 3);
    for (int line : {4, 5, 6})
        EXPECT_TRUE(log.waitFor({path + ":" + std::to_string(line) + ":"})) << log.all();

    std::string official;
    std::vector<std::string> addrs;
    ASSERT_TRUE(h.lookup("M2.Example.", official, addrs)) << "an alias, without case or trailing dot";
    EXPECT_EQ(official, "m2");
    EXPECT_EQ(addrs, (std::vector<std::string>{"127.0.0.2"}));
    // Emptied so that the next comparison sees only the answers of its own lookup.
    addrs.clear();
    ASSERT_TRUE(h.lookup("m2", official, addrs));
    EXPECT_EQ(addrs, (std::vector<std::string>{"127.0.0.2", "127.0.0.22"}))
        << "every line of the name, in order";
    addrs.clear();
    EXPECT_TRUE(h.lookup("six", official, addrs));
    EXPECT_EQ(addrs, (std::vector<std::string>{"::1"}));
    EXPECT_FALSE(h.lookup("m3", official, addrs)) << "a name the file lacks";
    EXPECT_EQ(h.nameOf("127.0.0.22"), "m2");
    EXPECT_EQ(h.nameOf("127.0.0.9"), "");
}

TEST(HostsFile, MissingFileLeavesOnlyTheSystemResolver) {
    TestLog log;
    HostsFile h;
    // An unreadable file gives -1, distinct from a count of bad lines.
    EXPECT_EQ(h.load("/nonexistent/zv-hosts"), -1);
    EXPECT_TRUE(log.waitFor({"Cannot read the hosts file /nonexistent/zv-hosts"}));
    std::string official;
    std::vector<std::string> addrs;
    EXPECT_FALSE(h.lookup("localhost", official, addrs));
}
