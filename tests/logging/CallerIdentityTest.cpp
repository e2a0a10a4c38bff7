/*
 * Tests how ReadCallerIdentity sorts the outcome of a login name lookup, and how RecordQueue keeps
 * that name for each thread. Fakes for getlogin_r and for the descriptor check are bundled into
 * one LoginNameSystem. Tests steer the fakes through three shared atomics, which SetUp or Arrange
 * set before the identity or the queue is built. One test lowers the real descriptor limit to zero
 * so the real system can be checked the same way. The queue tests push records from a fresh thread
 * and join it. They then drain the queue and check which records carry the user name and how often
 * the fake was asked.
 */
#include "logging/CallerIdentity.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "logging/RecordQueue.h"

namespace nimbrel::logging {
namespace {

// getlogin_r as a test sets it up: it fails with loginError, or gives "jdoe" while that is 0.
std::atomic<int> loginError{0};
// This is the answer of the fake descriptor check; false stands for a process that can open no
// further descriptor.
std::atomic<bool> descriptorFree{true};
// Counts calls to the fake getlogin_r, so a test can tell how many lookups a thread made. Arrange
// resets it to zero.
std::atomic<int> loginReads{0};

// Each call is counted. As getlogin_r does, the fake returns an error number instead of setting
// errno, and it writes the name into the buffer only when that number is 0.
int FakeGetLogin(char* buffer, std::size_t size) {
    ++loginReads;
    const int error = loginError.load();
    if (error == 0) {
        std::snprintf(buffer, size, "jdoe");
    }
    return error;
}

bool FakeDescriptorAvailable() {
    return descriptorFree.load();
}

// The fake pair handed to ReadCallerIdentity and to each RecordQueue below; the real pair comes
// from RealLoginNameSystem.
constexpr LoginNameSystem kFakeLogin{FakeGetLogin, FakeDescriptorAvailable};

class LoginNameTest : public ::testing::Test {
  protected:
    void SetUp() override { Arrange(0, true); }

    // Sets both fakes and zeroes the read counter in one step, so each case starts from a known
    // count. The queue test also calls it from the pushing thread, which is why the shared values
    // are atomics.
    static void Arrange(int error, bool free) {
        loginError = error;
        descriptorFree = free;
        loginReads = 0;
    }
};

// Turns an outcome into text so that EXPECT_STREQ failures print a readable name; "?" covers a
// value outside the three enumerators.
const char* ReadName(LoginNameRead read) {
    switch (read) {
        case LoginNameRead::Known:
            return "known";
        case LoginNameRead::None:
            return "none";
        case LoginNameRead::Failed:
            return "failed";
    }
    return "?";
}

// ENXIO, ENOTTY and ENOENT count as having no login name only while a descriptor is free.
// Descriptor and memory errors count as a failed read. ENOTTY and ENOENT also count as failed when
// descriptors are exhausted. Only the Known row gets a user name, and every row must still report
// a nonzero thread id.
TEST_F(LoginNameTest, ShortageIsToldFromHavingNoLoginName) {
    struct Case {
        int error;
        bool descriptorFree;
        LoginNameRead expected;
    };
    const Case cases[] = {
        {0, true, LoginNameRead::Known},
        {ENXIO, true, LoginNameRead::None},  // no login uid
        {ENOTTY, true, LoginNameRead::None},
        {ENOENT, true, LoginNameRead::None},
        {EMFILE, true, LoginNameRead::Failed},
        {ENFILE, true, LoginNameRead::Failed},
        {ENOMEM, true, LoginNameRead::Failed},
        // The C library's fallback reports "not a terminal" when it could not open the login uid.
        {ENOTTY, false, LoginNameRead::Failed},
        {ENOENT, false, LoginNameRead::Failed},
    };
    for (const Case& c : cases) {
        // Labels a failure with both the errno number and the descriptor state, because several
        // rows share an errno.
        SCOPED_TRACE(std::to_string(c.error) + (c.descriptorFree ? " free" : " exhausted"));
        Arrange(c.error, c.descriptorFree);
        const CallerIdentity identity = ReadCallerIdentity(kFakeLogin);
        EXPECT_STREQ(ReadName(identity.loginName), ReadName(c.expected));
        // None and Failed both leave the user name empty; only the loginName field tells them
        // apart.
        EXPECT_EQ(identity.userName, c.expected == LoginNameRead::Known ? "jdoe" : "");
        EXPECT_NE(identity.threadId, 0u);
    }
}

// No descriptor can be opened while the soft limit is 0; those already open stay usable.
class NoFreeDescriptors {
  public:
    // Saves the current limits and lowers only the soft limit to zero. The hard limit stays
    // unchanged, so the destructor can raise the soft limit again.
    NoFreeDescriptors() {
        getrlimit(RLIMIT_NOFILE, &_saved);
        rlimit none = _saved;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_NOFILE, &none);
    }
    // Restores the saved limits when the scope ends, so the rest of the binary can open files
    // again.
    ~NoFreeDescriptors() { setrlimit(RLIMIT_NOFILE, &_saved); }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

