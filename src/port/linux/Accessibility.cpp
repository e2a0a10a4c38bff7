#include "port/Accessibility.h"

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <string>

#include "CFRuntime.h"
#include "X11Connection.h"
#include "X11Desktop.h"
#include "X11Title.h"

struct __AXUIElement final : __CFObject {
    __AXUIElement(pid_t processId, xcb_window_t windowId)
        : __CFObject(AXUIElementGetTypeID()), pid(processId), window(windowId) {}

    void Destroy() const override { delete this; }

    const pid_t pid;
    const xcb_window_t window;  // XCB_NONE for the application itself
};

namespace {

using nimbrel::port::X11Connection;
using nimbrel::port::X11DesktopAtoms;

struct Conversation {
    std::unique_ptr<X11Connection> connection;
    X11DesktopAtoms atoms;
};

Conversation StartConversation() {
    Conversation conversation{X11Connection::Open(), {}};
    if (conversation.connection) {
        conversation.atoms = nimbrel::port::InternDesktopAtoms(*conversation.connection);
    }
    return conversation;
}

// Once the conversation broke, an absent value says nothing about the desktop.
AXError Outcome(const Conversation& conversation, bool haveValue) {
    if (!conversation.connection || conversation.connection->Failed()) {
        return kAXErrorCannotComplete;
    }
    return haveValue ? kAXErrorSuccess : kAXErrorNoValue;
}

// The active window, when it belongs to the application.
std::optional<xcb_window_t> FocusedWindowOf(const Conversation& conversation, pid_t application) {
    if (!conversation.connection) {
        return std::nullopt;
    }
    std::optional<xcb_window_t> window =
        nimbrel::port::LiveActiveWindow(*conversation.connection, conversation.atoms);
    if (!window || nimbrel::port::WindowProcessId(*conversation.connection, conversation.atoms,
                                                  *window) != application) {
        return std::nullopt;
    }
    return window;
}

AXError CopyFocusedWindow(const __AXUIElement& application, CFTypeRef* value) {
    Conversation conversation = StartConversation();
    std::optional<xcb_window_t> window = FocusedWindowOf(conversation, application.pid);
    AXError result = Outcome(conversation, window.has_value());
    if (result == kAXErrorSuccess) {
        *value = new __AXUIElement(application.pid, window.value_or(XCB_NONE));
    }
    return result;
}

AXError CopyTitle(const __AXUIElement& window, CFTypeRef* value) {
    Conversation conversation = StartConversation();
    std::optional<std::string> title;
    if (conversation.connection) {
        title = nimbrel::port::ReadWindowTitle(*conversation.connection, conversation.atoms,
                                               window.window);
    }
    AXError result = Outcome(conversation, title.has_value());
    if (result != kAXErrorSuccess) {
        return result;
    }
    CFStringRef string = nimbrel::port::CreateCFStringFromUTF8(*title);
    if (string == nullptr) {
        return kAXErrorFailure;
    }
    *value = string;
    return kAXErrorSuccess;
}

}  // namespace

CFTypeID AXUIElementGetTypeID() {
    static const CFTypeID typeID = nimbrel::port::RegisterCFType("AXUIElement");
    return typeID;
}

Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef) {
    return X11Connection::Open() != nullptr;
}

AXUIElementRef AXUIElementCreateApplication(pid_t pid) {
    return new __AXUIElement(pid, XCB_NONE);
}

AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                      CFTypeRef* value) {
    const auto* object =
        nimbrel::port::Checked<const __AXUIElement>(element, AXUIElementGetTypeID());
    std::optional<std::string> name = nimbrel::port::UTF8FromCFString(attribute);
    if (object == nullptr || !name || value == nullptr) {
        return kAXErrorIllegalArgument;
    }
    *value = nullptr;
    bool isApplication = object->window == XCB_NONE;
    if (*name == "AXFocusedWindow" && isApplication) {
        return CopyFocusedWindow(*object, value);
    }
    if (*name == "AXTitle" && !isApplication) {
        return CopyTitle(*object, value);
    }
    return kAXErrorAttributeUnsupported;
}
