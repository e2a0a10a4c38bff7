/*
 * Answers Accessibility queries from readings of the X11 frontmost window. An element is either an
 * application (a process id, no reading) or a window (that id plus the shared reading it was found
 * in). AXUIElementCopyAttributeValue answers AXFocusedWindow for an application and AXTitle for a
 * window, so a title comes from the same reading as its window. Each public call clears the
 * thread's failure reason first, and sets it again when the desktop gives no answer.
 */
#include "port/Accessibility.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "CFRuntime.h"
#include "DesktopFailureReason.h"
#include "FrontmostWindow.h"
#include "X11CompoundText.h"
#include "X11Connection.h"
#include "X11Title.h"

struct __AXUIElement final : __CFObject {
    // The reading is shared, not copied: every window element found in it keeps it alive.
    __AXUIElement(pid_t processId, std::shared_ptr<const nimbrel::port::FrontmostWindow> front)
        : __CFObject(AXUIElementGetTypeID()), pid(processId), window(std::move(front)) {}

    void Destroy() const override { delete this; }

    const pid_t pid;
    // Null for the application itself; for a window, the reading it was found in.
    const std::shared_ptr<const nimbrel::port::FrontmostWindow> window;
};

namespace {

using nimbrel::port::FrontmostReading;
using nimbrel::port::FrontmostWindow;

// The reading that the thread's frontmost application stands for, else a new one.
std::shared_ptr<const FrontmostWindow> CurrentWindow(AXError& failure) {
    // A reading kept for this thread wins, so the window matches the frontmost application that
    // the caller holds.
    if (std::shared_ptr<const FrontmostWindow> kept = nimbrel::port::KeptForThisThread()) {
        return kept;
    }
    FrontmostReading reading = nimbrel::port::ReadFrontmostWindow();
    if (!reading.window) {
        // Once the conversation broke, an absent window says nothing about the desktop.
        failure = reading.connectionFailed ? kAXErrorCannotComplete : kAXErrorNoValue;
        nimbrel::port::SetDesktopFailureReason(std::move(reading.failure));
    }
    return reading.window;
}

AXError CopyFocusedWindow(const __AXUIElement& application, CFTypeRef* value) {
    AXError failure = kAXErrorSuccess;
    std::shared_ptr<const FrontmostWindow> window = CurrentWindow(failure);
    if (!window) {
        return failure;
    }
    // A window owned by another process is not this application's focused window: an element for
    // process 100, with the active window owned by 200, gives kAXErrorNoValue.
    if (window->processId != application.pid) {
        return kAXErrorNoValue;
    }
    *value = new __AXUIElement(application.pid, std::move(window));
    return kAXErrorSuccess;
}

AXError CopyText(const std::string& text, CFTypeRef* value) {
    CFStringRef string = nimbrel::port::CreateCFStringFromUTF8(text);
    // On a failed conversion *value stays null, as the caller set it.
    if (string == nullptr) {
        return kAXErrorFailure;
    }
    *value = string;
    return kAXErrorSuccess;
}

AXError CopyTitle(const FrontmostWindow& window, CFTypeRef* value) {
    // A title already decoded in the reading is used as is. Otherwise the raw properties are
    // decoded now, with compound-text decoding bounded to kX11ConversationBound from now.
    if (window.title) {
        return CopyText(*window.title, value);
    }
    auto decodeCompoundText = [&window](const std::string& bytes) {
        return nimbrel::port::DecodeCompoundText(
            window.displayName, bytes,
            std::chrono::steady_clock::now() + nimbrel::port::kX11ConversationBound);
    };
    std::optional<std::string> title =
        nimbrel::port::WindowTitle(window.netWmName, window.wmName, decodeCompoundText);
    if (!title) {
        return kAXErrorNoValue;
    }
    return CopyText(*title, value);
}

}  // namespace

CFTypeID AXUIElementGetTypeID() {
    static const CFTypeID typeID = nimbrel::port::RegisterCFType("AXUIElement");
    return typeID;
}

// The options are ignored: trust here means only that the desktop can be reached.
Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef) {
    using namespace nimbrel::port;
    ClearDesktopFailureReason();
    std::string failure;
    if (!DesktopReachable(failure)) {
        SetDesktopFailureReason(std::move(failure));
        return false;
    }
    return true;
}

AXUIElementRef AXUIElementCreateApplication(pid_t pid) {
    return new __AXUIElement(pid, nullptr);
}

AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                      CFTypeRef* value) {
    nimbrel::port::ClearDesktopFailureReason();
    const auto* object =
        nimbrel::port::Checked<const __AXUIElement>(element, AXUIElementGetTypeID());
    std::optional<std::string> name = nimbrel::port::UTF8FromCFString(attribute);
    if (object == nullptr || !name || value == nullptr) {
        return kAXErrorIllegalArgument;
    }
    *value = nullptr;
    // Each attribute belongs to one kind of element: AXTitle on an application, or AXFocusedWindow
    // on a window, gives kAXErrorAttributeUnsupported.
    bool isApplication = object->window == nullptr;
    if (*name == "AXFocusedWindow" && isApplication) {
        return CopyFocusedWindow(*object, value);
    }
    if (*name == "AXTitle" && !isApplication) {
        return CopyTitle(*object->window, value);
    }
    return kAXErrorAttributeUnsupported;
}
