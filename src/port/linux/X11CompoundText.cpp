#include "X11CompoundText.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace nimbrel::port {

namespace {

// One Xlib conversation at a time: a worker stuck on a stopped server then holds up only the
// decoding of such titles, never the rest of the helper, and libX11 never runs on two threads.
struct DecoderState {
    std::mutex mutex;
    std::condition_variable changed;
    bool busy = false;
};

DecoderState& Decoder() {
    static DecoderState& state = *new DecoderState;
    return state;
}

struct Job {
    bool done = false;
    std::optional<std::string> text;
};

// libX11 ends the process on a lost connection unless both handlers say otherwise.
int IgnoreIoError(Display*) {
    return 0;
}
void StayAlive(Display*, void*) {}

std::optional<std::string> DecodeWithXlib(const std::string& displayName, std::string bytes) {
    static std::once_flag handlerInstalled;
    std::call_once(handlerInstalled, [] { XSetIOErrorHandler(IgnoreIoError); });
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) {
        return std::nullopt;
    }
    XSetIOErrorExitHandler(display, StayAlive, nullptr);
    XTextProperty property{};
    property.value = reinterpret_cast<unsigned char*>(bytes.data());
    property.encoding = XInternAtom(display, "COMPOUND_TEXT", False);
    property.format = 8;
    property.nitems = bytes.size();
    char** list = nullptr;
    int count = 0;
    // A positive status counts characters without a UTF-8 form; the rest is still good.
    int status = Xutf8TextPropertyToTextList(display, &property, &list, &count);
    std::optional<std::string> text;
    if (status >= Success && list != nullptr) {
        text.emplace();
        for (int index = 0; index < count; ++index) {
            text->append(list[index]);
        }
    }
    if (list != nullptr) {
        XFreeStringList(list);
    }
    XCloseDisplay(display);
    return text;
}

void RunJob(const std::shared_ptr<Job>& job, const std::string& displayName,
            const std::string& bytes) {
    std::optional<std::string> text;
    try {
        text = DecodeWithXlib(displayName, bytes);
    } catch (...) {
        text.reset();
    }
    DecoderState& decoder = Decoder();
    {
        std::lock_guard lock(decoder.mutex);
        job->text = std::move(text);
        job->done = true;
        decoder.busy = false;
    }
    decoder.changed.notify_all();
}

}  // namespace

std::optional<std::string> DecodeCompoundText(const std::string& displayName,
                                              const std::string& bytes,
                                              std::chrono::steady_clock::time_point deadline) {
    DecoderState& decoder = Decoder();
    std::unique_lock lock(decoder.mutex);
    if (!decoder.changed.wait_until(lock, deadline, [&] { return !decoder.busy; })) {
        return std::nullopt;
    }
    auto job = std::make_shared<Job>();
    try {
        std::thread(RunJob, job, displayName, bytes).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    decoder.busy = true;
    if (!decoder.changed.wait_until(lock, deadline, [&] { return job->done; })) {
        return std::nullopt;
    }
    return std::move(job->text);
}

}  // namespace nimbrel::port
