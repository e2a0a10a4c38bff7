#pragma once

#include <functional>

namespace nimbrel::port {

// Runs a task and drops whatever it throws: an exception leaving a queue's thread would end the
// process through std::terminate, while the task's own failure concerns only the task.
void RunTask(const std::function<void()>& task) noexcept;

}  // namespace nimbrel::port
