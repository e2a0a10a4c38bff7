#include "PropertyListGuard.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::port {
namespace {

constexpr unsigned kArray = 0xA;
constexpr unsigned kSet = 0xC;
constexpr unsigned kDictionary = 0xD;

struct ObjectReferences {
    unsigned kind;  // the high half of the object's marker byte
    // For a dictionary its keys, then its values.
    std::vector<std::uint64_t> references;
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

    // The references that the object holds; nothing when the object lies outside the data or its
    // references do, or when a dictionary key is no text or holds a NUL character (the parser
    // cuts such an ASCII key short and aborts the process on a UTF-16 one).
    std::optional<ObjectReferences> References(std::uint64_t object) const {
        std::optional<ContainerLayout> layout = Layout(object);
        if (!layout) {
            return std::nullopt;
        }
        ObjectReferences found{layout->kind, {}};
        found.references.reserve(layout->referenceCount);
        for (std::uint64_t i = 0; i < layout->referenceCount; ++i) {
            std::uint64_t reference =
                Number(layout->references + i * _referenceSize, _referenceSize);
            bool isKey = layout->kind == kDictionary && i < layout->referenceCount / 2;
            if (reference >= _objectCount || (isKey && !IsKeyText(reference))) {
                return std::nullopt;
            }
            found.references.push_back(reference);
        }
        return found;
    }

    // The data with the dictionary `object` (one that References accepted) holding only the
    // entries at the indexes `kept`, in place: its count and references shrink into the room they
    // had, and every other object stays where it is.
    std::string WithEntries(std::uint64_t object, const std::vector<std::uint64_t>& kept) const {
        ContainerLayout layout = *Layout(object);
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
                std::uint64_t reference =
                    Number(layout.references + (first + entry) * _referenceSize, _referenceSize);
                PutNumber(bytes, position, _referenceSize, reference);
                position += _referenceSize;
            }
        }
        return bytes;
    }

  private:
    struct ContainerLayout {
        unsigned kind = 0;
        std::uint64_t marker = 0;
        std::uint64_t count = 0;      // where a count too large for the marker is written
        std::uint64_t countSize = 0;  // 0: the count is the marker's low half
        std::uint64_t references = 0;
        std::uint64_t referenceCount = 0;  // none for an object that is no container
    };

    explicit BinaryObjectTable(std::string_view bytes) : _bytes(bytes) {}

    // Nothing when the object or its references lie outside the data.
    std::optional<ContainerLayout> Layout(std::uint64_t object) const {
        std::optional<std::uint64_t> start = Offset(object);
        if (!start) {
            return std::nullopt;
        }
        ContainerLayout layout;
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
            if (frame.next == frame.children.references.size()) {
                Finish(frame);
                path.pop_back();
                continue;
            }
            std::uint64_t child = frame.children.references[frame.next++];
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
        ObjectReferences children;
        std::size_t next = 0;
    };

    bool Enter(std::uint64_t object, std::vector<Frame>& path) {
        std::optional<ObjectReferences> children = _table.References(object);
        if (!children) {
            return false;
        }
        _states[object] = State::Open;
        path.push_back({object, std::move(*children), 0});
        return true;
    }

    void Finish(const Frame& frame) {
        int levels = 0;
        std::uint64_t values = 1;
        for (std::uint64_t child : frame.children.references) {
            levels = std::max(levels, _levels[child]);
            values = std::min(values + _values[child], kValuesCap);
        }
        unsigned kind = frame.children.kind;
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

// The indexes of the entries whose values nest shallowly enough inside the root; nothing when the
// entries kept still expand too far.
std::optional<std::vector<std::uint64_t>> EntriesToKeep(const ObjectReferences& root,
                                                        const ObjectGraphMeasure& measure) {
    std::uint64_t entries = root.references.size() / 2;
    std::vector<std::uint64_t> kept;
    std::uint64_t values = 1;
    for (std::uint64_t entry = 0; entry < entries; ++entry) {
        std::uint64_t key = root.references[entry];
        std::uint64_t value = root.references[entries + entry];
        if (measure.Levels(value) < kMaximumPropertyListNesting) {
            kept.push_back(entry);
            values += measure.Values(key) + measure.Values(value);
            if (values > kMaximumPropertyListValues) {
                return std::nullopt;
            }
        }
    }
    return kept;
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
    std::uint64_t top = table->Top();
    if (measure.Levels(top) <= kMaximumPropertyListNesting) {
        return measure.Values(top) <= kMaximumPropertyListValues;
    }
    std::optional<ObjectReferences> root = table->References(top);
    if (root->kind != kDictionary) {
        return false;
    }
    std::optional<std::vector<std::uint64_t>> kept = EntriesToKeep(*root, measure);
    if (!kept) {
        return false;
    }
    bytes.Replace(table->WithEntries(top, *kept));
    return true;
}

}  // namespace nimbrel::port
