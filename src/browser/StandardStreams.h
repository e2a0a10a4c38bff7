#pragma once

// The descriptors of the channel to the browser.

namespace nimbrel::browser {

struct ChannelDescriptors {
    int input;
    int output;
};

// Moves the browser's pipes off descriptors 0 and 1: the channel keeps private duplicates that no
// child process inherits, and 0 and 1 are pointed at /dev/null. Nothing but the channel's frames
// can then reach the browser, nothing else can read the extension's messages, and a child that
// outlives the helper cannot hold the browser's pipes open. Falls back to 0 and 1 when duplicating
// fails.
ChannelDescriptors TakeStandardStreams();

// Ends the channel's output for good: the browser's reader sees the end of the host's output once
// it has read what is there. The descriptor then refers to /dev/null, so that its number stays
// taken and nothing opened later can receive what was meant for the browser (closed only when
// /dev/null cannot be opened).
void EndOutput(int descriptor);

}  // namespace nimbrel::browser
