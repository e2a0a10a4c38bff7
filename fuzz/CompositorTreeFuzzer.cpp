// A compositor's answer to GET_TREE, and the IPC header before it, as another process may send
// them: reading never fails but by its result, a window found has a process and a title of valid
// UTF-8 within the title limit, and a header taken announces no more than the reply limit.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "SwayIpcFraming.h"
#include "SwayTree.h"
#include "Utf8Text.h"
#include "X11Title.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nimbrel::fuzz::Require;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    nimbrel::port::SwayTreeReading reading = nimbrel::port::ReadFocusedView(input);
    if (reading.view) {
        Require(!reading.malformed, "a window found in a malformed tree");
        Require(reading.view->processId > 0, "a window without a process");
        Require(nimbrel::port::IsValidUtf8(reading.view->title), "a title that is no UTF-8");
        Require(reading.view->title.size() <= nimbrel::port::kMaximumTitleBytes,
                "a title past the limit");
        Require(nimbrel::port::IsValidUtf8(reading.view->appId),
                "an application id that is no UTF-8");
    } else {
        Require(!reading.failure.empty(), "no window and no reason");
    }

    std::string failure;
    auto header = nimbrel::port::DecodeSwayIpcHeader(input, failure);
    if (header) {
        Require(input.size() >= nimbrel::port::kSwayIpcHeaderBytes &&
                    input.starts_with(nimbrel::port::kSwayIpcMagic),
                "a header taken from bytes that are none");
        Require(header->length <= nimbrel::port::kSwayIpcReplyLimit, "a length past the limit");
    } else {
        Require(!failure.empty(), "a header refused without a reason");
    }
    return 0;
}
