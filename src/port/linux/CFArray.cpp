/*
 * Implements the array type on the shared object runtime. Each array copies the callbacks it was
 * created with and stores plain pointers in a vector. Every value goes through the retain callback
 * on append and the release callback on destruction. Public functions reach the object through
 * AsArray, and a reference it rejects reads as an empty array: the count is 0, lookups give null
 * and appends are ignored.
 */
#include "port/CFArray.h"

#include <vector>

#include "CFRuntime.h"

using nimbrel::port::kArrayTypeID;

namespace {

const void* RetainObject(CFAllocatorRef, const void* value) {
    return CFRetain(value);
}
void ReleaseObject(CFAllocatorRef, const void* value) {
    CFRelease(value);
}

}  // namespace

// These callbacks retain each element on insertion, release it on destruction and compare with
// CFEqual; passing null instead stores raw pointers compared by address.
const CFArrayCallBacks kCFTypeArrayCallBacks{0, RetainObject, ReleaseObject, nullptr, CFEqual};

struct __CFArray final : __CFObject {
    // A null callbacks pointer gives all-null callbacks. The struct is copied, so the caller's
    // struct need not outlive the array.
    __CFArray(const CFArrayCallBacks* callBacks, bool isMutable)
        : __CFObject(kArrayTypeID),
          callBacks(callBacks != nullptr ? *callBacks : CFArrayCallBacks{}),
          isMutable(isMutable) {}
    ~__CFArray() {
        if (callBacks.release != nullptr) {
            for (const void* value : values) {
                callBacks.release(kCFAllocatorDefault, value);
            }
        }
    }

    void Append(const void* value) {
        values.push_back(callBacks.retain != nullptr ? callBacks.retain(kCFAllocatorDefault, value)
                                                     : value);
    }

    // Compares element by element, in order, using this array's equal callback, or by address when
    // it has none.
    bool Equals(const __CFObject& other) const override {
        const __CFArray& array = static_cast<const __CFArray&>(other);
        if (values.size() != array.values.size()) {
            return false;
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            bool same = callBacks.equal != nullptr ? callBacks.equal(values[i], array.values[i])
                                                   : values[i] == array.values[i];
            if (!same) {
                return false;
            }
        }
        return true;
    }
    // Hashing the count keeps equal arrays on equal hashes, because equal arrays always have equal
    // sizes.
    CFHashCode Hash() const override { return values.size(); }
    void Destroy() const override { delete this; }

    const CFArrayCallBacks callBacks;
    const bool isMutable;
    std::vector<const void*> values;
};

namespace {

__CFArray* AsArray(CFArrayRef array) {
    return nimbrel::port::Checked<__CFArray>(array, kArrayTypeID);
}

}  // namespace

CFTypeID CFArrayGetTypeID() {
    return kArrayTypeID;
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex count,
                         const CFArrayCallBacks* callBacks) {
    // A null values pointer is accepted only with count 0, which gives an empty array.
    if (count < 0 || (values == nullptr && count > 0)) {
        return nullptr;
    }
    __CFArray* array = new __CFArray(callBacks, false);
    array->values.reserve(static_cast<std::size_t>(count));
    for (CFIndex i = 0; i < count; ++i) {
        array->Append(values[i]);
    }
    return array;
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity,
                                       const CFArrayCallBacks* callBacks) {
    // The capacity is only checked for sign; nothing is reserved.
    return capacity < 0 ? nullptr : new __CFArray(callBacks, true);
}

CFIndex CFArrayGetCount(CFArrayRef array) {
    const __CFArray* object = AsArray(array);
    return object == nullptr ? 0 : static_cast<CFIndex>(object->values.size());
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
    const __CFArray* object = AsArray(array);
    // An index outside 0..count-1 returns null, which reads the same as a stored null value.
    if (object == nullptr || index < 0 ||
        static_cast<std::size_t>(index) >= object->values.size()) {
        return nullptr;
    }
    return object->values[static_cast<std::size_t>(index)];
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value) {
    __CFArray* object = AsArray(array);
    // Appending to an array made by CFArrayCreate does nothing.
    if (object != nullptr && object->isMutable) {
        object->Append(value);
    }
}
