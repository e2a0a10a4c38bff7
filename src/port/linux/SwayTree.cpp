/*
 * Finds the focused window in sway's GET_TREE JSON. The text is first made valid UTF-8, then
 * parsed without exceptions while a callback drops every member that is not read. An iterative
 * depth-first walk picks the first node marked focused, and ViewOf turns it into a process id, an
 * app id, a title and, for X clients, the X window. Each outcome is a SwayTreeReading: a view, a
 * malformed tree, or the reason there is no window.
 */
#include "SwayTree.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

#include "Utf8Text.h"
#include "X11Title.h"

namespace nimbrel::port {

namespace {

using Json = nlohmann::json;

// Node types and names quoted in a no-window reason are cut to this many bytes.
constexpr std::size_t kNodeNameBytes = 256;

// Malformed readings set the flag: the answer was no usable tree at all.
SwayTreeReading Malformed(std::string why) {
    return {std::nullopt, true, "The compositor's tree is malformed: " + std::move(why)};
}

// A well-formed tree whose focus is not on a window, so malformed stays false.
SwayTreeReading NoView(std::string why) {
    return {std::nullopt, false, std::move(why)};
}

// The members read below; the tree's others (geometry, marks, ...) are dropped while parsing, which
// spares most of the building of the tree.
bool KeepReadMembers(int, Json::parse_event_t event, Json& parsed) {
    // Only key events are filtered; returning false for a key drops that key's whole value, so
    // unread subtrees are never built.
    if (event != Json::parse_event_t::key) {
        return true;
    }
    static constexpr std::string_view kRead[] = {
        "nodes", "floating_nodes", "focused",           "type", "name", "pid", "app_id",
        "shell", "window",         "window_properties", "class"};
    const auto& key = parsed.get_ref<const std::string&>();
    return std::find(std::begin(kRead), std::end(kRead), key) != std::end(kRead);
}

const Json* Member(const Json& node, const char* key) {
    if (!node.is_object()) {
        return nullptr;
    }
    auto found = node.find(key);
    return found == node.end() ? nullptr : &*found;
}

std::string Text(const Json& node, const char* key) {
    const Json* value = Member(node, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

std::optional<std::int64_t> Integer(const Json& node, const char* key) {
    const Json* value = Member(node, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // An unsigned number past INT64_MAX, a float, or a value of any other kind gives nothing
    // rather than a converted value.
    if (value->is_number_unsigned()) {
        auto number = value->get<std::uint64_t>();
        return number <= INT64_MAX ? std::optional<std::int64_t>(number) : std::nullopt;
    }
    return value->is_number_integer() ? std::optional(value->get<std::int64_t>()) : std::nullopt;
}

bool IsFocused(const Json& node) {
    const Json* focused = Member(node, "focused");
    return focused != nullptr && focused->is_boolean() && focused->get<bool>();
}

// The first node marked focused, looked for without recursion: the tree's depth is the sender's
// choice.
const Json* FindFocused(const Json& root) {
    // A stack: a node's floating_nodes are pushed before its nodes, each list reversed, so nodes
    // come off first and in order, which makes a depth-first pre-order walk.
    std::vector<const Json*> pending{&root};
    while (!pending.empty()) {
        const Json* node = pending.back();
        pending.pop_back();
        if (IsFocused(*node)) {
            return node;
        }
        for (const char* children : {"floating_nodes", "nodes"}) {
            const Json* list = Member(*node, children);
            if (list != nullptr && list->is_array()) {
                for (auto child = list->rbegin(); child != list->rend(); ++child) {
                    pending.push_back(&*child);
                }
            }
        }
    }
    return nullptr;
}

SwayTreeReading ViewOf(const Json& node) {
    std::string type = Text(node, "type");
    // Only con and floating_con nodes are windows; a focused workspace or output is reported by
    // its type and name.
    if (type != "con" && type != "floating_con") {
        // The reason is logged: the compositor's names in it are cut like titles.
        return NoView("The compositor's focus is on the " +
                      CutAtUtf8Boundary(type.empty() ? "node" : type, kNodeNameBytes) + " \"" +
                      CutAtUtf8Boundary(Text(node, "name"), kNodeNameBytes) +
                      "\", which is no window");
    }
    std::optional<std::int64_t> pid = Integer(node, "pid");
    // The pid must be positive and fit an int, so the cast to pid_t keeps its value.
    if (!pid || *pid <= 0 || *pid > INT_MAX) {
        return NoView("The compositor names no process for the focused window");
    }
    SwayFocusedView view;
    view.processId = static_cast<pid_t>(*pid);
    view.title = CutAtUtf8Boundary(Text(node, "name"), kMaximumTitleBytes);
    view.xwayland = Text(node, "shell") == "xwayland";
    // X clients give their WM_CLASS class as the app id, and may carry an X window id, which is
    // kept only within 1 to UINT32_MAX.
    if (view.xwayland) {
        const Json* properties = Member(node, "window_properties");
        view.appId = properties != nullptr ? Text(*properties, "class") : std::string();
        std::optional<std::int64_t> window = Integer(node, "window");
        if (window && *window > 0 && *window <= UINT32_MAX) {
            view.x11Window = static_cast<std::uint32_t>(*window);
        }
    } else {
        view.appId = Text(node, "app_id");
    }
    return {std::move(view), false, {}};
}

}  // namespace

SwayTreeReading ReadFocusedView(std::string_view json) {
    // A title that an X client stored in another encoding reaches the tree as it is; one such
    // byte would make the whole tree unreadable as JSON.
    std::string repaired;
    if (!IsValidUtf8(json)) {
        repaired = ValidUtf8(json);
        json = repaired;
    }
    // With exceptions turned off, text that cannot be parsed gives a discarded value instead of
    // throwing.
    Json tree = Json::parse(json, KeepReadMembers, false);
    if (tree.is_discarded()) {
        return Malformed("not JSON");
    }
    // A top-level array or scalar parses but cannot be a tree.
    if (!tree.is_object()) {
        return Malformed("not an object");
    }
    const Json* focused = FindFocused(tree);
    if (focused == nullptr) {
        return NoView("The compositor names no focused window");
    }
    return ViewOf(*focused);
}

}  // namespace nimbrel::port
