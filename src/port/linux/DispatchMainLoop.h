#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "DispatchDescriptor.h"

namespace nimbrel::port {

class Source;

// The main thread's loop: it runs the main queue's tasks in submission order, the tasks whose time
// has come and, while a watched descriptor is readable, its read source's handler, one at a time.
// One epoll set holds the watched descriptors and an eventfd that submissions use to wake the loop;
// its wait has a timeout only while a timed task is waiting.
class MainLoop {
  public:
    static MainLoop& Instance();

    void Submit(std::function<void()> task);
    // Runs the task on the loop's thread once `delay` has passed (later while other work runs).
    void SubmitAfter(std::chrono::milliseconds delay, std::function<void()> task);

    // Whether epoll accepts the descriptor at all (not for regular files or closed descriptors).
    bool CanWatch(int fd) const;
    // Level-triggered: the source fires again on the next turn while data or connections wait.
    bool Watch(int fd, Source* source);
    // A paused descriptor stays in the set but reports nothing, not even an error or a hang-up;
    // pausing and resuming cost less than removing and adding it again.
    void Pause(int fd, Source* source);
    void Resume(int fd, Source* source);
    void Unwatch(int fd);

    // Only the first caller runs the loop; any other caller waits for ever, so that tasks never
    // run on two threads at once.
    [[noreturn]] void Run();

  private:
    MainLoop();
    using Clock = std::chrono::steady_clock;

    void RunQueuedTasks();
    void RunDueTasks();
    // Milliseconds until the first timed task is due, rounded up; -1 without one. Under _mutex.
    int MillisecondsToNextDue() const;
    void Modify(int fd, Source* source, std::uint32_t events);
    void Wake();
    void WaitForEvents();
    void WaitForTasksWithoutEpoll();

    OwnedDescriptor _epoll;
    OwnedDescriptor _wake;
    std::mutex _mutex;
    std::condition_variable _taskAdded;
    std::deque<std::function<void()>> _tasks;
    std::multimap<Clock::time_point, std::function<void()>> _timedTasks;
    bool _running = false;
    std::thread::id _loopThread;
};

}  // namespace nimbrel::port
