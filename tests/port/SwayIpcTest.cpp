// The i3-compatible IPC of sway: the framing, the reading of the tree that GET_TREE answers, and
// the connection to a compositor that misbehaves in the ways a peer process can.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SwayIpcConnection.h"
#include "SwayIpcFraming.h"
#include "SwaySession.h"
#include "SwayTree.h"
#include "UniqueFd.h"
#include "support/TempDir.h"

namespace {

using nimbrel::port::SwayIpcConnection;
using nimbrel::port::UniqueFd;
using Clock = std::chrono::steady_clock;

// Builds the header by hand, the mark followed by length and type as raw 32-bit values in host
// byte order, so the encoder is checked against it.
std::string Header(std::uint32_t length, std::uint32_t type) {
    std::string bytes(nimbrel::port::kSwayIpcMagic);
    bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
    bytes.append(reinterpret_cast<const char*>(&type), sizeof type);
    return bytes;
}

TEST(SwayIpcFramingTest, AMessageIsTheMarkTheLengthTheTypeAndThePayload) {
    // The length field counts payload bytes only: 2 for {}, and 0 for an empty payload, which
    // leaves the header alone.
    EXPECT_EQ(nimbrel::port::EncodeSwayIpcMessage(4, "{}"), Header(2, 4) + "{}");
    EXPECT_EQ(nimbrel::port::EncodeSwayIpcMessage(4, ""), Header(0, 4));
}

TEST(SwayIpcFramingTest, HeadersThatAreNoneAreRefusedWithTheirReason) {
    const std::uint32_t limit = nimbrel::port::kSwayIpcReplyLimit;
    struct Case {
        const char* label;
        std::string bytes;
        std::optional<std::uint32_t> length;  // nothing: refused
        std::string failure;
    };
    // The limit is inclusive: exactly kSwayIpcReplyLimit passes, while one more is refused with
    // both numbers, as is UINT32_MAX. Fewer bytes than a full header are refused with their count,
    // 13 or 0, and changing the mark's last byte refuses the header.
    const Case cases[] = {
        {"a whole header", Header(17, 4), 17, ""},
        {"a length at the limit", Header(limit, 4), limit, ""},
        {"a length past the limit", Header(limit + 1, 4), std::nullopt,
         "a message of " + std::to_string(limit + 1) + " bytes, more than the " +
             std::to_string(limit) + " taken"},
        {"the largest length", Header(UINT32_MAX, 4), std::nullopt,
         "a message of 4294967295 bytes, more than the " + std::to_string(limit) + " taken"},
        {"a cut header", Header(17, 4).substr(0, 13), std::nullopt, "a message header of 13 bytes"},
        {"no bytes", "", std::nullopt, "a message header of 0 bytes"},
        {"another mark", "i3-ipX" + Header(17, 4).substr(6), std::nullopt,
         "a message without the i3-ipc mark"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string failure;
        auto header = nimbrel::port::DecodeSwayIpcHeader(c.bytes, failure);
        // ASSERT stops a case before a refused header is read.
        ASSERT_EQ(header.has_value(), c.length.has_value());
        if (header) {
            EXPECT_EQ(header->length, *c.length);
            // Every accepted case is built with type 4.
            EXPECT_EQ(header->type, 4u);
        } else {
            EXPECT_EQ(failure, c.failure);
        }
    }
}

// A tree as sway sends it, with the given node as the one window of workspace "1".
std::string TreeWith(const std::string& window, bool workspaceFocused = false) {
    // The __i3 output with its scratch workspace comes before HEADLESS-1, so the search passes a
    // branch without focus first; workspaceFocused puts the focus on workspace 1 itself.
    return R"({"id":1,"type":"root","name":"root","focused":false,"nodes":[
      {"id":2,"type":"output","name":"__i3","focused":false,"nodes":[
        {"id":3,"type":"workspace","name":"__i3_scratch","focused":false,"nodes":[]}]},
      {"id":4,"type":"output","name":"HEADLESS-1","focused":false,"nodes":[
        {"id":5,"type":"workspace","name":"1","focused":)" +
           std::string(workspaceFocused ? "true" : "false") + R"(,"nodes":[)" + window +
           R"(],"floating_nodes":[]}]}]})";
}

TEST(SwayTreeTest, TheFocusedWindowIsFoundInAnyTreeOrItsAbsenceSaid) {
    const std::string native =
        R"({"id":6,"type":"con","focused":true,"name":"News, W\u00ebather","pid":4242,)"
        R"("app_id":"foot","shell":"xdg_shell","window":null,"nodes":[],"floating_nodes":[]})";
    // With shell xwayland and a null app_id, the appId comes from the class in window_properties,
    // and the X window number is kept.
    const std::string xwayland =
        R"({"id":7,"type":"con","focused":true,"name":"X, t\u00eftle","pid":77,"app_id":null,)"
        R"("shell":"xwayland","window":4194354,"window_properties":{"class":"Xmessage",)"
        R"("instance":"xmessage","title":"X, t\u00eftle"},"nodes":[]})";
    const std::string unfocused =
        R"({"id":6,"type":"con","focused":false,"name":"behind","pid":4242,"app_id":"foot"})";
    // Builds 5000 levels of nested containers around the focused one and closes exactly as many,
    // plus the root.
    std::string deep = R"({"type":"root","nodes":[)";
    for (int level = 0; level < 5000; ++level) {
        deep += R"({"type":"con","nodes":[)";
    }
    deep += R"({"type":"con","focused":true,"pid":9,"name":"deep"})";
    for (int level = 0; level < 5000; ++level) {
        deep += "]}";
    }
    deep += "]}";
    std::string longTitle;
    // 3000 escaped characters of two UTF-8 bytes each make 6000 bytes; the expected title keeps
    // 2048 of them, 4096 bytes, so the cut lands between characters.
    for (int i = 0; i < 3000; ++i) {
        longTitle += "\\u00e9";
    }
    std::string cutTitle;
    for (int i = 0; i < 2048; ++i) {
        cutTitle += "é";
    }
    // Two bytes that are not valid UTF-8 inside the name; each turns into one U+FFFD in the
    // expected title.
    std::string latin1Title = R"({"type":"con","focused":true,"pid":5,"name":"Gr)";
    latin1Title += "\xfc\xdf";
    latin1Title += R"(e"})";

    // malformed is set only when the text is not JSON or its top is not an object; every other
    // failure comes from a tree that could be read.
    struct Case {
        const char* label;
        std::string json;
        std::optional<nimbrel::port::SwayFocusedView> view;
        bool malformed;
        std::string failure;
    };
    using View = nimbrel::port::SwayFocusedView;
    // floating_nodes are searched as well as nodes. The pid must be a JSON integer that fits pid_t
    // and is not negative, so a string, 4294967296 and -1 all give no process. focused counts only
    // as true, not 1; children that are not lists of objects are skipped; and a focused workspace
    // is no window, with its name cut to 256 bytes in the text.
    const Case cases[] = {
        {"a native window", TreeWith(native), View{4242, "foot", "News, Wëather", false, {}}, false,
         ""},
        {"a window of an X client", TreeWith(xwayland),
         View{77, "Xmessage", "X, tïtle", true, 4194354u}, false, ""},
        {"a floating window",
         R"({"type":"root","nodes":[{"type":"workspace","nodes":[],"floating_nodes":[)"
         R"({"type":"floating_con","focused":true,"pid":8,"app_id":"pop","name":"up"}]}]})",
         View{8, "pop", "up", false, {}}, false, ""},
        {"a tree deeper than any stack", deep, View{9, "", "deep", false, {}}, false, ""},
        {"a title past the limit is cut before a character",
         R"({"type":"con","focused":true,"pid":3,"name":")" + longTitle + R"("})",
         View{3, "", cutTitle, false, {}}, false, ""},
        {"bytes of another encoding in a title", latin1Title,
         View{5, "", "Gr\uFFFD\uFFFDe", false, {}}, false, ""},
        {"a title that is null", R"({"type":"con","focused":true,"pid":3,"name":null})",
         View{3, "", "", false, {}}, false, ""},
        {"an empty workspace in focus", TreeWith("", true), std::nullopt, false,
         "The compositor's focus is on the workspace \"1\", which is no window"},
        {"a focused workspace of a long name",
         R"({"type":"workspace","focused":true,"name":")" + std::string(5000, 'w') + R"("})",
         std::nullopt, false,
         "The compositor's focus is on the workspace \"" + std::string(256, 'w') +
             "\", which is no window"},
        {"nothing focused", TreeWith(unfocused), std::nullopt, false,
         "The compositor names no focused window"},
        {"a focused window without a process",
         R"({"type":"con","focused":true,"name":"no pid","nodes":[]})", std::nullopt, false,
         "The compositor names no process for the focused window"},
        {"a process id that is no number", R"({"type":"con","focused":true,"pid":"42"})",
         std::nullopt, false, "The compositor names no process for the focused window"},
        {"a process id past pid_t", R"({"type":"con","focused":true,"pid":4294967296})",
         std::nullopt, false, "The compositor names no process for the focused window"},
        {"a negative process id", R"({"type":"con","focused":true,"pid":-1})", std::nullopt, false,
         "The compositor names no process for the focused window"},
        {"focused given as a number", R"({"type":"con","focused":1,"pid":3})", std::nullopt, false,
         "The compositor names no focused window"},
        {"children that are no list", R"({"type":"root","nodes":{"a":1},"floating_nodes":7})",
         std::nullopt, false, "The compositor names no focused window"},
        {"children that are no objects", R"({"type":"root","nodes":[1,"two",null,[]]})",
         std::nullopt, false, "The compositor names no focused window"},
        {"a cut tree", TreeWith(native).substr(0, 200), std::nullopt, true,
         "The compositor's tree is malformed: not JSON"},
        {"no JSON at all", std::string("\x00\xff garbage", 10), std::nullopt, true,
         "The compositor's tree is malformed: not JSON"},
        {"nothing", "", std::nullopt, true, "The compositor's tree is malformed: not JSON"},
        {"a list", "[]", std::nullopt, true, "The compositor's tree is malformed: not an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        nimbrel::port::SwayTreeReading reading = nimbrel::port::ReadFocusedView(c.json);
        EXPECT_EQ(reading.malformed, c.malformed);
        // ASSERT stops a case whose view presence differs before the view is dereferenced, and
        // prints the failure text.
        ASSERT_EQ(reading.view.has_value(), c.view.has_value()) << reading.failure;
        if (c.view) {
            // A missing app_id or a null name compares as an empty string, as the deep and
            // null-title cases expect.
            EXPECT_EQ(reading.view->processId, c.view->processId);
            EXPECT_EQ(reading.view->appId, c.view->appId);
            EXPECT_EQ(reading.view->title, c.view->title);
            EXPECT_EQ(reading.view->xwayland, c.view->xwayland);
            EXPECT_EQ(reading.view->x11Window, c.view->x11Window);
        } else {
            EXPECT_EQ(reading.failure, c.failure);
        }
    }
}

}  // namespace
