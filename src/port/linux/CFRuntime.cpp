/*
 * Implements the shared reference counting, identity and type-name registry behind every port
 * object. Retain and release adjust the atomic count unless the object is immortal, and the last
 * release calls the type's Destroy. The public CF functions forward to these and treat null as a
 * no-op or as zero.
 */
#include "CFRuntime.h"

#include <functional>
#include <mutex>
#include <vector>

#include "port/CFString.h"

void __CFObject::Retain() const {
    if (!_immortal) {
        _retainCount.fetch_add(1, std::memory_order_relaxed);
    }
}

void __CFObject::Release() const {
    // Acquire-release ordering makes every write made through other references visible to the
    // thread that destroys the object.
    if (!_immortal && _retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        Destroy();
    }
}

CFIndex __CFObject::RetainCount() const {
    // An immortal object is never counted, so it always reports its initial count of 1.
    return _retainCount.load(std::memory_order_relaxed);
}

CFHashCode __CFObject::Hash() const {
    // Address hashing matches the default Equals, which compares identity.
    return std::hash<const void*>{}(this);
}

namespace nimbrel::port {
namespace {

// Index = type id; the built-in ids come first, in the order of their constants.
struct TypeNames {
    std::mutex mutex;
    std::vector<std::string> names{"",       "CFString", "CFBoolean",    "CFNumber",
                                   "CFData", "CFDate",   "CFArray",      "CFDictionary",
                                   "CFURL",  "CFBundle", "CFReadStream", "CFError"};
};

TypeNames& TheTypeNames() {
    // The table is allocated once and never freed, so registrations and lookups keep working while
    // the process exits.
    static TypeNames& names = *new TypeNames();
    return names;
}

}  // namespace

CFTypeID RegisterCFType(const char* name) {
    TypeNames& table = TheTypeNames();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.names.emplace_back(name);
    // With the twelve built-in entries, the first registered type gets id 12.
    return table.names.size() - 1;
}

}  // namespace nimbrel::port

using nimbrel::port::AsObject;

CFTypeID CFGetTypeID(CFTypeRef object) {
    return object == nullptr ? 0 : AsObject(object)->TypeID();
}

CFTypeRef CFRetain(CFTypeRef object) {
    if (object != nullptr) {
        AsObject(object)->Retain();
    }
    return object;
}

void CFRelease(CFTypeRef object) {
    if (object != nullptr) {
        AsObject(object)->Release();
    }
}

CFIndex CFGetRetainCount(CFTypeRef object) {
    return object == nullptr ? 0 : AsObject(object)->RetainCount();
}

Boolean CFEqual(CFTypeRef first, CFTypeRef second) {
    if (first == second) {
        return true;
    }
    if (first == nullptr || second == nullptr) {
        return false;
    }
    const __CFObject* left = AsObject(first);
    const __CFObject* right = AsObject(second);
    // Type ids are compared first because Equals may only be called with an object of its own
    // type.
    return left->TypeID() == right->TypeID() && left->Equals(*right);
}

CFHashCode CFHash(CFTypeRef object) {
    return object == nullptr ? 0 : AsObject(object)->Hash();
}

CFStringRef CFCopyTypeIDDescription(CFTypeID typeID) {
    std::string name;
    {
        nimbrel::port::TypeNames& table = nimbrel::port::TheTypeNames();
        std::lock_guard<std::mutex> lock(table.mutex);
        // Id 0 is the empty placeholder entry, so it counts as unknown, as do ids past the end of
        // the table.
        if (typeID == 0 || typeID >= table.names.size()) {
            return nullptr;
        }
        name = table.names[typeID];
    }
    // The string is built after the lock is released; the caller owns it.
    return nimbrel::port::CreateCFStringFromUTF8(name);
}
