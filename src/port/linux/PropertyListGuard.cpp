#include "PropertyListGuard.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace nimbrel::port {
namespace {

// <plist>, the containers, and one leaf element inside the innermost.
constexpr int kMaximumElementDepth = kMaximumPropertyListNesting + 2;

// The position after `terminator`, searched from `from`; npos when it never comes.
std::size_t After(std::string_view text, std::size_t from, std::string_view terminator) {
    std::size_t found = text.find(terminator, from);
    return found == std::string_view::npos ? found : found + terminator.size();
}

// The position after the '>' that ends the tag opened at `from`; quoted attribute values may hold
// a '>'.
std::size_t AfterTag(std::string_view text, std::size_t from) {
    char quote = '\0';
    for (std::size_t position = from + 1; position < text.size(); ++position) {
        char c = text[position];
        if (quote != '\0') {
            quote = c == quote ? '\0' : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return position + 1;
        }
    }
    return std::string_view::npos;
}

}  // namespace

bool XMLPropertyListIsWithinLimits(std::string_view text) {
    int depth = 0;
    std::size_t position = text.find('<');
    while (position != std::string_view::npos && position < text.size()) {
        std::string_view rest = text.substr(position);
        std::size_t next;
        if (rest.starts_with("<!--")) {
            next = After(text, position + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            next = After(text, position + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            next = After(text, position + 2, "?>");
        } else {
            next = AfterTag(text, position);
            if (next == std::string_view::npos) {
                break;
            }
            bool closing = rest.starts_with("</") || rest.starts_with("<!");
            bool selfClosing = text[next - 2] == '/';
            if (rest.starts_with("</")) {
                depth = depth > 0 ? depth - 1 : 0;
            } else if (!closing && !selfClosing && ++depth > kMaximumElementDepth) {
                return false;
            }
        }
        if (next == std::string_view::npos) {
            break;
        }
        position = text.find('<', next);
    }
    return true;
}

namespace {

// The object table of a binary list: the trailer's 32 bytes at the end give the sizes of offsets
// and object references, the object count, the top object and where the offset table starts.
class BinaryObjectTable {
  public:
    static std::optional<BinaryObjectTable> Read(std::string_view bytes) {
        constexpr std::size_t kHeaderSize = 8;
        constexpr std::size_t kTrailerSize = 32;
        if (bytes.size() < kHeaderSize + kTrailerSize) {
            return std::nullopt;
        }
        BinaryObjectTable table(bytes);
        std::size_t trailer = bytes.size() - kTrailerSize;
        table._offsetSize = static_cast<unsigned char>(bytes[trailer + 6]);
        table._referenceSize = static_cast<unsigned char>(bytes[trailer + 7]);
        std::uint64_t count = table.Number(trailer + 8, 8);
        std::uint64_t top = table.Number(trailer + 16, 8);
        std::uint64_t tableStart = table.Number(trailer + 24, 8);
        bool sane = table._offsetSize >= 1 && table._offsetSize <= 8 && table._referenceSize >= 1 &&
                    table._referenceSize <= 8 && count > 0 && top < count &&
                    tableStart >= kHeaderSize && tableStart <= trailer &&
                    count <= (trailer - tableStart) / table._offsetSize;
        if (!sane) {
            return std::nullopt;
        }
        table._objectCount = count;
        table._top = top;
        table._tableStart = tableStart;
        return table;
    }

    std::uint64_t ObjectCount() const { return _objectCount; }
    std::uint64_t Top() const { return _top; }

    // The references that the object holds (for a dictionary its keys, then its values); nothing
    // when the object lies outside the data or its references do, or when a dictionary key is no
    // text or holds a NUL character (the parser cuts such an ASCII key short and aborts the
    // process on a UTF-16 one).
    std::optional<std::vector<std::uint64_t>> References(std::uint64_t object) const {
        std::optional<std::uint64_t> start = Offset(object);
        if (!start) {
            return std::nullopt;
        }
        std::uint64_t offset = *start;
        unsigned char marker = static_cast<unsigned char>(_bytes[offset]);
        unsigned kind = marker >> 4;
        if (kind != 0xA && kind != 0xC && kind != 0xD) {
            return std::vector<std::uint64_t>{};
        }
        std::uint64_t position = offset + 1;
        std::optional<std::uint64_t> found = Count(marker, position);
        if (!found) {
            return std::nullopt;
        }
        std::uint64_t count = *found;
        std::uint64_t referenceCount = kind == 0xD ? count * 2 : count;
        if (count > _tableStart || referenceCount > (_tableStart - position) / _referenceSize) {
            return std::nullopt;
        }
        std::vector<std::uint64_t> references;
        references.reserve(referenceCount);
        for (std::uint64_t i = 0; i < referenceCount; ++i) {
            std::uint64_t reference = Number(position + i * _referenceSize, _referenceSize);
            if (reference >= _objectCount || (kind == 0xD && i < count && !IsKeyText(reference))) {
                return std::nullopt;
            }
            references.push_back(reference);
        }
        return references;
    }

  private:
    explicit BinaryObjectTable(std::string_view bytes) : _bytes(bytes) {}

    std::optional<std::uint64_t> Offset(std::uint64_t object) const {
        std::uint64_t offset = Number(_tableStart + object * _offsetSize, _offsetSize);
        if (offset < 8 || offset >= _tableStart) {
            return std::nullopt;
        }
        return offset;
    }

    // The element count of the object whose marker byte precedes `position`: the marker's low
    // half, or when that is 0xF the integer object that follows; `position` moves past it.
    std::optional<std::uint64_t> Count(unsigned char marker, std::uint64_t& position) const {
        std::uint64_t count = marker & 0x0F;
        if (count != 0x0F) {
            return count;
        }
        if (position >= _tableStart) {
            return std::nullopt;
        }
        unsigned char countMarker = static_cast<unsigned char>(_bytes[position]);
        std::uint64_t size = std::uint64_t{1} << (countMarker & 0x0F);
        if ((countMarker >> 4) != 0x1 || size > 8 || size > _tableStart - position - 1) {
            return std::nullopt;
        }
        count = Number(position + 1, size);
        position += 1 + size;
        return count;
    }

    // ASCII (0x5) or UTF-16 (0x6) text without a NUL character, inside the data.
    bool IsKeyText(std::uint64_t object) const {
        std::optional<std::uint64_t> offset = Offset(object);
        if (!offset) {
            return false;
        }
        unsigned char marker = static_cast<unsigned char>(_bytes[*offset]);
        unsigned kind = marker >> 4;
        if (kind != 0x5 && kind != 0x6) {
            return false;
        }
        std::uint64_t position = *offset + 1;
        std::optional<std::uint64_t> count = Count(marker, position);
        std::uint64_t unit = kind == 0x6 ? 2 : 1;
        if (!count || *count > (_tableStart - position) / unit) {
            return false;
        }
        for (std::uint64_t i = 0; i < *count; ++i) {
            if (Number(position + i * unit, unit) == 0) {
                return false;
            }
        }
        return true;
    }

    // Big-endian, `size` bytes at `position`; callers keep the range inside the data.
    std::uint64_t Number(std::uint64_t position, std::uint64_t size) const {
        std::uint64_t value = 0;
        for (std::uint64_t i = 0; i < size; ++i) {
            value = (value << 8) | static_cast<unsigned char>(_bytes[position + i]);
        }
        return value;
    }

    std::string_view _bytes;
    unsigned _offsetSize = 0;
    unsigned _referenceSize = 0;
    std::uint64_t _objectCount = 0;
    std::uint64_t _top = 0;
    std::uint64_t _tableStart = 0;
};

// Height and expanded size per object, each computed once; the recursion ends at the nesting
// limit, so a reference cycle is refused as too deep.
class ExpansionMeasure {
  public:
    explicit ExpansionMeasure(const BinaryObjectTable& table)
        : _table(table), _values(table.ObjectCount(), 0), _heights(table.ObjectCount(), 0) {}

    bool Fits() {
        return Measure(_table.Top(), 1) && _values[_table.Top()] <= kMaximumPropertyListValues;
    }

  private:
    bool Measure(std::uint64_t object, int depth) {
        if (_heights[object] != 0) {
            return depth + _heights[object] - 1 <= kMaximumPropertyListNesting + 1;
        }
        if (depth > kMaximumPropertyListNesting + 1) {
            return false;
        }
        std::optional<std::vector<std::uint64_t>> references = _table.References(object);
        if (!references) {
            return false;
        }
        std::uint64_t values = 1;
        int height = 1;
        for (std::uint64_t child : *references) {
            if (!Measure(child, depth + 1)) {
                return false;
            }
            values += _values[child];
            if (values > kMaximumPropertyListValues) {
                return false;
            }
            height = std::max(height, _heights[child] + 1);
        }
        _values[object] = values;
        _heights[object] = height;
        return true;
    }

    const BinaryObjectTable& _table;
    std::vector<std::uint64_t> _values;
    std::vector<int> _heights;
};

}  // namespace

bool BinaryPropertyListIsWithinLimits(std::string_view bytes) {
    std::optional<BinaryObjectTable> table = BinaryObjectTable::Read(bytes);
    return table && ExpansionMeasure(*table).Fits();
}

}  // namespace nimbrel::port
