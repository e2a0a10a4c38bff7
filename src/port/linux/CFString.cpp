/*
 * Implements immutable strings stored as UTF-16 code units, converting to and from UTF-8, ASCII
 * and ISO Latin-1 only. Creation decodes bytes into units. Reading back encodes one character at a
 * time through EncodeAt, which CFStringGetBytes drives and on which CFStringGetCString and
 * UTF8FromCFString build. Strings that are pure ASCII also keep an 8-bit copy, which serves
 * CFStringGetCStringPtr and the fast path of UTF8FromCFString. Constant strings are interned per
 * text and made immortal.
 */
#include "port/CFString.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "CFRuntime.h"
#include "UTF16Conversion.h"

struct __CFString final : __CFObject {
    __CFString(std::u16string text, Lifetime lifetime)
        : __CFObject(nimbrel::port::kStringTypeID, lifetime), units(std::move(text)) {
        // The 8-bit copy exists only when every unit is below 0x80, where all three supported
        // encodings agree byte for byte.
        bool plain = true;
        for (char16_t unit : units) {
            plain = plain && unit < 0x80;
        }
        if (plain) {
            ascii.emplace(units.begin(), units.end());
        }
    }

    bool Equals(const __CFObject& other) const override {
        return units == static_cast<const __CFString&>(other).units;
    }
    // Hashes the same units that Equals compares, so equal strings hash alike.
    CFHashCode Hash() const override { return std::hash<std::u16string>{}(units); }
    void Destroy() const override { delete this; }

    const std::u16string units;
    std::optional<std::string> ascii;  // the same text as 8-bit characters, for ASCII-only strings
};

namespace {

using nimbrel::port::kStringTypeID;

const __CFString* AsString(CFStringRef string) {
    return nimbrel::port::Checked<const __CFString>(string, kStringTypeID);
}

CFStringRef NewString(std::u16string units) {
    return new __CFString(std::move(units), __CFObject::Lifetime::Counted);
}

bool IsSupported(CFStringEncoding encoding) {
    return encoding == kCFStringEncodingUTF8 || encoding == kCFStringEncodingASCII ||
           encoding == kCFStringEncodingISOLatin1;
}

std::optional<std::u16string> Decode(const UInt8* bytes, std::size_t count,
                                     CFStringEncoding encoding) {
    if (encoding == kCFStringEncodingUTF8) {
        return nimbrel::port::DecodeUTF8(bytes, count);
    }
    // For ASCII and Latin-1 each byte becomes one unit of the same value; ASCII then rejects any
    // byte of 0x80 or more, while Latin-1 accepts every byte.
    std::u16string units(bytes, bytes + count);
    char16_t limit = encoding == kCFStringEncodingASCII ? 0x80 : 0x100;
    for (char16_t unit : units) {
        if (unit >= limit) {
            return std::nullopt;
        }
    }
    return units;
}

// The bytes of the character (or surrogate pair) at `position`, and how many units it took; no
// bytes when it has no representation in the encoding.
struct EncodedCharacter {
    std::string bytes;
    std::size_t units = 1;
};

EncodedCharacter EncodeAt(const std::u16string& units, std::size_t position, std::size_t end,
                          CFStringEncoding encoding) {
    char16_t unit = units[position];
    if (encoding != kCFStringEncodingUTF8) {
        // Outside UTF-8 a unit maps to one byte of the same value or to nothing, so U+00E9 encodes
        // in Latin-1 but not in ASCII.
        char16_t limit = encoding == kCFStringEncodingASCII ? 0x80 : 0x100;
        return unit < limit ? EncodedCharacter{std::string(1, static_cast<char>(unit)), 1}
                            : EncodedCharacter{};
    }
    char32_t codePoint = unit;
    std::size_t taken = 1;
    if (nimbrel::port::IsHighSurrogate(unit)) {
        // A high surrogate needs its low partner inside the range; a range that ends between the
        // two halves leaves the high one unencodable.
        if (position + 1 >= end || !nimbrel::port::IsLowSurrogate(units[position + 1])) {
            return EncodedCharacter{};
        }
        codePoint = nimbrel::port::CombineSurrogates(unit, units[position + 1]);
        taken = 2;
    } else if (nimbrel::port::IsLowSurrogate(unit)) {
        return EncodedCharacter{};
    }
    return EncodedCharacter{nimbrel::port::EncodeUTF8(codePoint), taken};
}

}  // namespace

CFTypeID CFStringGetTypeID() {
    return kStringTypeID;
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex byteCount,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation) {
    if (byteCount < 0 || (bytes == nullptr && byteCount > 0) || !IsSupported(encoding)) {
        return nullptr;
    }
    std::size_t count = static_cast<std::size_t>(byteCount);
    // The UTF-8 byte order mark is dropped only for an external representation, so EF BB BF 41
    // gives "A".
    if (isExternalRepresentation && encoding == kCFStringEncodingUTF8 && count >= 3 &&
        bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        bytes += 3;
        count -= 3;
    }
    std::optional<std::u16string> units = Decode(bytes, count, encoding);
    return units ? NewString(std::move(*units)) : nullptr;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text,
                                      CFStringEncoding encoding) {
    if (text == nullptr) {
        return nullptr;
    }
    return CFStringCreateWithBytes(allocator, reinterpret_cast<const UInt8*>(text),
                                   static_cast<CFIndex>(std::char_traits<char>::length(text)),
                                   encoding, false);
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* characters, CFIndex count) {
    if (count < 0 || (characters == nullptr && count > 0)) {
        return nullptr;
    }
    return NewString(std::u16string(characters, characters + count));
}

CFIndex CFStringGetLength(CFStringRef string) {
    const __CFString* object = AsString(string);
    return object == nullptr ? 0 : static_cast<CFIndex>(object->units.size());
}

