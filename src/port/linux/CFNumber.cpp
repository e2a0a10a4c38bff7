/*
 * Implements the two immortal boolean constants and numbers stored either as a 64-bit integer or
 * as a double. CFNumberCreate reads the caller's value by the size and kind that ShapeOf gives for
 * the requested type, then widens it. CFNumberGetValue narrows the stored value into the requested
 * shape. Once the arguments pass, it always writes a result and returns whether that result is
 * exact.
 */
#include "port/CFNumber.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#include "CFRuntime.h"

using nimbrel::port::kBooleanTypeID;
using nimbrel::port::kNumberTypeID;

struct __CFBoolean final : __CFObject {
    constexpr explicit __CFBoolean(bool state)
        : __CFObject(kBooleanTypeID, Lifetime::Immortal), value(state) {}
    void Destroy() const override {}

    const bool value;
};

namespace {
// Built at compile time and never freed, since their Destroy does nothing.
constinit const __CFBoolean trueObject(true);
constinit const __CFBoolean falseObject(false);
}  // namespace

constinit const CFBooleanRef kCFBooleanTrue = &trueObject;
constinit const CFBooleanRef kCFBooleanFalse = &falseObject;

CFTypeID CFBooleanGetTypeID() {
    return kBooleanTypeID;
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
    const __CFBoolean* object = nimbrel::port::Checked<const __CFBoolean>(boolean, kBooleanTypeID);
    // Anything that is not a boolean reads as false.
    return object != nullptr && object->value;
}

struct __CFNumber final : __CFObject {
    explicit __CFNumber(std::int64_t number)
        : __CFObject(kNumberTypeID), isFloat(false), integer(number) {}
    explicit __CFNumber(double number)
        : __CFObject(kNumberTypeID), isFloat(true), floating(number) {}

    // Integers and doubles compare by value: 1 equals 1.0. long double holds every int64 exactly.
    long double Value() const { return isFloat ? floating : static_cast<long double>(integer); }
    bool Equals(const __CFObject& other) const override {
        const __CFNumber& number = static_cast<const __CFNumber&>(other);
        if (!isFloat && !number.isFloat) {
            return integer == number.integer;
        }
        return Value() == number.Value();
    }
    // Hashing the same long double that Equals compares keeps 1 and 1.0 on one hash.
    CFHashCode Hash() const override { return std::hash<long double>{}(Value()); }
    void Destroy() const override { delete this; }

    const bool isFloat;
    const std::int64_t integer = 0;
    const double floating = 0;
};

