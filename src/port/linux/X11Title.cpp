#include "X11Title.h"

#include <utility>

#include "Utf8Text.h"

namespace nimbrel::port {

namespace {

std::optional<std::string> Decode(const X11TextProperty& property,
                                  const CompoundTextDecoder& decodeCompoundText) {
    if (property.type == "UTF8_STRING") {
        return ValidUtf8(property.bytes);
    }
    if (property.type == "STRING" || property.type == "TEXT" || property.type == "C_STRING") {
        return Latin1ToUtf8(property.bytes);
    }
    if (property.type == "COMPOUND_TEXT") {
        std::optional<std::string> text = decodeCompoundText(property.bytes);
        return text ? std::optional(ValidUtf8(*text)) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> WindowTitle(const std::optional<X11TextProperty>& netWmName,
                                       const std::optional<X11TextProperty>& wmName,
                                       const CompoundTextDecoder& decodeCompoundText) {
    std::optional<std::string> title;
    for (const std::optional<X11TextProperty>* property : {&netWmName, &wmName}) {
        if (!*property || (title && !title->empty())) {
            continue;
        }
        if (std::optional<std::string> text = Decode(**property, decodeCompoundText)) {
            title = std::move(text);
        }
    }
    if (!title) {
        return std::nullopt;
    }
    return CutAtUtf8Boundary(std::move(*title), kMaximumTitleBytes);
}

}  // namespace nimbrel::port