UniChar CFStringGetCharacterAtIndex(CFStringRef string, CFIndex index) {
    const __CFString* object = AsString(string);
    if (object == nullptr || index < 0 || static_cast<std::size_t>(index) >= object->units.size()) {
        return 0;
    }
    return object->units[static_cast<std::size_t>(index)];
}

const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding) {
    const __CFString* object = AsString(string);
    if (object == nullptr || !object->ascii || !IsSupported(encoding)) {
        return nullptr;
    }
    return object->ascii->c_str();
}

CFIndex CFStringGetBytes(CFStringRef string, CFRange range, CFStringEncoding encoding,
                         UInt8 lossByte, Boolean, UInt8* buffer, CFIndex maxBufferLength,
                         CFIndex* usedBufferLength) {
    CFIndex converted = 0;
    CFIndex used = 0;
    const __CFString* object = AsString(string);
    // The range check subtracts instead of adding, so a huge length cannot overflow past the
    // string's size.
    bool validRange = object != nullptr && range.location >= 0 && range.length >= 0 &&
                      static_cast<std::size_t>(range.location) <= object->units.size() &&
                      static_cast<std::size_t>(range.length) <=
                          object->units.size() - static_cast<std::size_t>(range.location);
    if (validRange && IsSupported(encoding)) {
        std::size_t position = static_cast<std::size_t>(range.location);
        std::size_t end = position + static_cast<std::size_t>(range.length);
        while (position < end) {
            EncodedCharacter next = EncodeAt(object->units, position, end, encoding);
            // With lossByte 0 conversion stops at the first unencodable character; otherwise that
            // single unit becomes one lossByte and conversion goes on.
            if (next.bytes.empty()) {
                if (lossByte == 0) {
                    break;
                }
                next = EncodedCharacter{std::string(1, static_cast<char>(lossByte)), 1};
            }
            CFIndex size = static_cast<CFIndex>(next.bytes.size());
            // A null buffer only measures: no length limit applies, and `used` gives the byte
            // count the full conversion needs.
            if (buffer != nullptr) {
                // A character that does not fit whole stops the conversion, so no multi-byte
                // sequence is cut: é needs two UTF-8 bytes and is not written when only one
                // remains.
                if (size > maxBufferLength - used) {
                    break;
                }
                next.bytes.copy(reinterpret_cast<char*>(buffer) + used, next.bytes.size());
            }
            used += size;
            converted += static_cast<CFIndex>(next.units);
            position += next.units;
        }
    }
    if (usedBufferLength != nullptr) {
        *usedBufferLength = used;
    }
    // The result counts units, not bytes, and a surrogate pair adds 2.
    return converted;
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
    if (buffer == nullptr || bufferSize <= 0) {
        return false;
    }
    CFIndex length = CFStringGetLength(string);
    CFIndex used = 0;
    CFIndex converted = CFStringGetBytes(string, CFRangeMake(0, length), encoding, 0, false,
                                         reinterpret_cast<UInt8*>(buffer), bufferSize - 1, &used);
    if (AsString(string) == nullptr || converted != length) {
        // On any failure the buffer still holds a valid empty string.
        buffer[0] = '\0';
        return false;
    }
    buffer[used] = '\0';
    return true;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    if (length < 0 || !IsSupported(encoding)) {
        return kCFNotFound;
    }
    // Three bytes per unit covers every case: a single unit needs at most three bytes, and a
    // surrogate pair's two units need four.
    CFIndex perUnit = encoding == kCFStringEncodingUTF8 ? 3 : 1;
    // Lengths whose product would pass the largest signed 64-bit value give kCFNotFound instead of
    // overflowing.
    return length > CFIndex{0x7fffffffffffffff} / perUnit ? kCFNotFound : length * perUnit;
}

CFStringRef CFSTRConstant(const char* text) {
    struct Interned {
        std::mutex mutex;
        std::unordered_map<std::string, CFStringRef> strings;
    };
    // Neither the table nor the interned strings are ever freed, so the returned references stay
    // valid for the life of the process.
    static Interned& table = *new Interned();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.strings.find(text);
    if (found != table.strings.end()) {
        return found->second;
    }
    std::optional<std::u16string> units = nimbrel::port::DecodeUTF8(
        reinterpret_cast<const UInt8*>(text), std::char_traits<char>::length(text));
    // Text that fails UTF-8 decoding is cached as null as well, so each later call with it returns
    // null without decoding again.
    CFStringRef string =
        units ? new __CFString(std::move(*units), __CFObject::Lifetime::Immortal) : nullptr;
    table.strings.emplace(text, string);
    return string;
}

namespace nimbrel::port {

std::optional<std::string> UTF8FromCFString(CFStringRef string) {
    const __CFString* object = AsString(string);
    if (object == nullptr) {
        return std::nullopt;
    }
    // ASCII-only strings skip conversion, since their 8-bit copy is already valid UTF-8.
    if (object->ascii) {
        return *object->ascii;
    }
    CFIndex length = static_cast<CFIndex>(object->units.size());
    CFIndex size = 0;
    // A first pass with no buffer measures the UTF-8 size; a unit count short of the length means
    // an unpaired surrogate, which UTF-8 cannot hold.
    if (CFStringGetBytes(string, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false, nullptr,
                         0, &size) != length) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    // The second pass writes into a buffer of exactly the measured size, so it converts the whole
    // range.
    CFStringGetBytes(string, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false,
                     reinterpret_cast<UInt8*>(text.data()), size, nullptr);
    return text;
}

CFStringRef CreateCFStringFromUTF8(std::string_view text) {
    // Gives null when DecodeUTF8 does not accept the bytes.
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

}  // namespace nimbrel::port
