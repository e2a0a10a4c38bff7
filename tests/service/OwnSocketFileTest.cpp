#include "service/OwnSocketFile.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace nimbrel::service {
namespace {

using Outcome = SocketFileRemoval::Outcome;

// Sockets bound for one case, open until it ends, as a running helper keeps its own: a closed
// socket's file gives its inode number free for the next file.
class BoundSockets {
  public:
    BoundSockets() = default;
    BoundSockets(const BoundSockets&) = delete;
    BoundSockets& operator=(const BoundSockets&) = delete;
    ~BoundSockets() {
        for (int fd : _fds) {
            close(fd);
        }
    }

    void Bind(const std::string& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        _fds.push_back(fd);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
    }

  private:
    std::vector<int> _fds;
};

bool Exists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

struct RemovalCase {
    const char* name;
    // Prepares the path and the noted file; the file noted, if any, is bound first.
    std::function<void(BoundSockets&, OwnSocketFile&, const std::string&)> prepare;
    Outcome outcome;
    bool fileStays;
};

TEST(OwnSocketFileTest, RemovesOnlyTheFileItBound) {
    const RemovalCase cases[] = {
        {"own file",
         [](BoundSockets& sockets, OwnSocketFile& own, const std::string& path) {
             sockets.Bind(path);
             own.Remember(path);
         },
         Outcome::Removed, false},
        {"replaced by a newer instance's file",
         [](BoundSockets& sockets, OwnSocketFile& own, const std::string& path) {
             sockets.Bind(path);
             own.Remember(path);
             unlink(path.c_str());
             sockets.Bind(path);
         },
         Outcome::NotOwn, true},
        {"nothing bound yet",
         [](BoundSockets& sockets, OwnSocketFile&, const std::string& path) { sockets.Bind(path); },
         Outcome::NotOwn, true},
        {"already gone",
         [](BoundSockets& sockets, OwnSocketFile& own, const std::string& path) {
             sockets.Bind(path);
             own.Remember(path);
             unlink(path.c_str());
         },
         Outcome::Missing, false},
    };
    for (const RemovalCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir folder;
        const std::string path = folder.Join("helper.socket");
        BoundSockets sockets;
        OwnSocketFile own;
        c.prepare(sockets, own, path);
        EXPECT_EQ(own.RemoveIfOwn(path).outcome, c.outcome);
        EXPECT_EQ(Exists(path), c.fileStays);
    }
}

TEST(OwnSocketFileTest, AFailedLookUpCarriesItsError) {
    testing::TempDir folder;
    testing::WriteWholeFile(folder.Join("file"), "");
    OwnSocketFile own;
    const SocketFileRemoval removal = own.RemoveIfOwn(folder.Join("file/helper.socket"));
    EXPECT_EQ(removal.outcome, Outcome::Failed);
    EXPECT_EQ(removal.error, ENOTDIR);
}

}  // namespace
}  // namespace nimbrel::service
