#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstring>
#include <string>

#include "service/PeerRule.h"
#include "service/SocketAddress.h"

namespace nimbrel::service {
namespace {

TEST(SocketAddressTest, LongPathsAreCutWithTheLastByteZero) {
    const std::size_t field = sizeof(sockaddr_un::sun_path);
    sockaddr_un shortAddress = MakeSocketAddress("/tmp/a.socket");
    EXPECT_EQ(shortAddress.sun_family, AF_UNIX);
    EXPECT_STREQ(shortAddress.sun_path, "/tmp/a.socket");

    sockaddr_un longAddress = MakeSocketAddress(std::string(field + 20, 'p'));
    EXPECT_EQ(std::strlen(longAddress.sun_path), field - 1);
    EXPECT_EQ(longAddress.sun_path[field - 1], '\0');
}

TEST(PeerRuleTest, OnlyRootAndTheOwnUserAreAdmitted) {
    EXPECT_TRUE(IsPeerAdmitted(0, 501));
    EXPECT_TRUE(IsPeerAdmitted(501, 501));
    EXPECT_FALSE(IsPeerAdmitted(502, 501));
    EXPECT_FALSE(IsPeerAdmitted(65534, 0));
}

}  // namespace
}  // namespace nimbrel::service
