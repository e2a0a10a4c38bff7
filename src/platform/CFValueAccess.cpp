/*
 * Helpers that check the CoreFoundation type of a value and convert strings, booleans, dictionary
 * entries and string arrays into standard C++ types. Dictionary readers go through
 * GetDictionaryValueIfTypeMatches, which checks the dictionary, key and value types in turn;
 * string conversion goes through StringFromCFString. Failures return a ResultCode or an empty
 * optional, and they are logged as errors when the caller passes kLogFailures.
 */
#include "platform/CFValueAccess.h"

#include "logging/Logger.h"
#include "platform/ScopedCFRef.h"
#include "port/CFNumber.h"

namespace nimbrel::platform {
namespace {

// The logging argument is compared with exactly this value; any other value keeps the error logs
// quiet.
constexpr int kLogFailures = 1;

std::string TypeDescription(CFTypeID type, const char* fallback) {
    // If the description cannot be created or converted, StringFromCFString fails and the fallback
    // text is returned.
    ScopedCFRef description(CFCopyTypeIDDescription(type));
    std::string text;
    if (StringFromCFString(description.get(), text) != ResultCode::Success) {
        return fallback;
    }
    return text;
}

}  // namespace

// A mismatch or nullptr is only logged at debug level, since callers decide whether it is an
// error.
bool ObjectIsOfType(CFTypeRef object, CFTypeID expected) {
    if (object == nullptr) {
        logging::LogDebug("ObjectIsOfType",
                          "Got nullptr, expected " +
                              TypeDescription(expected, "(expected type not representable)"));
        return false;
    }
    CFTypeID actual = CFGetTypeID(object);
    if (actual == expected) {
        return true;
    }
    logging::LogDebug("ObjectIsOfType",
                      "Value is of type " + TypeDescription(actual, "(unknown type)") +
                          ", expected " + TypeDescription(expected, "(unknown type)"));
    return false;
}

ResultCode StringFromCFString(CFTypeRef string, std::string& target) {
    if (string == nullptr || !ObjectIsOfType(string, CFStringGetTypeID())) {
        return ResultCode::InvalidParameter;
    }
    CFStringRef text = static_cast<CFStringRef>(string);
    CFIndex length = CFStringGetLength(text);
    if (length == 0) {
        target.clear();
        return ResultCode::Success;
    }
    // CFStringGetCStringPtr may return nullptr when it has no direct UTF-8 pointer; the code then
    // converts into its own buffer.
    if (const char* direct = CFStringGetCStringPtr(text, kCFStringEncodingUTF8)) {
        target = direct;
        return ResultCode::Success;
    }
    CFRange whole = CFRangeMake(0, length);
    CFIndex needed = 0;
    // The first call passes no buffer and only measures the UTF-8 byte count into needed; its
    // return value counts converted characters, so a result below length means some characters
    // could not be converted.
    if (CFStringGetBytes(text, whole, kCFStringEncodingUTF8, 0, false, nullptr, 0, &needed) !=
        length) {
        return ResultCode::ConversionFailure;
    }
    // The extra zero byte keeps the converted text terminated for c_str.
    std::string buffer(static_cast<std::size_t>(needed) + 1, '\0');
    if (CFStringGetBytes(text, whole, kCFStringEncodingUTF8, 0, false,
                         reinterpret_cast<UInt8*>(buffer.data()), needed, nullptr) != length) {
        return ResultCode::ConversionFailure;
    }
    target = buffer.c_str();
    return ResultCode::Success;
}

ResultCode CFStringFromString(const std::string& text, CFStringRef& place) {
    // The whole text, zero bytes included: cutting it at the first zero would name another file
    // or another key than the caller asked for.
    CFStringRef string =
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
    if (string == nullptr) {
        return ResultCode::ConversionFailure;
    }
    place = string;
    return ResultCode::Success;
}

// The checks run in order: dictionary type, key type, presence, value type. A missing key is
// NotAvailable, a wrong value type is TypeMismatch, and place changes only on Success.
ResultCode GetDictionaryValueIfTypeMatches(CFTypeRef dictionary, CFTypeRef key, CFTypeID expected,
                                           CFTypeRef& place, int logging) {
    constexpr const char* kSource = "GetDictionaryValueIfTypeMatches";
    if (!ObjectIsOfType(dictionary, CFDictionaryGetTypeID())) {
        if (logging == kLogFailures) {
            logging::LogError(kSource, "Dictionary must be of type CFDictionary.");
        }
        return ResultCode::InvalidParameter;
    }
    if (!ObjectIsOfType(key, CFStringGetTypeID())) {
        if (logging == kLogFailures) {
            logging::LogError(kSource, "Key must be of type CFString.");
        }
        return ResultCode::InvalidParameter;
    }
    CFTypeRef value = CFDictionaryGetValue(static_cast<CFDictionaryRef>(dictionary), key);
    if (value == nullptr) {
        if (logging == kLogFailures) {
            std::string keyText = "(key not representable)";
            // A failed conversion leaves keyText unchanged, so the placeholder is logged.
            StringFromCFString(key, keyText);
            logging::LogError(kSource, "Could not read key " + keyText + " from dictionary");
        }
        return ResultCode::NotAvailable;
    }
    // Not logged as an error here; ObjectIsOfType has already written the debug message.
    if (!ObjectIsOfType(value, expected)) {
        return ResultCode::TypeMismatch;
    }
    place = value;
    return ResultCode::Success;
}

std::optional<bool> BoolValueFromDictionary(CFTypeRef dictionary, CFStringRef key, int logging) {
    CFTypeRef value = nullptr;
    if (GetDictionaryValueIfTypeMatches(dictionary, key, CFBooleanGetTypeID(), value, logging) !=
        ResultCode::Success) {
        return std::nullopt;
    }
    return CFBooleanGetValue(static_cast<CFBooleanRef>(value)) != 0;
}

std::optional<std::string> StringValueFromDictionary(CFTypeRef dictionary, CFStringRef key,
                                                     int logging) {
    CFTypeRef value = nullptr;
    if (GetDictionaryValueIfTypeMatches(dictionary, key, CFStringGetTypeID(), value, logging) !=
        ResultCode::Success) {
        return std::nullopt;
    }
    std::string text;
    ResultCode code = StringFromCFString(value, text);
    if (code != ResultCode::Success) {
        if (logging == kLogFailures) {
            logging::LogError("StringValueFromDictionary",
                              std::string("CFString read from dictionary could not be converted "
                                          "to std::string: ") +
                                  NameText(code));
        }
        return std::nullopt;
    }
    return text;
}

std::optional<std::vector<std::string>> VectorFromStringArray(CFArrayRef array, int logging) {
    constexpr const char* kSource = "VectorFromStringArray";
    if (array == nullptr) {
        if (logging == kLogFailures) {
            logging::LogError(kSource, "Invalid CFArray reference");
        }
        return std::nullopt;
    }
    // The vector is sized up front and each element is converted in place; any non-string or
    // unconvertible element makes the whole result empty.
    std::vector<std::string> strings(static_cast<std::size_t>(CFArrayGetCount(array)));
    for (std::size_t i = 0; i < strings.size(); ++i) {
        CFTypeRef element = CFArrayGetValueAtIndex(array, static_cast<CFIndex>(i));
        if (!ObjectIsOfType(element, CFStringGetTypeID())) {
            if (logging == kLogFailures) {
                logging::LogError(kSource, "Array does not contain CFStringRefs");
            }
            return std::nullopt;
        }
        if (StringFromCFString(element, strings[i]) != ResultCode::Success) {
            return std::nullopt;
        }
    }
    return strings;
}

std::optional<std::vector<std::string>> StringVectorFromDictionary(CFDictionaryRef dictionary,
                                                                   CFStringRef key, int logging) {
    constexpr const char* kSource = "StringVectorFromDictionary";
    if (dictionary == nullptr) {
        logging::LogError(kSource, "Passed in nullptr as CFDictionary");
        return std::nullopt;
    }
    CFTypeRef value = nullptr;
    // This message is logged whatever the logging argument says, on top of any message from the
    // lookup itself.
    if (GetDictionaryValueIfTypeMatches(dictionary, key, CFArrayGetTypeID(), value, logging) !=
        ResultCode::Success) {
        std::string keyText;
        StringFromCFString(key, keyText);
        logging::LogError(kSource, "Could not retrieve value for key <" + keyText + ">");
        return std::nullopt;
    }
    // Element errors are always logged here, regardless of the caller's logging argument.
    return VectorFromStringArray(static_cast<CFArrayRef>(value), kLogFailures);
}

std::optional<std::vector<std::string>> StringVectorFromDictionary(CFDictionaryRef dictionary,
                                                                   const std::string& key,
                                                                   int logging) {
    CFStringRef keyString = nullptr;
    if (CFStringFromString(key, keyString) != ResultCode::Success) {
        logging::LogError("StringVectorFromDictionary",
                          "Could not convert <" + key + " to CFString");
        return std::nullopt;
    }
    // CFStringFromString creates a new string that this function owns; heldKey holds it while the
    // lookup uses keyString.
    ScopedCFRef heldKey(keyString);
    return StringVectorFromDictionary(dictionary, keyString, logging);
}

}  // namespace nimbrel::platform
