/*
 * Implements dictionaries as an unordered_map of plain pointers, with hashing and key comparison
 * taken from the key callbacks. Each dictionary copies its key and value callbacks and routes
 * every insertion, replacement, removal and destruction through their retain and release entries.
 * CFDictionaryCreate and the mutable setter both go through Set. A rejected reference reads as an
 * empty dictionary.
 */
#include "port/CFDictionary.h"

#include <functional>
#include <unordered_map>

#include "CFRuntime.h"

using nimbrel::port::kDictionaryTypeID;

namespace {

const void* RetainObject(CFAllocatorRef, const void* value) {
    return CFRetain(value);
}
void ReleaseObject(CFAllocatorRef, const void* value) {
    CFRelease(value);
}

// Without a hash callback, keys hash by address.
struct KeyHash {
    CFDictionaryHashCallBack hash;
    std::size_t operator()(const void* key) const {
        return hash != nullptr ? hash(key) : std::hash<const void*>{}(key);
    }
};

struct KeyEqual {
    CFDictionaryEqualCallBack equal;
    // Identical pointers always match, so a lookup with the stored key object succeeds even
    // without an equal callback.
    bool operator()(const void* first, const void* second) const {
        return first == second || (equal != nullptr && equal(first, second));
    }
};

}  // namespace

const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{0,       RetainObject, ReleaseObject,
                                                             nullptr, CFEqual,      CFHash};
// Has the same entries as the CFType key callbacks, so string keys are retained rather than
// copied.
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks{
    0, RetainObject, ReleaseObject, nullptr, CFEqual, CFHash};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{0, RetainObject, ReleaseObject,
                                                                 nullptr, CFEqual};

struct __CFDictionary final : __CFObject {
    using Map = std::unordered_map<const void*, const void*, KeyHash, KeyEqual>;

    // entries is built from keyCallBacks, which works only because keyCallBacks is declared, and
    // so initialised, before entries; reordering the fields would hand the map uninitialised
    // callbacks. Null callback pointers give all-null callbacks: no retain, no release, address
    // hashing and address equality.
    __CFDictionary(const CFDictionaryKeyCallBacks* keys, const CFDictionaryValueCallBacks* values,
                   bool isMutable)
        : __CFObject(kDictionaryTypeID),
          keyCallBacks(keys != nullptr ? *keys : CFDictionaryKeyCallBacks{}),
          valueCallBacks(values != nullptr ? *values : CFDictionaryValueCallBacks{}),
          isMutable(isMutable),
          entries(0, KeyHash{keyCallBacks.hash}, KeyEqual{keyCallBacks.equal}) {}
    ~__CFDictionary() {
        for (const auto& [key, value] : entries) {
            ReleaseKey(key);
            ReleaseValue(value);
        }
    }

    const void* RetainValue(const void* value) const {
        return valueCallBacks.retain != nullptr ? valueCallBacks.retain(kCFAllocatorDefault, value)
                                                : value;
    }
    void ReleaseValue(const void* value) const {
        if (valueCallBacks.release != nullptr) {
            valueCallBacks.release(kCFAllocatorDefault, value);
        }
    }
    void ReleaseKey(const void* key) const {
        if (keyCallBacks.release != nullptr) {
            keyCallBacks.release(kCFAllocatorDefault, key);
        }
    }

    void Set(const void* key, const void* value) {
        // Retaining the new value before releasing the old one keeps a value that is set again
        // under its own key from being destroyed in between.
        const void* retained = RetainValue(value);
        auto found = entries.find(key);
        // On replacement the key already stored stays, and the caller's key is neither retained
        // nor kept.
        if (found != entries.end()) {
            ReleaseValue(found->second);
            found->second = retained;
            return;
        }
        const void* retainedKey =
            keyCallBacks.retain != nullptr ? keyCallBacks.retain(kCFAllocatorDefault, key) : key;
        entries.emplace(retainedKey, retained);
    }

    void Remove(const void* key) {
        auto found = entries.find(key);
        if (found != entries.end()) {
            const void* oldKey = found->first;
            const void* oldValue = found->second;
            // The entry leaves the map before its key and value are released, so the map never
            // holds a pointer to an object that the release may have destroyed.
            entries.erase(found);
            ReleaseKey(oldKey);
            ReleaseValue(oldValue);
        }
    }

