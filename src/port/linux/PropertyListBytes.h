#pragma once

// The bytes of a property list on their way to the parser. The steps before parsing (converting
// the text of an XML list to UTF-8, cutting out what nests too deeply) mostly find nothing to do,
// so the bytes stay a view of the caller's data until a step has to write new ones.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace nimbrel::port {

// The parser takes 32-bit lengths.
inline constexpr std::size_t kMaximumPropertyListSize = std::numeric_limits<std::uint32_t>::max();

class PropertyListBytes {
  public:
    explicit PropertyListBytes(std::string_view original) : _view(original) {}
    PropertyListBytes(const PropertyListBytes&) = delete;
    PropertyListBytes& operator=(const PropertyListBytes&) = delete;

    std::string_view View() const { return _view; }

    void SkipPrefix(std::size_t count) { _view.remove_prefix(count); }

    void Replace(std::string bytes) {
        _owned = std::move(bytes);
        _view = _owned;
    }

  private:
    std::string _owned;
    std::string_view _view;
};

}  // namespace nimbrel::port
