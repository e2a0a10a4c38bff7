/*
 * Reads a property list, XML or binary, from a data object or a read stream and turns it into Core
 * Foundation objects. Both entry points lead to Parse. Parse caps the size and decides the format
 * from the caller's bytes. It then lets PrepareForParser convert and vet those bytes, hands them
 * to the matching libplist parser, and walks the resulting tree with Builder. Every failure
 * returns null and, when the caller passes an error pointer, a new CFError with a Cocoa domain
 * code and a description. On success the caller owns the single reference the returned root
 * carries.
 */
#include "port/CFPropertyList.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "CFRuntime.h"
#include "KeyedArchiverUID.h"
#include "PropertyListBytes.h"
#include "PropertyListGuard.h"
#include "XMLPropertyListEncoding.h"
#include "port/CFArray.h"
#include "port/CFDate.h"
#include "port/CFDictionary.h"
#include "port/CFNumber.h"
#include "port/CFString.h"

namespace {

using nimbrel::port::kMaximumPropertyListNesting;
using nimbrel::port::kMaximumPropertyListSize;
using nimbrel::port::PropertyListBytes;

// Frees the whole libplist tree from its root, so the nodes the builder visits stay valid only
// while the root holder lives.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistHolder = std::unique_ptr<void, PlistFree>;

// Owns one Core Foundation reference; holding kCFBooleanTrue or kCFBooleanFalse this way is
// harmless because release leaves those immortal objects alone.
struct CFReleaser {
    void operator()(CFTypeRef object) const { CFRelease(object); }
};
using Held = std::unique_ptr<const void, CFReleaser>;

// The parser hands out keys and iterators allocated with malloc.
struct MallocFree {
    void operator()(void* memory) const { std::free(memory); }
};

// The user info dictionary's type callbacks keep their own reference to the description, so the
// holders can drop the string and the dictionary once the error has been created from them.
CFErrorRef CreateReadError(CFIndex code, const char* description) {
    Held text(CFStringCreateWithCString(kCFAllocatorDefault, description, kCFStringEncodingUTF8));
    const void* keys[] = {kCFErrorLocalizedDescriptionKey};
    const void* values[] = {text.get()};
    Held userInfo(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                     &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks));
    return CFErrorCreate(kCFAllocatorDefault, kCFErrorDomainCocoa, code,
                         static_cast<CFDictionaryRef>(userInfo.get()));
}

// Returns null in every case so callers can write `return Fail(...)`; the error is written only
// when the caller asked for one, and the caller then owns it.
CFPropertyListRef Fail(CFErrorRef* error, CFIndex code, const char* description) {
    if (error != nullptr) {
        *error = CreateReadError(code, description);
    }
    return nullptr;
}

// Turns the parser's tree into Core Foundation objects; null for a value that has no counterpart.
class Builder {
  public:
    explicit Builder(bool mutableContainers) : _mutableContainers(mutableContainers) {}

