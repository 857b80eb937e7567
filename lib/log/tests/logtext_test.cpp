#include "log/LogText.h"

#include <gtest/gtest.h>

#include <string>

// What a sender puts in a name may not end a log line or steer a terminal: each control character
// is shown, a backslash doubled so that what is shown cannot be mistaken for a shown character.
TEST(LogText, ControlCharactersAreShownNotActedOn) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"zvxcb", "zvxcb"},
        {"zvxcb\nroot", "zvxcb\\nroot"},
        {"a\rb\tc", "a\\rb\\tc"},
        {"\x1b[2J", "\\x1b[2J"},
        {"del\x7f", "del\\x7f"},
        {"back\\nslash", "back\\\\nslash"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_STREQ(logText(c.in).c_str(), c.out) << c.out;
    EXPECT_STREQ(logText(static_cast<const char *>(nullptr)).c_str(), "");
}

TEST(LogText, AReasonOfSeveralLinesIsOneLine) {
    EXPECT_STREQ(logTextLine(string("one\ntwo\n\n")).c_str(), "one\\ntwo\n");
    EXPECT_STREQ(logTextLine(string("no end")).c_str(), "no end\n");
}
