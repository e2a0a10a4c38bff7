// The audit id in logind's session state file, and the session names that may lead to one.

#include "SessionStateFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace nimbrel::port {
namespace {

// A session file as logind writes it, with the AUDIT= line (if any) given.
std::string LogindSessionFile(const std::string& auditLine) {
    // The AUDIT line sits between other keys, so the cases check that it is found in the middle of
    // a full file.
    return "# This is private data. Do not parse.\n"
           "UID=1000\nUSER=jdoe\nACTIVE=1\nIS_DISPLAY=1\nSTATE=active\nREMOTE=0\nTYPE=x11\n"
           "ORIGINAL_TYPE=x11\nCLASS=user\nSCOPE=session-4.scope\n"
           "FIFO=/run/systemd/sessions/4.ref\nSEAT=seat0\nDISPLAY=:0\nSERVICE=lightdm\n"
           "VTNR=7\nLEADER=1234\n" +
           auditLine + "REALTIME=1700000000000000\nMONOTONIC=12345678\n";
}

// An id is taken only between 1 and 4294967294: 0 and 4294967295 mean no session, and 4294967296
// or longer digit runs overflow 32 bits and are refused.
TEST(SessionStateFileTest, TheAuditLineGivesTheSessionsAuditId) {
    struct Case {
        const char* label;
        std::string text;
        std::optional<std::uint32_t> expected;
    };
    // Only a whole line made of AUDIT=, decimal digits and then a newline or the end of the text
    // counts. Leading zeros are read, but a sign, a blank, a quote, a carriage return or a zero
    // byte refuses the value, and two AUDIT lines refuse it even when they are equal. The explicit
    // lengths 10 and 12 keep the zero bytes in the strings, and a zero byte on another line does
    // not hide the AUDIT line.
    const Case cases[] = {
        {"as logind writes it", LogindSessionFile("AUDIT=4\n"), 4},
        {"largest id", LogindSessionFile("AUDIT=4294967294\n"), 4294967294U},
        {"last line without a newline", "UID=0\nAUDIT=17", 17},
        {"leading zeros", LogindSessionFile("AUDIT=0017\n"), 17},
        {"no audit line", LogindSessionFile(""), std::nullopt},
        {"empty file", "", std::nullopt},
        {"empty value", LogindSessionFile("AUDIT=\n"), std::nullopt},
        {"zero: no session", LogindSessionFile("AUDIT=0\n"), std::nullopt},
        {"the unset id", LogindSessionFile("AUDIT=4294967295\n"), std::nullopt},
        {"past 32 bits", LogindSessionFile("AUDIT=4294967296\n"), std::nullopt},
        {"far past 64 bits", LogindSessionFile("AUDIT=184467440737095516160\n"), std::nullopt},
        {"negative", LogindSessionFile("AUDIT=-4\n"), std::nullopt},
        {"plus sign", LogindSessionFile("AUDIT=+4\n"), std::nullopt},
        {"hexadecimal", LogindSessionFile("AUDIT=0x4\n"), std::nullopt},
        {"blank after the value", LogindSessionFile("AUDIT=4 \n"), std::nullopt},
        {"blank before the value", LogindSessionFile("AUDIT= 4\n"), std::nullopt},
        {"carriage return", LogindSessionFile("AUDIT=4\r\n"), std::nullopt},
        {"quoted", LogindSessionFile("AUDIT=\"4\"\n"), std::nullopt},
        {"two audit lines", LogindSessionFile("AUDIT=4\nAUDIT=5\n"), std::nullopt},
        {"the same audit line twice", LogindSessionFile("AUDIT=4\nAUDIT=4\n"), std::nullopt},
        {"key indented", LogindSessionFile(" AUDIT=4\n"), std::nullopt},
        {"key in lower case", LogindSessionFile("audit=4\n"), std::nullopt},
        {"another key that starts alike", LogindSessionFile("AUDIT_ID=4\n"), std::nullopt},
        {"key inside a value", "DESKTOP=x AUDIT=4\n", std::nullopt},
        {"zero byte in the value",
         std::string("AUDIT=4\0"
                     "5\n",
                     10),
         std::nullopt},
        {"zero byte before the key", std::string("X=\0\nAUDIT=4\n", 12), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ParseAuditSessionId(c.text), c.expected);
    }
}

TEST(SessionStateFileTest, OnlyNamesLogindGivesAreSessionIds) {
    struct Case {
        std::string id;
        bool valid;
    };
    // Accepted ids are 1 to 255 ASCII letters and digits. Empty or longer names, dots and slashes,
    // dashes, blanks, newlines and non-ASCII bytes are not.
    const Case cases[] = {
        {"4", true},
        {"c12", true},
        {"C12abZ", true},
        {std::string(255, '7'), true},
        {std::string(256, '7'), false},
        {"", false},
        {"..", false},
        {"../users/0", false},
        {"4/../5", false},
        {"c-1", false},
        {"c 1", false},
        {"4\n", false},
        {"\xc3\xa9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(IsLoginSessionId(c.id), c.valid);
        // A refused name reads no state, so ReadSessionStateFile also gives nothing for names such
        // as .. or ../users/0.
        if (!c.valid) {
            EXPECT_FALSE(ReadSessionStateFile(c.id));
        }
    }
}

}  // namespace
}  // namespace nimbrel::port