namespace {

enum class Storage { Integer, Floating };

struct TypeShape {
    Storage storage;
    std::size_t size;
};

// Maps each type to its storage kind and byte size. An unknown type gives nothing, which makes
// creation return null and CFNumberGetValue return false.
std::optional<TypeShape> ShapeOf(CFNumberType type) {
    switch (type) {
        case kCFNumberSInt8Type:
        case kCFNumberCharType:
            return TypeShape{Storage::Integer, 1};
        case kCFNumberSInt16Type:
        case kCFNumberShortType:
            return TypeShape{Storage::Integer, 2};
        case kCFNumberSInt32Type:
        case kCFNumberIntType:
            return TypeShape{Storage::Integer, 4};
        case kCFNumberSInt64Type:
        case kCFNumberLongType:
        case kCFNumberLongLongType:
        case kCFNumberCFIndexType:
        case kCFNumberNSIntegerType:
            return TypeShape{Storage::Integer, 8};
        case kCFNumberFloat32Type:
        case kCFNumberFloatType:
            return TypeShape{Storage::Floating, 4};
        case kCFNumberFloat64Type:
        case kCFNumberDoubleType:
        case kCFNumberCGFloatType:
            return TypeShape{Storage::Floating, 8};
    }
    return std::nullopt;
}

// Load and Store copy bytes through memcpy, so the caller's buffer need not be aligned for T.
template <typename T>
T Load(const void* value) {
    T result;
    std::memcpy(&result, value, sizeof result);
    return result;
}

template <typename T>
bool Store(T result, bool exact, void* value) {
    std::memcpy(value, &result, sizeof result);
    return exact;
}

template <typename Int>
bool StoreInteger(const __CFNumber& number, void* value) {
    constexpr auto minimum = std::numeric_limits<Int>::min();
    constexpr auto maximum = std::numeric_limits<Int>::max();
    if (!number.isFloat) {
        std::int64_t integer = number.integer;
        // An integer outside Int's range is clamped and reported inexact: 300 into int8 stores 127
        // and returns false.
        Int clamped = integer < minimum ? minimum : integer > maximum ? maximum : Int(integer);
        return Store(clamped, clamped == integer, value);
    }
    double floating = number.floating;
    // NaN has no integer value; it stores 0 and reports inexact.
    if (std::isnan(floating)) {
        return Store(Int{0}, false, value);
    }
    // The minimum and maximum + 1 are powers of two (negated for the minimum), so these
    // comparisons are exact.
    if (floating < static_cast<double>(minimum)) {
        return Store(minimum, false, value);
    }
    // -minimum equals maximum + 1, so 200.0 into int8 meets 128 here and stores 127.
    if (floating >= -static_cast<double>(minimum)) {
        return Store(maximum, false, value);
    }
    // In range, the value is cut toward zero and is exact only without a fraction: 3.7 stores 3
    // and returns false, while -2.0 stores -2 and returns true.
    Int cut = static_cast<Int>(floating);
    return Store(cut, static_cast<double>(cut) == floating, value);
}

template <typename Float>
bool StoreFloating(const __CFNumber& number, void* value) {
    if (number.isFloat) {
        Float converted = static_cast<Float>(number.floating);
        // Exact when the narrowed value converts back to the same double, or when both are NaN,
        // since NaN never equals itself; 0.1 is not exact as a float.
        bool exact = static_cast<double>(converted) == number.floating ||
                     (std::isnan(converted) && std::isnan(number.floating));
        return Store(converted, exact, value);
    }
    Float converted = static_cast<Float>(number.integer);
    // The round trip is compared in long double: 16777217 into float becomes 16777216 and reports
    // inexact.
    long double back = converted;
    return Store(converted, back == static_cast<long double>(number.integer), value);
}

}  // namespace

CFTypeID CFNumberGetTypeID() {
    return kNumberTypeID;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value) {
    std::optional<TypeShape> shape = ShapeOf(type);
    if (!shape || value == nullptr) {
        return nullptr;
    }
    if (shape->storage == Storage::Floating) {
        // float is widened to double exactly; integers of 1, 2 or 4 bytes are sign-extended to 64
        // bits below.
        return new __CFNumber(shape->size == 4 ? double{Load<float>(value)} : Load<double>(value));
    }
    switch (shape->size) {
        case 1:
            return new __CFNumber(std::int64_t{Load<std::int8_t>(value)});
        case 2:
            return new __CFNumber(std::int64_t{Load<std::int16_t>(value)});
        case 4:
            return new __CFNumber(std::int64_t{Load<std::int32_t>(value)});
        default:
            return new __CFNumber(Load<std::int64_t>(value));
    }
}

CFNumberType CFNumberGetType(CFNumberRef number) {
    // Only two types are ever reported, whatever type the number was created with, and a rejected
    // reference reports the integer type.
    return CFNumberIsFloatType(number) ? kCFNumberFloat64Type : kCFNumberSInt64Type;
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
    const __CFNumber* object = nimbrel::port::Checked<const __CFNumber>(number, kNumberTypeID);
    return object != nullptr && object->isFloat;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value) {
    const __CFNumber* object = nimbrel::port::Checked<const __CFNumber>(number, kNumberTypeID);
    std::optional<TypeShape> shape = ShapeOf(type);
    // Nothing is written when the number, type or buffer is rejected.
    if (object == nullptr || !shape || value == nullptr) {
        return false;
    }
    if (shape->storage == Storage::Floating) {
        return shape->size == 4 ? StoreFloating<float>(*object, value)
                                : StoreFloating<double>(*object, value);
    }
    switch (shape->size) {
        case 1:
            return StoreInteger<std::int8_t>(*object, value);
        case 2:
            return StoreInteger<std::int16_t>(*object, value);
        case 4:
            return StoreInteger<std::int32_t>(*object, value);
        default:
            return StoreInteger<std::int64_t>(*object, value);
    }
}
