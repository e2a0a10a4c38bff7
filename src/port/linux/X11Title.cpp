#include "X11Title.h"

#include "Utf8Text.h"
#include "X11CompoundText.h"

namespace nimbrel::port {

namespace {

std::optional<std::string> DecodeByType(const X11Connection& connection,
                                        const X11DesktopAtoms& atoms,
                                        const X11TextProperty& property) {
    if (property.type == XCB_ATOM_STRING) {
        return Latin1ToUtf8(property.bytes);
    }
    if (property.type == atoms.utf8String) {
        return ValidUtf8(property.bytes);
    }
    if (property.type == atoms.compoundText) {
        std::optional<std::string> text =
            DecodeCompoundText(connection.DisplayName(), property.bytes, connection.Deadline());
        return text ? std::optional(ValidUtf8(*text)) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadWindowTitle(const X11Connection& connection,
                                           const X11DesktopAtoms& atoms, xcb_window_t window) {
    // A few bytes past the limit show whether the last character in it is complete.
    std::optional<X11TextProperty> property =
        WindowNameProperty(connection, atoms, window, kMaximumTitleBytes + 4);
    if (!property) {
        return std::nullopt;
    }
    std::optional<std::string> title = DecodeByType(connection, atoms, *property);
    if (!title) {
        return std::nullopt;
    }
    return CutAtUtf8Boundary(std::move(*title), kMaximumTitleBytes);
}

}  // namespace nimbrel::port