    // Converts one node; depth counts the containers already entered, starting at 0 for the root.
    // A null from any child makes its parent give null too, so one value without a counterpart
    // (the default case) or one container nested too deeply fails the whole list.
    Held Build(plist_t node, int depth) {
        switch (plist_get_node_type(node)) {
            case PLIST_BOOLEAN: {
                std::uint8_t value = 0;
                plist_get_bool_val(node, &value);
                return Held(value != 0 ? kCFBooleanTrue : kCFBooleanFalse);
            }
            case PLIST_UINT: {
                // Negative integers arrive in two's complement.
                std::uint64_t value = 0;
                plist_get_uint_val(node, &value);
                // Values above the signed range wrap, so 0xFFFFFFFFFFFFFFFF becomes -1.
                std::int64_t number = static_cast<std::int64_t>(value);
                return Held(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &number));
            }
            case PLIST_REAL: {
                double value = 0;
                plist_get_real_val(node, &value);
                return Held(CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &value));
            }
            case PLIST_STRING: {
                std::uint64_t length = 0;
                // The pointer belongs to the node and is not freed here; the reported length, not
                // a terminator, bounds the text.
                const char* text = plist_get_string_ptr(node, &length);
                return Held(text == nullptr ? nullptr
                                            : nimbrel::port::CreateCFStringFromUTF8(
                                                  std::string_view(text, length)));
            }
            case PLIST_KEY: {
                char* text = nullptr;
                // Unlike the string case, the key comes back as a malloc'd copy, which the holder
                // frees on every path.
                plist_get_key_val(node, &text);
                std::unique_ptr<char, MallocFree> held(text);
                return Held(text == nullptr ? nullptr
                                            : nimbrel::port::CreateCFStringFromUTF8(text));
            }
            case PLIST_DATA: {
                std::uint64_t length = 0;
                const char* bytes = plist_get_data_ptr(node, &length);
                return Held(CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes),
                                         static_cast<CFIndex>(bytes == nullptr ? 0 : length)));
            }
            case PLIST_DATE: {
                std::int32_t seconds = 0;
                std::int32_t microseconds = 0;
                plist_get_date_val(node, &seconds, &microseconds);
                // Seconds and microseconds combine into one fractional value: 10 s and 500000 µs
                // give 10.5.
                return Held(CFDateCreate(kCFAllocatorDefault, seconds + microseconds / 1e6));
            }
            case PLIST_UID: {
                std::uint64_t value = 0;
                plist_get_uid_val(node, &value);
                return Held(nimbrel::port::CreateKeyedArchiverUID(value));
            }
            case PLIST_ARRAY:
                // A container is built only while depth is below kMaximumPropertyListNesting, and
                // its children get depth + 1, so at most that many containers can nest before a
                // deeper one turns into null.
                return depth < kMaximumPropertyListNesting ? BuildArray(node, depth + 1) : nullptr;
            case PLIST_DICT:
                return depth < kMaximumPropertyListNesting ? BuildDictionary(node, depth + 1)
                                                           : nullptr;
            default:
                return nullptr;
        }
    }

  private:
    // Appends each item in iterator order; the first child that yields null abandons the array,
    // and its holder then releases it along with the elements appended so far.
    Held BuildArray(plist_t node, int depth) {
        Held array(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
        CFMutableArrayRef target = static_cast<CFMutableArrayRef>(const_cast<void*>(array.get()));
        plist_array_iter rawIterator = nullptr;
        plist_array_new_iter(node, &rawIterator);
        std::unique_ptr<void, MallocFree> iterator(rawIterator);
        while (true) {
            plist_t item = nullptr;
            plist_array_next_item(node, rawIterator, &item);
            if (item == nullptr) {
                break;
            }
            Held element = Build(item, depth);
            if (!element) {
                return nullptr;
            }
            CFArrayAppendValue(target, element.get());
        }
        // With mutable containers requested the mutable array itself is returned; otherwise an
        // immutable copy takes its place and the mutable one is released with its holder.
        return _mutableContainers ? std::move(array) : Freeze(target);
    }

    // Each entry needs both a key that decodes as UTF-8 and a value that builds; either one
    // failing abandons the whole dictionary.
    Held BuildDictionary(plist_t node, int depth) {
        Held dictionary(CFDictionaryCreateMutable(kCFAllocatorDefault, 0,
                                                  &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks));
        CFMutableDictionaryRef target =
            static_cast<CFMutableDictionaryRef>(const_cast<void*>(dictionary.get()));
        plist_dict_iter rawIterator = nullptr;
        plist_dict_new_iter(node, &rawIterator);
        std::unique_ptr<void, MallocFree> iterator(rawIterator);
        while (true) {
            char* rawKey = nullptr;
            plist_t value = nullptr;
            // The key text is malloc'd per entry and handed to keyText at once, so it is freed
            // whether the loop continues, breaks or returns.
            plist_dict_next_item(node, rawIterator, &rawKey, &value);
            std::unique_ptr<char, MallocFree> keyText(rawKey);
            // A null value marks the end of the iteration.
            if (value == nullptr) {
                break;
            }
            Held key(rawKey == nullptr ? nullptr : nimbrel::port::CreateCFStringFromUTF8(rawKey));
            Held element = Build(value, depth);
            if (!key || !element) {
                return nullptr;
            }
            CFDictionarySetValue(target, key.get(), element.get());
        }
        return _mutableContainers ? std::move(dictionary) : Freeze(target);
    }

    // An immutable copy; the mutable original stays with its holder.
    static Held Freeze(CFMutableArrayRef array) {
        // Copies the element pointers into a temporary array so CFArrayCreate can take them in one
        // call; the type callbacks make the new array retain them itself.
        CFIndex count = CFArrayGetCount(array);
        std::unique_ptr<const void*[]> values(new const void*[static_cast<std::size_t>(count)]);
        for (CFIndex i = 0; i < count; ++i) {
            values[static_cast<std::size_t>(i)] = CFArrayGetValueAtIndex(array, i);
        }
        return Held(
            CFArrayCreate(kCFAllocatorDefault, values.get(), count, &kCFTypeArrayCallBacks));
    }

    static Held Freeze(CFMutableDictionaryRef dictionary) {
        // An empty dictionary gives zero-length arrays and an empty immutable dictionary.
        std::size_t count = static_cast<std::size_t>(CFDictionaryGetCount(dictionary));
        std::unique_ptr<const void*[]> keys(new const void*[count]);
        std::unique_ptr<const void*[]> values(new const void*[count]);
        CFDictionaryGetKeysAndValues(dictionary, keys.get(), values.get());
        return Held(CFDictionaryCreate(kCFAllocatorDefault, keys.get(), values.get(),
                                       static_cast<CFIndex>(count), &kCFTypeDictionaryKeyCallBacks,
                                       &kCFTypeDictionaryValueCallBacks));
    }

    const bool _mutableContainers;
};

// Brings the bytes into the form the parser may take (the text of an XML list in UTF-8, without
// what nests too deeply); false when they must not reach the parser.
bool PrepareForParser(PropertyListBytes& bytes, bool binary) {
    // Binary lists are only admitted as they are; XML text is first converted to UTF-8 and then
    // admitted, and a failed conversion skips admission altogether.
    if (binary) {
        return nimbrel::port::AdmitBinaryPropertyList(bytes);
    }
    return nimbrel::port::ConvertXMLPropertyListToUTF8(bytes) &&
           nimbrel::port::AdmitXMLPropertyList(bytes);
}

