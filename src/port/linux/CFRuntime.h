#pragma once

// The object model behind the opaque Core Foundation references, for the port's own source files.
// Every object derives from __CFObject, which carries the type id and an atomic retain count; the
// public reference types (`const struct __CFString*`, ...) point at final classes derived from it.
//
// A type defined elsewhere in the port (an accessibility element, say) derives a final class from
// __CFObject with an id from RegisterCFType, implements Destroy as `delete this`, and is created
// with `new`: the caller of its Create function owns the one reference it starts with.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "port/CFBase.h"

struct __CFObject {
  public:
    __CFObject(const __CFObject&) = delete;
    __CFObject& operator=(const __CFObject&) = delete;

    CFTypeID TypeID() const { return _typeID; }
    void Retain() const;
    void Release() const;
    CFIndex RetainCount() const;

    // Only called with an object of the same type id.
    virtual bool Equals(const __CFObject& other) const { return this == &other; }
    virtual CFHashCode Hash() const;

    // Retain and release leave an immortal object alone; it is never destroyed. The booleans are
    // immortal objects of static storage whose class keeps a trivial destructor, so that nothing
    // runs on them while the process exits; the constant strings are never freed.
    enum class Lifetime { Counted, Immortal };

  protected:
    constexpr __CFObject(CFTypeID typeID, Lifetime lifetime = Lifetime::Counted)
        : _typeID(typeID), _immortal(lifetime == Lifetime::Immortal) {}
    ~__CFObject() = default;

    // Called once, when the last reference goes.
    virtual void Destroy() const = 0;

  private:
    const CFTypeID _typeID;
    const bool _immortal;
    mutable std::atomic<CFIndex> _retainCount{1};
};

namespace nimbrel::port {

inline constexpr CFTypeID kStringTypeID = 1;
inline constexpr CFTypeID kBooleanTypeID = 2;
inline constexpr CFTypeID kNumberTypeID = 3;
inline constexpr CFTypeID kDataTypeID = 4;
inline constexpr CFTypeID kDateTypeID = 5;
inline constexpr CFTypeID kArrayTypeID = 6;
inline constexpr CFTypeID kDictionaryTypeID = 7;
inline constexpr CFTypeID kURLTypeID = 8;
inline constexpr CFTypeID kBundleTypeID = 9;
inline constexpr CFTypeID kReadStreamTypeID = 10;
inline constexpr CFTypeID kErrorTypeID = 11;

// A new type id for a type defined outside this set; `name` is what CFCopyTypeIDDescription gives.
CFTypeID RegisterCFType(const char* name);

inline const __CFObject* AsObject(CFTypeRef reference) {
    return static_cast<const __CFObject*>(reference);
}

// The object behind a reference when it has the expected type, else null. The port's functions
// check their arguments this way: a wrong or null reference gives a failure result, not a crash.
template <typename Object>
Object* Checked(CFTypeRef reference, CFTypeID expected) {
    const __CFObject* object = AsObject(reference);
    if (object == nullptr || object->TypeID() != expected) {
        return nullptr;
    }
    return static_cast<Object*>(const_cast<__CFObject*>(object));
}

// UTF-8 boundary of the string type, for the other types of the port.
std::optional<std::string> UTF8FromCFString(CFStringRef string);
CFStringRef CreateCFStringFromUTF8(std::string_view text);

}  // namespace nimbrel::port
