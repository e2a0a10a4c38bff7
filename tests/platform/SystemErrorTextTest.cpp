/*
 * Checks the text for system error numbers: known ones get the strerror text plus the number in
 * parentheses, and unknown ones get only the system text.
 */
#include "platform/SystemErrorText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace nimbrel::platform {
namespace {

TEST(SystemErrorTextTest, KnownNumbersCarryTheirNumber) {
    EXPECT_EQ(SystemErrorText(ENOENT), std::string(std::strerror(ENOENT)) + " (2)");
    EXPECT_EQ(SystemErrorText(EAGAIN), "Resource temporarily unavailable (11)");
}

TEST(SystemErrorTextTest, UnknownNumbersGiveTheSystemTextAlone) {
    EXPECT_EQ(SystemErrorText(-5), "Unknown error -5");
    EXPECT_EQ(SystemErrorText(123456), "Unknown error 123456");
}

TEST(MachErrorTextTest, NamesTheKernelResult) {
    // Mach kernel results are formatted the same way, with the number last.
    EXPECT_EQ(MachErrorText(KERN_FAILURE), "(os/kern) failure (5)");
}

}  // namespace
}  // namespace nimbrel::platform