  private:
    rlimit _saved{};
};

// Checks the same rule against the real system: a lookup made while no descriptor can be opened
// must count as Failed, not as None.
TEST(RealLoginNameTest, ReadDuringDescriptorExhaustionCountsAsFailed) {
    LoginNameRead during = LoginNameRead::Known;
    {
        NoFreeDescriptors exhausted;
        // Only this read runs under the lowered limit; the expectations are checked after the
        // scope has restored it.
        during = ReadCallerIdentity(RealLoginNameSystem()).loginName;
    }
    EXPECT_STREQ(ReadName(during), ReadName(LoginNameRead::Failed));
    // Known or none, as this machine has it, once descriptors are free again.
    EXPECT_STRNE(ReadName(ReadCallerIdentity(RealLoginNameSystem()).loginName),
                 ReadName(LoginNameRead::Failed));
}

struct Logged {
    std::string message;
    std::string userName;
};

// Copies the message and the user name out of each ready batch, consumes exactly that many
// records, and stops at the first empty batch. The copy comes before Consume because the batch is
// a reference into the queue.
std::vector<Logged> TakeAll(RecordQueue& queue) {
    std::vector<Logged> logged;
    for (;;) {
        const std::vector<LogRecord>& ready = queue.PeekReady(1000);
        if (ready.empty()) {
            return logged;
        }
        for (const LogRecord& record : ready) {
            logged.push_back({std::string(record.message), std::string(record.userName)});
        }
        queue.Consume(ready.size());
    }
}

// Sets only a fixed source and the text; the user name seen later in the records is filled in by
// the queue.
RecordFields Message(std::string_view text) {
    RecordFields fields;
    fields.source = "Test";
    fields.message = text;
    return fields;
}

// Upper bound on the wait for the second lookup, so a queue that never retries ends the loop
// instead of hanging.
constexpr std::chrono::seconds kNameDeadline{10};

// Covers both ways a read can fail: a descriptor error, or ENOTTY while descriptors are exhausted.
// The first record has no name. After the fakes recover, the thread keeps pushing until the queue
// asks again, and every record from then on carries the name.
TEST_F(LoginNameTest, ThreadWhoseLoginNameCouldNotBeReadGetsItOnceItCanBeRead) {
    struct Case {
        int error;
        bool descriptorFree;
    };
    for (const Case& c : {Case{EMFILE, true}, Case{ENOTTY, false}}) {
        SCOPED_TRACE(std::to_string(c.error) + (c.descriptorFree ? " free" : " exhausted"));
        Arrange(c.error, c.descriptorFree);
        RecordQueue queue(kFakeLogin);
        std::thread([&] {
            queue.Push(Message("during the shortage"));
            // The fakes recover on the pushing thread between two pushes, so only a retry can see
            // the change.
            Arrange(0, true);
            // Arrange zeroed the counter, and setting it back to 1 counts the failed read already
            // made. Reaching 2 therefore means exactly one retry.
            loginReads = 1;
            const auto deadline = std::chrono::steady_clock::now() + kNameDeadline;
            while (loginReads.load() < 2 && std::chrono::steady_clock::now() < deadline) {
                queue.Push(Message("after the shortage"));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Pushed after the retry has been seen, so this record must carry the name.
            queue.Push(Message("last"));
        }).join();

        const std::vector<Logged> logged = TakeAll(queue);
        // There must be at least three records: the nameless first one, one or more pushed after
        // the shortage, and the last.
        ASSERT_GE(logged.size(), 3u);
        EXPECT_EQ(logged.front().userName, "");
        EXPECT_EQ(logged.back().message, "last");
        EXPECT_EQ(logged.back().userName, "jdoe");
        // Once read, the name stays: no record after it goes without.
        bool named = false;
        for (const Logged& record : logged) {
            named = named || !record.userName.empty();
            EXPECT_EQ(record.userName, named ? "jdoe" : "") << record.message;
        }
        // Asked again after a pause, not on every call in between.
        EXPECT_EQ(loginReads.load(), 2);
        // More than three records means some pushes went by without a lookup, which shows that the
        // retry waited for a pause.
        EXPECT_GT(logged.size(), 3u);
    }
}

// For a known name and for both no-name errors, a single lookup must serve every push the thread
// makes over 300 ms. That span is longer than the retry pause, so only Failed reads are asked
// again.
TEST_F(LoginNameTest, LoginNameOrItsAbsenceIsReadOncePerThread) {
    for (const int error : {0, ENXIO, ENOTTY}) {
        SCOPED_TRACE(error);
        Arrange(error, true);
        RecordQueue queue(kFakeLogin);
        std::thread([&] {
            // Longer than the pause after which a failed read is made again.
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            while (std::chrono::steady_clock::now() < end) {
                queue.Push(Message("logged"));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }).join();
        // A single read across all the pushes shows that Known and None results are never asked
        // again.
        EXPECT_EQ(loginReads.load(), 1);
        for (const Logged& record : TakeAll(queue)) {
            ASSERT_EQ(record.userName, error == 0 ? "jdoe" : "");
        }
    }
}

}  // namespace
}  // namespace nimbrel::logging
