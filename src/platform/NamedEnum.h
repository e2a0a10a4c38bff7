/*
 * NamedEnumTraits supplies the stringised member list. NamedEnum counts its commas to get the
 * member count and parses each member's value in constant expressions. It also keeps a writable
 * copy of that text, in which EnsureNames overwrites the end of each name with a zero, so the name
 * pointers point into the copy. The macro runs EnsureNames during static initialisation, and
 * NameOf runs it again, guarded by a flag, in case it is asked first.
 */
#pragma once

// Enumerations whose member names are available as text at run time without allocating.
// Each is declared once; the enumerator list is stringised into its declaration text, from which
// the values are computed at compile time and the names are cut out of a static buffer on start.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nimbrel::platform {

// Has no definition; each enumeration gets a specialisation whose declaration member holds the
// member list text.
template <typename Enum>
struct NamedEnumTraits;  // declaration text, specialised by NIMBREL_NAMED_ENUM

namespace named_enum_detail {

// One member per comma, which holds because the text ends with a comma and values are plain
// literals; "Id,IsRoot,Count," gives 3.
constexpr std::size_t CountMembers(std::string_view declaration) {
    std::size_t count = 0;
    for (char c : declaration) {
        count += c == ',' ? 1 : 0;
    }
    return count;
}

constexpr bool IsCutCharacter(char c) {
    // A name ends at the first of these, so "Success = 0" yields "Success"; a member with none of
    // them keeps its whole text as its name.
    return c == '=' || c == ' ' || c == '\t' || c == '\n';
}

// Reads an optional minus, an optional 0x or 0X, then digits of that base up to the first
// character that is none; " 0x1F" gives 31, and text with no digits gives 0.
constexpr std::int64_t ParseLiteral(std::string_view text) {
    std::size_t position = 0;
    while (position < text.size() && (text[position] == ' ' || text[position] == '\t')) {
        ++position;
    }
    bool negative = position < text.size() && text[position] == '-';
    position += negative ? 1 : 0;
    std::int64_t base = 10;
    if (text.substr(position, 2) == "0x" || text.substr(position, 2) == "0X") {
        base = 16;
        position += 2;
    }
    std::int64_t value = 0;
    for (; position < text.size(); ++position) {
        char c = text[position];
        std::int64_t digit = c >= '0' && c <= '9'   ? c - '0'
                             : c >= 'a' && c <= 'f' ? c - 'a' + 10
                             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                    : -1;
        if (digit < 0 || digit >= base) {
            break;
        }
        value = value * base + digit;
    }
    return negative ? -value : value;
}

template <std::size_t Count>
constexpr std::array<std::int64_t, Count> ParseValues(std::string_view declaration) {
    std::array<std::int64_t, Count> values{};
    std::int64_t next = 0;
    std::size_t start = 0;
    for (std::size_t member = 0; member < Count; ++member) {
        std::size_t end = declaration.find(',', start);
        std::string_view text = declaration.substr(start, end - start);
        std::size_t equals = text.find('=');
        // A member without '=' takes one more than the member before it, and the first member 0:
        // "Unknown = 0,UserSession = 1," gives 0 and 1, "Id,IsRoot," also gives 0 and 1.
        values[member] =
            equals == std::string_view::npos ? next : ParseLiteral(text.substr(equals + 1));
        next = values[member] + 1;
        start = end + 1;
    }
    return values;
}

template <std::size_t Size>
constexpr std::array<char, Size> CopyText(std::string_view text) {
    std::array<char, Size> storage{};
    for (std::size_t i = 0; i < text.size(); ++i) {
        storage[i] = text[i];
    }
    return storage;
}

}  // namespace named_enum_detail

template <typename Enum>
class NamedEnum {
  public:
    static constexpr std::string_view declaration = NamedEnumTraits<Enum>::declaration;
    static_assert(!declaration.empty() && declaration.back() == ',',
                  "the declaration text ends with a comma");
    static_assert(declaration.find(", ") == std::string_view::npos,
                  "no blank may follow a comma: names are cut from the member texts");

    static constexpr std::size_t memberCount = named_enum_detail::CountMembers(declaration);
    static constexpr std::array<std::int64_t, memberCount> values =
        named_enum_detail::ParseValues<memberCount>(declaration);

    static void EnsureNames() {
        // The flag makes the calls that every NameOf makes return at once; the names come from the
        // unchanged declaration text, so a second pass would cut the same places.
        if (_initialised) {
            return;
        }
        std::size_t offset = 0;
        for (std::size_t member = 0; member < memberCount; ++member) {
            std::size_t end = declaration.find(',', offset);
            std::string_view text = declaration.substr(offset, end - offset);
            std::size_t cut = 0;
            while (cut < text.size() && !named_enum_detail::IsCutCharacter(text[cut])) {
                ++cut;
            }
            // offset indexes declaration and _storage alike, since _storage is its copy; the zero
            // goes over the cut character or, for a bare name, over its comma.
            _names[member] = _storage.data() + offset;
            _storage[offset + cut] = '\0';
            offset += text.size() + 1;
        }
        _initialised = true;
    }

    static std::optional<std::size_t> IndexOf(std::int64_t value) {
        // Linear search; when two members share a value, the first one's name is returned.
        for (std::size_t member = 0; member < memberCount; ++member) {
            if (values[member] == value) {
                return member;
            }
        }
        return std::nullopt;
    }

    // Absent for a value that is no member, such as 9 for ResultCode, whose members run from 0 to
    // 8.
    static std::optional<const char*> NameOf(std::int64_t value) {
        EnsureNames();
        std::optional<std::size_t> index = IndexOf(value);
        if (!index) {
            return std::nullopt;
        }
        return _names[*index];
    }

  private:
    // Writable because EnsureNames cuts the names in place; one element longer than the text.
    static inline std::array<char, declaration.size() + 1> _storage =
        named_enum_detail::CopyText<declaration.size() + 1>(declaration);
    static inline std::array<const char*, memberCount> _names{};
    static inline bool _initialised = false;
};

// The name of a member, or nothing for a value that is no member.
template <typename Enum>
std::optional<const char*> NameOf(Enum value) {
    // Widened to 64 bits, the type in which the values were parsed.
    return NamedEnum<Enum>::NameOf(static_cast<std::int64_t>(value));
}

}  // namespace nimbrel::platform

// Declares `enum class Name : Underlying { members }` with its names. The member list is written
// without blanks after the commas and with a trailing comma; clang-format is kept off around it.
#define NIMBREL_NAMED_ENUM(Name, Underlying, ...)                     \
    enum class Name : Underlying { __VA_ARGS__ };                     \
    template <>                                                       \
    struct NamedEnumTraits<Name> {                                    \
        static constexpr std::string_view declaration = #__VA_ARGS__; \
    };                                                                \
    inline const bool Name##NamesReady = (NamedEnum<Name>::EnsureNames(), true)
