#pragma once

// The helper started the way a browser starts its native-messaging host, with a thread that plays
// the extension: it reads every envelope whole and answers each one at once with the same frame.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace nimbrel::bench {

class HostedHelper {
  public:
    // home and localRoot become the helper's HOME and NIMBREL_LOCAL_DOMAIN_ROOT; answer is the
    // extension's JSON payload. Envelopes that do not contain `expected` (when it is not empty)
    // are counted.
    HostedHelper(const std::string& binary, const std::string& home, const std::string& localRoot,
                 std::string answer, std::string expected = {});
    // Ends the helper by closing its input (as a closing browser does); kills it by pid if it has
    // not ended within a few seconds.
    ~HostedHelper();
    HostedHelper(const HostedHelper&) = delete;
    HostedHelper& operator=(const HostedHelper&) = delete;

    // False when the helper could not be started or its socket did not appear in time.
    bool WaitListening() const;
    const std::string& SocketPath() const { return _socketPath; }
    std::uint64_t EnvelopesAnswered() const { return _envelopes.load(); }
    std::uint64_t EnvelopesWithoutExpected() const { return _unexpected.load(); }

  private:
    void PlayExtension();

    std::string _answerFrame;
    std::string _expected;
    pid_t _pid = -1;
    int _toHelper = -1;
    int _fromHelper = -1;
    std::string _socketPath;
    std::atomic<std::uint64_t> _envelopes{0};
    std::atomic<std::uint64_t> _unexpected{0};
    std::thread _extension;
};

}  // namespace nimbrel::bench
