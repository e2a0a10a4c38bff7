#include "PropertyListGuard.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel::port {
namespace {

constexpr unsigned kArray = 0xA;
constexpr unsigned kSet = 0xC;
constexpr unsigned kDictionary = 0xD;

// Where an object's references lie in the data; none for an object that is no container.
struct ObjectLayout {
    unsigned kind = 0;  // the high half of the marker byte
    std::uint64_t marker = 0;
    std::uint64_t count = 0;      // where a count too large for the marker is written
    std::uint64_t countSize = 0;  // 0: the count is the marker's low half
    // For a dictionary its keys, then its values.
    std::uint64_t references = 0;
    std::uint64_t referenceCount = 0;
};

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

    // The layout of the object; nothing when the object lies outside the data or its references
    // do, or when a dictionary key is no text or holds a NUL character (the parser cuts such an
    // ASCII key short and aborts the process on a UTF-16 one).
    std::optional<ObjectLayout> CheckedLayout(std::uint64_t object) const {
        std::optional<ObjectLayout> layout = Layout(object);
        if (!layout) {
            return std::nullopt;
        }
        for (std::uint64_t i = 0; i < layout->referenceCount; ++i) {
            std::uint64_t reference = Reference(*layout, i);
            bool isKey = layout->kind == kDictionary && i < layout->referenceCount / 2;
            if (reference >= _objectCount || (isKey && !IsKeyText(reference))) {
                return std::nullopt;
            }
        }
        return layout;
    }

    std::uint64_t Reference(const ObjectLayout& layout, std::uint64_t index) const {
        return Number(layout.references + index * _referenceSize, _referenceSize);
    }

    // The data with the dictionary laid out as `layout` holding only the entries at the indexes
    // `kept`, in place: its count and references shrink into the room they had, and every other
    // object stays where it is.
    std::string WithEntries(const ObjectLayout& layout,
                            const std::vector<std::uint64_t>& kept) const {
        std::uint64_t entries = layout.referenceCount / 2;
        std::string bytes(_bytes);
        if (layout.countSize == 0) {
            bytes[layout.marker] = static_cast<char>((kDictionary << 4) | kept.size());
        } else {
            PutNumber(bytes, layout.count, layout.countSize, kept.size());
        }
        std::uint64_t position = layout.references;
        for (std::uint64_t first : {std::uint64_t{0}, entries}) {
            for (std::uint64_t entry : kept) {
                PutNumber(bytes, position, _referenceSize, Reference(layout, first + entry));
                position += _referenceSize;
            }
        }
        return bytes;
    }

  private:
    explicit BinaryObjectTable(std::string_view bytes) : _bytes(bytes) {}

    // Nothing when the object or its references lie outside the data.
    std::optional<ObjectLayout> Layout(std::uint64_t object) const {
        std::optional<std::uint64_t> start = Offset(object);
        if (!start) {
            return std::nullopt;
        }
        ObjectLayout layout;
        layout.marker = *start;
        unsigned char marker = static_cast<unsigned char>(_bytes[*start]);
        layout.kind = marker >> 4;
        if (layout.kind != kArray && layout.kind != kSet && layout.kind != kDictionary) {
            return layout;
        }
        std::uint64_t position = *start + 1;
        std::optional<std::uint64_t> found = Count(marker, position);
        if (!found) {
            return std::nullopt;
        }
        std::uint64_t count = *found;
        std::uint64_t referenceCount = layout.kind == kDictionary ? count * 2 : count;
        if (count > _tableStart || referenceCount > (_tableStart - position) / _referenceSize) {
            return std::nullopt;
        }
        if (position != *start + 1) {
            layout.count = *start + 2;
            layout.countSize = position - layout.count;
        }
        layout.references = position;
        layout.referenceCount = referenceCount;
        return layout;
    }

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

    static void PutNumber(std::string& bytes, std::uint64_t position, std::uint64_t size,
                          std::uint64_t value) {
        for (std::uint64_t i = size; i-- > 0; value >>= 8) {
            bytes[position + i] = static_cast<char>(value & 0xFF);
        }
    }

    std::string_view _bytes;
    unsigned _offsetSize = 0;
    unsigned _referenceSize = 0;
    std::uint64_t _objectCount = 0;
    std::uint64_t _top = 0;
    std::uint64_t _tableStart = 0;
};

// For every object that the top reaches: how many containers deep it nests and how many values it
// expands to once every reference is counted separately, both capped just past their limits. The
// walk keeps its path in memory rather than on the stack, since a list may nest far deeper than
// any stack reaches before it is found too deep.
class ObjectGraphMeasure {
  public:
    static constexpr int kLevelsCap = kMaximumPropertyListNesting + 1;
    static constexpr std::uint64_t kValuesCap = kMaximumPropertyListValues + 1;

