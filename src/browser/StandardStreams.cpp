#include "browser/StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

namespace nimbrel::browser {

namespace {

constexpr int kFirstPrivateDescriptor = 3;

int PrivateCopy(int descriptor) {
    return fcntl(descriptor, F_DUPFD_CLOEXEC, kFirstPrivateDescriptor);
}

void PointAtNullDevice(int first, int second) {
    int nullDevice = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nullDevice < 0) {
        return;
    }
    dup2(nullDevice, first);
    dup2(nullDevice, second);
    close(nullDevice);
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
    PointAtNullDevice(STDIN_FILENO, STDOUT_FILENO);
    return {input, output};
}

}  // namespace nimbrel::browser
