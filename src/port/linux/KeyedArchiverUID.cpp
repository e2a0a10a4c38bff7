/*
 * Gives the keyed-archive object reference its own CF type. The object carries an immutable 64-bit
 * value and is compared and hashed by that value. The type is registered once, creation returns a
 * new object, and reading the value checks the type first.
 */
#include "KeyedArchiverUID.h"

#include <functional>

#include "CFRuntime.h"

namespace {

struct __CFKeyedArchiverUID final : __CFObject {
    explicit __CFKeyedArchiverUID(std::uint64_t uid)
        : __CFObject(nimbrel::port::KeyedArchiverUIDGetTypeID()), value(uid) {}

    bool Equals(const __CFObject& other) const override {
        return value == static_cast<const __CFKeyedArchiverUID&>(other).value;
    }
    CFHashCode Hash() const override { return std::hash<std::uint64_t>{}(value); }
    // The object deletes itself when the runtime destroys it.
    void Destroy() const override { delete this; }

    const std::uint64_t value;
};

}  // namespace

namespace nimbrel::port {

CFTypeID KeyedArchiverUIDGetTypeID() {
    // Registered on the first call; every later call returns the same id.
    static const CFTypeID typeID = RegisterCFType("CFKeyedArchiverUID");
    return typeID;
}

CFTypeRef CreateKeyedArchiverUID(std::uint64_t value) {
    return new __CFKeyedArchiverUID(value);
}

std::uint64_t KeyedArchiverUIDGetValue(CFTypeRef uid) {
    const auto* object = Checked<const __CFKeyedArchiverUID>(uid, KeyedArchiverUIDGetTypeID());
    // When Checked yields no object of this type, the value is zero, so a foreign reference reads
    // like a UID whose value is 0.
    return object == nullptr ? 0 : object->value;
}

}  // namespace nimbrel::port
