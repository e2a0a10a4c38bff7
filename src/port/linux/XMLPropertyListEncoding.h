#pragma once

// The text encodings of XML property lists. The platform's reader takes the encoding from a
// byte-order mark (UTF-8, UTF-16 or UTF-32, either byte order), else from the XML declaration,
// else UTF-8; the parser underneath reads UTF-8 only and ignores the declaration, so the text is
// converted before it is parsed.

#include "PropertyListBytes.h"

namespace nimbrel::port {

// False when the declared encoding is unknown, or the bytes are no text in their encoding. Text
// that is UTF-8 already is left as it is, also when it is not well-formed (the reader refuses
// such strings later).
bool ConvertXMLPropertyListToUTF8(PropertyListBytes& bytes);

}  // namespace nimbrel::port
