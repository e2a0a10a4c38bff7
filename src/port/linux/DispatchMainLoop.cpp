/*
 * Runs the main queue on one thread. Each turn runs every task submitted so far, then every timed
 * task already due, then blocks in epoll until a watched descriptor is readable, the eventfd is
 * written or the next timed task is due. Submitters on any thread share _tasks and _timedTasks
 * under _mutex and wake the loop through Wake. When epoll or the eventfd could not be made, _epoll
 * stays invalid, watching is refused and the wait falls back to the condition variable _taskAdded.
 */
#include "DispatchMainLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "DispatchObjects.h"
#include "DispatchSourceObject.h"
#include "DispatchTask.h"

namespace nimbrel::port {

MainLoop& MainLoop::Instance() {
    // Allocated once and never destroyed, so no exit-time destructor closes the descriptors under
    // a running loop.
    static MainLoop& loop = *new MainLoop();
    return loop;
}

MainLoop::MainLoop()
    : _epoll(epoll_create1(EPOLL_CLOEXEC)), _wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // On either failure _epoll is made invalid, and every other method checks it to choose the
    // path without epoll.
    if (!_epoll.Valid() || !_wake.Valid()) {
        _epoll = OwnedDescriptor();
        return;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    // A null data pointer marks the eventfd, which WaitForEvents drains instead of running a
    // source.
    event.data.ptr = nullptr;
    if (epoll_ctl(_epoll.Get(), EPOLL_CTL_ADD, _wake.Get(), &event) != 0) {
        _epoll = OwnedDescriptor();
    }
}

void MainLoop::Submit(std::function<void()> task) {
    std::lock_guard lock(_mutex);
    const bool wasEmpty = _tasks.empty();
    _tasks.push_back(std::move(task));
    // The loop takes the whole queue at once, so only the first task after that needs to wake it.
    if (wasEmpty) {
        Wake();
    }
}

void MainLoop::SubmitAfter(std::chrono::milliseconds delay, std::function<void()> task) {
    std::lock_guard lock(_mutex);
    const Clock::time_point due = Clock::now() + delay;
    const bool first = _timedTasks.empty() || due < _timedTasks.begin()->first;
    // Equal due times are kept in insertion order, so two tasks submitted with the same delay at
    // once run in submission order.
    _timedTasks.emplace(due, std::move(task));
    // The loop's wait already ends in time for any later one, and the loop's own thread reads the
    // time before it waits again.
    if (first && std::this_thread::get_id() != _loopThread) {
        Wake();
    }
}

void MainLoop::Wake() {
    if (_epoll.Valid()) {
        const std::uint64_t one = 1;
        // Adds 1 to the eventfd counter. A write refused because the counter is full still leaves
        // the eventfd readable, so the result is ignored.
        [[maybe_unused]] const ssize_t written = write(_wake.Get(), &one, sizeof one);
    } else {
        _taskAdded.notify_one();
    }
}

bool MainLoop::CanWatch(int fd) const {
    if (!_epoll.Valid() || fd < 0) {
        return false;
    }
    epoll_event event{};
    // This is a trial add with no events: epoll refuses regular files and bad descriptors, and a
    // descriptor already in the set also fails here.
    if (epoll_ctl(_epoll.Get(), EPOLL_CTL_ADD, fd, &event) != 0) {
        return false;
    }
    epoll_ctl(_epoll.Get(), EPOLL_CTL_DEL, fd, nullptr);
    return true;
}

bool MainLoop::Watch(int fd, Source* source) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = source;
    return _epoll.Valid() && epoll_ctl(_epoll.Get(), EPOLL_CTL_ADD, fd, &event) == 0;
}

// Only the one-shot flag: the state of an entry that has fired once, which epoll leaves alone.
void MainLoop::Pause(int fd, Source* source) {
    Modify(fd, source, EPOLLONESHOT);
}

void MainLoop::Resume(int fd, Source* source) {
    Modify(fd, source, EPOLLIN);
}

void MainLoop::Modify(int fd, Source* source, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = source;
    if (_epoll.Valid()) {
        epoll_ctl(_epoll.Get(), EPOLL_CTL_MOD, fd, &event);
    }
}

void MainLoop::Unwatch(int fd) {
    if (_epoll.Valid()) {
        epoll_ctl(_epoll.Get(), EPOLL_CTL_DEL, fd, nullptr);
    }
}

void MainLoop::Run() {
    std::unique_lock lock(_mutex);
    if (_running) {
        std::condition_variable never;
        // The predicate is never true, so spurious wakeups return to the wait; the lock is
        // released while waiting, so submitters are not held up.
        never.wait(lock, [] { return false; });
    }
    _running = true;
    _loopThread = std::this_thread::get_id();
    lock.unlock();

    // Tasks and handlers run on this thread see the main queue as the current queue.
    CurrentQueueScope scope(QueueOf(dispatch_get_main_queue()));
    for (;;) {
        RunQueuedTasks();
        RunDueTasks();
        if (_epoll.Valid()) {
            WaitForEvents();
        } else {
            WaitForTasksWithoutEpoll();
        }
    }
}

void MainLoop::RunQueuedTasks() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(_mutex);
        // A task submitted while the batch runs waits for the next turn. That turn comes at once,
        // because the submission finds _tasks empty and writes the eventfd.
        batch.swap(_tasks);
    }
    for (std::function<void()>& task : batch) {
        RunTask(task);
        // Destroys each task's captures right after it runs rather than when the whole batch ends.
        task = nullptr;
    }
}

void MainLoop::RunDueTasks() {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(_mutex);
        // For example, with due times of 5, 10 and 15 ms and now at 10 ms, upper_bound takes the
        // first two.
        const auto end = _timedTasks.upper_bound(Clock::now());
        for (auto timed = _timedTasks.begin(); timed != end; ++timed) {
            due.push_back(std::move(timed->second));
        }
        _timedTasks.erase(_timedTasks.begin(), end);
    }
    for (std::function<void()>& task : due) {
        RunTask(task);
        task = nullptr;
    }
}

int MainLoop::MillisecondsToNextDue() const {
    if (_timedTasks.empty()) {
        return -1;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(_timedTasks.begin()->first - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
        left.count(), 0, std::numeric_limits<int>::max()));
}

void MainLoop::WaitForEvents() {
    int timeout = -1;
    {
        std::lock_guard lock(_mutex);
        timeout = MillisecondsToNextDue();
    }
    std::array<epoll_event, 16> events;
    const int count =
        epoll_wait(_epoll.Get(), events.data(), static_cast<int>(events.size()), timeout);
    for (int i = 0; i < count; ++i) {
        auto* source = static_cast<Source*>(events[i].data.ptr);
        if (source == nullptr) {
            std::uint64_t ignored = 0;
            // Reading resets the counter, so the eventfd stays quiet until the next Wake.
            [[maybe_unused]] const ssize_t got = read(_wake.Get(), &ignored, sizeof ignored);
        } else {
            source->RunHandler();
        }
    }
}

// Without epoll no read source can exist, so the main queue's tasks and the timed ones are all
// there is to wait for.
void MainLoop::WaitForTasksWithoutEpoll() {
    std::unique_lock lock(_mutex);
    // Returns as soon as a task is queued or the first timed task has 0 ms left.
    while (_tasks.empty() && MillisecondsToNextDue() != 0) {
        if (_timedTasks.empty()) {
            _taskAdded.wait(lock);
        } else {
            // Woken by an earlier timed task as well, whose time the next turn waits for.
            _taskAdded.wait_until(lock, _timedTasks.begin()->first);
        }
    }
}

}  // namespace nimbrel::port
