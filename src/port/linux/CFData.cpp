/*
 * Implements immutable byte data. CFDataCreate copies the caller's bytes into the object, and
 * equality and hashing both work on the full contents, so equal data hash alike.
 */
#include "port/CFData.h"

#include <string_view>
#include <vector>

#include "CFRuntime.h"

using nimbrel::port::kDataTypeID;

struct __CFData final : __CFObject {
    // The bytes are copied, so the caller's buffer may be freed after creation.
    __CFData(const UInt8* data, std::size_t length)
        : __CFObject(kDataTypeID), bytes(data, data + length) {}

    bool Equals(const __CFObject& other) const override {
        return bytes == static_cast<const __CFData&>(other).bytes;
    }
    CFHashCode Hash() const override {
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    void Destroy() const override { delete this; }

    const std::vector<UInt8> bytes;
};

CFTypeID CFDataGetTypeID() {
    return kDataTypeID;
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
    // Null bytes are accepted only with length 0, which gives empty data.
    if (length < 0 || (bytes == nullptr && length > 0)) {
        return nullptr;
    }
    return new __CFData(bytes, static_cast<std::size_t>(length));
}

CFIndex CFDataGetLength(CFDataRef data) {
    // A reference that Checked rejects reads as length 0 here and as a null pointer in
    // CFDataGetBytePtr.
    const __CFData* object = nimbrel::port::Checked<const __CFData>(data, kDataTypeID);
    return object == nullptr ? 0 : static_cast<CFIndex>(object->bytes.size());
}

const UInt8* CFDataGetBytePtr(CFDataRef data) {
    const __CFData* object = nimbrel::port::Checked<const __CFData>(data, kDataTypeID);
    return object == nullptr ? nullptr : object->bytes.data();
}
