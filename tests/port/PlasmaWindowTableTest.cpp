/*
 * Tests PlasmaWindowTable, which takes a compositor's per-window events keyed by a handle pointer
 * (add, title, process id, state, complete, remove) and answers the active window. A window counts
 * only once it has been told in full and while it is still in the table. Among windows marked
 * active, the one that most recently became active is the answer. Titles are repaired and cut
 * before they are answered, an out-of-range process id becomes 0, and AnyIncomplete reports
 * windows that have been added but not yet completed.
 */
#include "PlasmaWindowTable.h"

#include <gtest/gtest.h>
#include <plasma-window-management-client.h>

#include <functional>
#include <string>
#include <vector>

#include "X11Title.h"

namespace nimbrel::port {
namespace {

// State bits from the window-management protocol header, combined with | as a window's state.
constexpr std::uint32_t kActive = ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE;
constexpr std::uint32_t kMinimized = ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED;

// Windows whose handles sort against the order in which they are told of, so that an answer by
// handle order shows.
const int kHandles[3] = {};
// Index 0 gets the highest address, so windows told of later have lower handles, and an answer
// that picked by handle order would choose the wrong window.
PlasmaWindowTable::Key Handle(int index) {
    return &kHandles[2 - index];
}

// A window told in full: its title, its process and its state.
void Tell(PlasmaWindowTable& table, int index, std::uint32_t state) {
    // The full sequence for one window; SetComplete comes last because before it the window is not
    // answered, and the process id is 100 plus the index.
    table.Add(Handle(index));
    table.SetTitle(Handle(index), "window " + std::to_string(index));
    table.SetProcessId(Handle(index), 100 + index);
    table.SetState(Handle(index), state);
    table.SetComplete(Handle(index));
}

// Two windows may both be marked active when the focus moves before the old window's change is
// told. Leaving and re-entering the active state makes a window the newest again, while a state
// change that keeps the active bit does not.
TEST(PlasmaWindowTableTest, TheActiveWindowIsTheOneThatBecameActiveLast) {
    struct Case {
        const char* label;
        std::function<void(PlasmaWindowTable&)> events;
        std::optional<std::string> expected;  // the active window's title
    };
    const Case cases[] = {
        {"no window", [](PlasmaWindowTable&) {}, std::nullopt},
        {"one active among others",
         [](PlasmaWindowTable& table) {
             Tell(table, 0, 0);
             Tell(table, 1, kActive | kMinimized);
             Tell(table, 2, 0);
         },
         "window 1"},
        {"two say they are active: the focus moved and the old window was not told yet",
         [](PlasmaWindowTable& table) {
             Tell(table, 0, kActive);
             Tell(table, 1, kActive);
         },
         "window 1"},
        {"active again after another",
         [](PlasmaWindowTable& table) {
             Tell(table, 0, kActive);
             Tell(table, 1, kActive);
             table.SetState(Handle(0), 0);
             table.SetState(Handle(0), kActive);
         },
         "window 0"},
        {"a change that keeps a window active does not make it the newest",
         [](PlasmaWindowTable& table) {
             Tell(table, 0, kActive);
             Tell(table, 1, kActive);
             table.SetState(Handle(0), kActive | kMinimized);
         },
         "window 1"},
        {"a window not told in full is not answered",
         [](PlasmaWindowTable& table) {
             Tell(table, 0, kActive);
             table.Add(Handle(1));
             table.SetState(Handle(1), kActive);
         },
         "window 0"},
        {"a removed window is not answered",
         [](PlasmaWindowTable& table) {
             Tell(table, 0, kActive);
             Tell(table, 1, kActive);
             table.Remove(Handle(1));
         },
         "window 0"},
        {"events for a window not told of change nothing",
         [](PlasmaWindowTable& table) {
             table.SetState(Handle(2), kActive);
             table.SetComplete(Handle(2));
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PlasmaWindowTable table;
        c.events(table);
        std::optional<PlasmaWindow> active = table.Active();
        EXPECT_EQ(active ? std::optional(active->title) : std::nullopt, c.expected);
    }
}

TEST(PlasmaWindowTableTest, WhatTheCompositorSaysIsMadeSafeToAnswer) {
    // One byte under the limit, so a two-byte "é" added after it would cross the limit and must be
    // dropped whole.
    const std::string longTitle(kMaximumTitleBytes - 1, 'a');
    struct Case {
        const char* label;
        std::string title;
        std::uint32_t processId;
        std::string expectedTitle;
        pid_t expectedProcessId;
    };
    // "\xC3" starts a two-byte UTF-8 sequence but '(' cannot continue it, so the byte becomes
    // U+FFFD; 0x80000000 exceeds a 32-bit pid_t and is answered as 0.
    const Case cases[] = {
        {"well-formed", "News, Wëather", 42, "News, Wëather", 42},
        {"ill-formed bytes replaced", "a\xC3(", 42, "a\xEF\xBF\xBD(", 42},
        {"a long title cut before the character that crosses the limit", longTitle + "é", 42,
         longTitle, 42},
        {"a process id past pid_t's range names none", "t", 0x80000000u, "t", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PlasmaWindowTable table;
        table.Add(Handle(0));
        table.SetTitle(Handle(0), c.title);
        table.SetProcessId(Handle(0), c.processId);
        table.SetState(Handle(0), kActive);
        table.SetComplete(Handle(0));
        std::optional<PlasmaWindow> active = table.Active();
        ASSERT_TRUE(active);
        EXPECT_EQ(active->title, c.expectedTitle);
        EXPECT_EQ(active->processId, c.expectedProcessId);
    }
}

// A window with only a title is still incomplete; SetComplete clears that, and a window removed
// before completing leaves none incomplete.
TEST(PlasmaWindowTableTest, AWindowIsIncompleteUntilItsInitialState) {
    PlasmaWindowTable table;
    Tell(table, 0, 0);
    EXPECT_FALSE(table.AnyIncomplete());
    table.Add(Handle(1));
    table.SetTitle(Handle(1), "new");
    EXPECT_TRUE(table.AnyIncomplete());
    table.SetComplete(Handle(1));
    EXPECT_FALSE(table.AnyIncomplete());
    table.Add(Handle(2));
    table.Remove(Handle(2));
    EXPECT_FALSE(table.AnyIncomplete());
}

}  // namespace
}  // namespace nimbrel::port