    // Looks up each key in the other dictionary with the other's hashing, then compares values
    // with this dictionary's value equal callback, or by address without one.
    bool Equals(const __CFObject& other) const override {
        const __CFDictionary& dictionary = static_cast<const __CFDictionary&>(other);
        if (entries.size() != dictionary.entries.size()) {
            return false;
        }
        for (const auto& [key, value] : entries) {
            auto found = dictionary.entries.find(key);
            if (found == dictionary.entries.end()) {
                return false;
            }
            bool same = valueCallBacks.equal != nullptr ? valueCallBacks.equal(value, found->second)
                                                        : value == found->second;
            if (!same) {
                return false;
            }
        }
        return true;
    }
    // Equal dictionaries have equal counts, so hashing the count keeps their hashes equal.
    CFHashCode Hash() const override { return entries.size(); }
    void Destroy() const override { delete this; }

    const CFDictionaryKeyCallBacks keyCallBacks;
    const CFDictionaryValueCallBacks valueCallBacks;
    const bool isMutable;
    Map entries;
};

namespace {

__CFDictionary* AsDictionary(CFDictionaryRef dictionary) {
    return nimbrel::port::Checked<__CFDictionary>(dictionary, kDictionaryTypeID);
}

}  // namespace

CFTypeID CFDictionaryGetTypeID() {
    return kDictionaryTypeID;
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                   CFIndex count, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) {
    if (count < 0 || (count > 0 && (keys == nullptr || values == nullptr))) {
        return nullptr;
    }
    __CFDictionary* dictionary = new __CFDictionary(keyCallBacks, valueCallBacks, false);
    // Duplicate keys keep the last value: keys {a, a} with values {1, 2} give one entry, a to 2.
    for (CFIndex i = 0; i < count; ++i) {
        dictionary->Set(keys[i], values[i]);
    }
    return dictionary;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks) {
    // The capacity is only checked for sign.
    return capacity < 0 ? nullptr : new __CFDictionary(keyCallBacks, valueCallBacks, true);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary) {
    const __CFDictionary* object = AsDictionary(dictionary);
    return object == nullptr ? 0 : static_cast<CFIndex>(object->entries.size());
}

const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key) {
    // Gives null both for a missing key and for a stored null value; CFDictionaryGetValueIfPresent
    // tells them apart.
    const void* value = nullptr;
    CFDictionaryGetValueIfPresent(dictionary, key, &value);
    return value;
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dictionary, const void* key,
                                      const void** value) {
    const __CFDictionary* object = AsDictionary(dictionary);
    if (object == nullptr) {
        return false;
    }
    auto found = object->entries.find(key);
    if (found == object->entries.end()) {
        return false;
    }
    // value may be null, as CFDictionaryContainsKey passes it; on a miss *value is never written.
    if (value != nullptr) {
        *value = found->second;
    }
    return true;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef dictionary, const void* key) {
    return CFDictionaryGetValueIfPresent(dictionary, key, nullptr);
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary, const void** keys,
                                  const void** values) {
    const __CFDictionary* object = AsDictionary(dictionary);
    if (object == nullptr) {
        return;
    }
    // keys and values, when given, must each hold CFDictionaryGetCount entries. Both are filled in
    // the same map order, so keys[i] pairs with values[i], but that order follows the hash table,
    // not insertion.
    std::size_t index = 0;
    for (const auto& [key, value] : object->entries) {
        if (keys != nullptr) {
            keys[index] = key;
        }
        if (values != nullptr) {
            values[index] = value;
        }
        ++index;
    }
}

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value) {
    __CFDictionary* object = AsDictionary(dictionary);
    // Writes to a dictionary made by CFDictionaryCreate are ignored, here and in
    // CFDictionaryRemoveValue.
    if (object != nullptr && object->isMutable) {
        object->Set(key, value);
    }
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef dictionary, const void* key) {
    __CFDictionary* object = AsDictionary(dictionary);
    if (object != nullptr && object->isMutable) {
        object->Remove(key);
    }
}
