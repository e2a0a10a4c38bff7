#include "browser/StandardStreams.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nimbrel::browser {

namespace {

constexpr int kFirstPrivateDescriptor = 3;

int PrivateCopy(int descriptor) {
    return fcntl(descriptor, F_DUPFD_CLOEXEC, kFirstPrivateDescriptor);
}

bool PointAtNullDevice(int descriptor) {
    int nullDevice = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nullDevice < 0) {
        return false;
    }
    const bool pointed = dup2(nullDevice, descriptor) >= 0;
    close(nullDevice);
    return pointed;
}

}  // namespace

ChannelDescriptors TakeStandardStreams() {
    const int input = PrivateCopy(STDIN_FILENO);
    const int output = PrivateCopy(STDOUT_FILENO);
    if (input < 0 || output < 0) {
        if (input >= 0) {
            close(input);
        }
        if (output >= 0) {
            close(output);
        }
        return {STDIN_FILENO, STDOUT_FILENO};
    }
    PointAtNullDevice(STDIN_FILENO);
    PointAtNullDevice(STDOUT_FILENO);
    return {input, output};
}

void EndOutput(int descriptor) {
    // A socket that also carries the input stays open through the input's descriptor: only
    // shutting down its sending side shows the browser the end. A pipe refuses this (ENOTSOCK).
    shutdown(descriptor, SHUT_WR);
    if (!PointAtNullDevice(descriptor)) {
        close(descriptor);
        return;
    }
    // dup2 does not carry close-on-exec over.
    if (descriptor > STDERR_FILENO) {
        fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    }
}

}  // namespace nimbrel::browser