    explicit ObjectGraphMeasure(const BinaryObjectTable& table)
        : _table(table),
          _states(table.ObjectCount(), State::Unvisited),
          _levels(table.ObjectCount(), 0),
          _values(table.ObjectCount(), 0) {}

    // False when an object is damaged or contains itself.
    bool Run() {
        std::vector<Frame> path;
        if (!Enter(_table.Top(), path)) {
            return false;
        }
        while (!path.empty()) {
            Frame& frame = path.back();
            if (frame.next == frame.layout.referenceCount) {
                Finish(frame);
                path.pop_back();
                continue;
            }
            std::uint64_t child = _table.Reference(frame.layout, frame.next++);
            if (_states[child] == State::Open) {
                return false;
            }
            if (_states[child] == State::Unvisited && !Enter(child, path)) {
                return false;
            }
        }
        return true;
    }

    int Levels(std::uint64_t object) const { return _levels[object]; }
    std::uint64_t Values(std::uint64_t object) const { return _values[object]; }

  private:
    enum class State : unsigned char { Unvisited, Open, Done };

    struct Frame {
        std::uint64_t object;
        ObjectLayout layout;
        std::uint64_t next;
    };

    bool Enter(std::uint64_t object, std::vector<Frame>& path) {
        std::optional<ObjectLayout> layout = _table.CheckedLayout(object);
        if (!layout) {
            return false;
        }
        _states[object] = State::Open;
        path.push_back({object, *layout, 0});
        return true;
    }

    void Finish(const Frame& frame) {
        int levels = 0;
        std::uint64_t values = 1;
        for (std::uint64_t i = 0; i < frame.layout.referenceCount; ++i) {
            std::uint64_t child = _table.Reference(frame.layout, i);
            levels = std::max(levels, _levels[child]);
            values = std::min(values + _values[child], kValuesCap);
        }
        unsigned kind = frame.layout.kind;
        if (kind == kArray || kind == kSet || kind == kDictionary) {
            levels = std::min(levels + 1, kLevelsCap);
        }
        _levels[frame.object] = levels;
        _values[frame.object] = values;
        _states[frame.object] = State::Done;
    }

    const BinaryObjectTable& _table;
    std::vector<State> _states;
    std::vector<int> _levels;
    std::vector<std::uint64_t> _values;
};

bool FitsWhole(const BinaryObjectTable& table, const ObjectGraphMeasure& measure) {
    return measure.Levels(table.Top()) <= kMaximumPropertyListNesting &&
           measure.Values(table.Top()) <= kMaximumPropertyListValues;
}

bool PassesWhole(std::string_view bytes) {
    std::optional<BinaryObjectTable> table = BinaryObjectTable::Read(bytes);
    if (!table) {
        return false;
    }
    ObjectGraphMeasure measure(*table);
    return measure.Run() && FitsWhole(*table, measure);
}

// The list without the root dictionary's entries whose values nest too deeply; nothing when the
// root is no dictionary.
std::optional<std::string> WithoutDeepEntries(const BinaryObjectTable& table,
                                              const ObjectGraphMeasure& measure) {
    std::optional<ObjectLayout> root = table.CheckedLayout(table.Top());
    if (root->kind != kDictionary) {
        return std::nullopt;
    }
    std::uint64_t entries = root->referenceCount / 2;
    std::vector<std::uint64_t> kept;
    for (std::uint64_t entry = 0; entry < entries; ++entry) {
        if (measure.Levels(table.Reference(*root, entries + entry)) < kMaximumPropertyListNesting) {
            kept.push_back(entry);
        }
    }
    return table.WithEntries(*root, kept);
}

}  // namespace

bool AdmitBinaryPropertyList(PropertyListBytes& bytes) {
    std::optional<BinaryObjectTable> table = BinaryObjectTable::Read(bytes.View());
    if (!table) {
        return false;
    }
    ObjectGraphMeasure measure(*table);
    if (!measure.Run()) {
        return false;
    }
    if (FitsWhole(*table, measure)) {
        return true;
    }
    // Objects of a hostile list may overlap the root's references that the cut rewrites, so the
    // list as cut must pass again on its own.
    std::optional<std::string> cut = WithoutDeepEntries(*table, measure);
    if (!cut || !PassesWhole(*cut)) {
        return false;
    }
    bytes.Replace(std::move(*cut));
    return true;
}

}  // namespace nimbrel::port
