// EscapeJsonString: the escaped text between quotes must be one JSON string that reads back as
// the input (with U+FFFD for bytes that form no UTF-8), and no raw control byte may remain.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "FuzzCheck.h"
#include "Utf8Reference.h"
#include "platform/JsonText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nimbrel::fuzz::Require;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string escaped = nimbrel::platform::EscapeJsonString(input);
    for (char c : escaped) {
        Require(static_cast<unsigned char>(c) >= 0x20, "a control byte was left raw");
    }
    const nlohmann::json parsed = nlohmann::json::parse("\"" + escaped + "\"", nullptr, false);
    Require(!parsed.is_discarded() && parsed.is_string(), "the escaped text is no JSON string");
    Require(parsed.get_ref<const std::string&>() == nimbrel::fuzz::DecodedWithReplacement(input),
            "the JSON string does not read back as the input");
    return 0;
}
