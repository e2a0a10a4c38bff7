/*
 * Calls the task inside a catch-all, so whatever it throws stops there.
 */
#include "DispatchTask.h"

namespace nimbrel::port {

void RunTask(const std::function<void()>& task) noexcept {
    try {
        task();
    } catch (...) {
    }
}

}  // namespace nimbrel::port