CFPropertyListRef Parse(const std::string_view original, CFOptionFlags options,
                        CFPropertyListFormat* format, CFErrorRef* error) {
    // Oversized input is rejected before anything scans it.
    if (original.size() > kMaximumPropertyListSize) {
        return Fail(error, kCFPropertyListReadCorruptError, "The property list is too large.");
    }
    // The format is judged from the caller's bytes, before preparation may rewrite them.
    bool binary =
        plist_is_binary(original.data(), static_cast<std::uint32_t>(original.size())) != 0;
    PropertyListBytes bytes(original);
    if (!PrepareForParser(bytes, binary)) {
        return Fail(error, kCFPropertyListReadCorruptError,
                    "The property list is damaged, in an unknown encoding, nests too deeply or "
                    "expands too far.");
    }
    // A converted text could begin like a binary list; each parser sees only its own format.
    plist_t rawRoot = nullptr;
    const std::uint32_t size = static_cast<std::uint32_t>(bytes.View().size());
    if (binary) {
        plist_from_bin(bytes.View().data(), size, &rawRoot);
    } else {
        plist_from_xml(bytes.View().data(), size, &rawRoot);
    }
    PlistHolder root(rawRoot);
    // The root stays null when the parser produced no tree.
    if (!root) {
        return Fail(error, kCFPropertyListReadCorruptError, "The data is not a property list.");
    }
    // Either mutability option makes containers mutable; leaves are the same immutable objects in
    // every case.
    bool mutableContainers = (options & (kCFPropertyListMutableContainers |
                                         kCFPropertyListMutableContainersAndLeaves)) != 0;
    // A null here means some node had no counterpart or sat deeper than the nesting limit.
    Held result = Builder(mutableContainers).Build(root.get(), 0);
    if (!result) {
        return Fail(error, kCFPropertyListReadCorruptError,
                    "The property list holds a value that cannot be represented.");
    }
    if (format != nullptr) {
        *format = binary ? kCFPropertyListBinaryFormat_v1_0 : kCFPropertyListXMLFormat_v1_0;
    }
    // Ownership of the root's single reference passes to the caller.
    return result.release();
}

// Everything up to `limit` bytes (no limit: to the end), or nothing when a read fails or the data
// grows past what the parser can take.
std::optional<std::string> ReadStream(CFReadStreamRef stream, std::size_t limit) {
    std::string bytes;
    UInt8 chunk[65536];
    // With limit 100000 the first read asks for 65536 bytes and the second for the remaining
    // 34464; with limit 0 every read asks for a full chunk until the stream reports its end.
    while (limit == 0 || bytes.size() < limit) {
        std::size_t wanted = sizeof chunk;
        if (limit != 0 && limit - bytes.size() < wanted) {
            wanted = limit - bytes.size();
        }
        CFIndex count = CFReadStreamRead(stream, chunk, static_cast<CFIndex>(wanted));
        // A negative count is a read failure, and the partial data is dropped.
        if (count < 0) {
            return std::nullopt;
        }
        // Zero bytes means the stream has ended, possibly short of `limit`; what was read so far
        // is still returned.
        if (count == 0) {
            break;
        }
        bytes.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(count));
        // Checked after each append, so even an endless stream with no limit holds at most the cap
        // plus one chunk in memory.
        if (bytes.size() > kMaximumPropertyListSize) {
            return std::nullopt;
        }
    }
    return bytes;
}

}  // namespace

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data,
                                               CFOptionFlags options, CFPropertyListFormat* format,
                                               CFErrorRef* error) {
    // Checking the type first means a null or non-data reference is refused before its bytes are
    // read; CFGetTypeID gives 0 for null.
    if (CFGetTypeID(data) != CFDataGetTypeID()) {
        return Fail(error, kCFPropertyListReadCorruptError, "No data was given.");
    }
    std::string_view bytes(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                           static_cast<std::size_t>(CFDataGetLength(data)));
    return Parse(bytes, options, format, error);
}

CFPropertyListRef CFPropertyListCreateWithStream(CFAllocatorRef, CFReadStreamRef stream,
                                                 CFIndex streamLength, CFOptionFlags options,
                                                 CFPropertyListFormat* format, CFErrorRef* error) {
    // A length of 0 means read to the end, so only negative values are refused.
    if (streamLength < 0) {
        return Fail(error, kCFPropertyListReadStreamError, "The stream length is negative.");
    }
    // With the port's file streams, reading succeeds only once the stream is open, so an unopened
    // or closed stream ends here as a stream error.
    std::optional<std::string> bytes = ReadStream(stream, static_cast<std::size_t>(streamLength));
    if (!bytes) {
        return Fail(error, kCFPropertyListReadStreamError, "The stream could not be read.");
    }
    // Stream data goes through the same Parse as data objects, so the size cap is checked there as
    // well.
    return Parse(*bytes, options, format, error);
}
