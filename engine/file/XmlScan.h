#pragma once
// Nesting depth of XML text as each of the two parsers would see it, found by a flat scan
// before either of them runs: both parsers recurse once per open element, so text nested
// too deeply must be refused before they start.
//
// Each scan follows its parser's own reading of the text (where markup starts and ends,
// which bytes a quoted value or a comment swallows). Where the parser would stop with an
// error the scan stops too, except for faults that cannot move the reading position (an
// unknown entity, a repeated attribute, a wrong end-tag name): there the scan reads on,
// which can only overstate the depth.
#include <cstddef>

namespace tln::cmn {

// Zero bytes an editable load puts behind the text: the editable parser can step up to
// three bytes past a zero inside a multi-byte UTF-8 sequence.
constexpr size_t kXmlEditablePad = 16;

// The deepest element RapidXML's parse<0> reaches on text of size bytes followed by a zero
// byte (the parser stops at the first zero), counted as the elements on its path, itself
// included. Counting stops as soon as it exceeds limit (the result is then limit + 1).
int RapidXmlDepth(const char* text, size_t size, int limit);

// The same for TinyXML's parser on text of size bytes followed by kXmlEditablePad zero
// bytes, with whitespace condensing off.
int TinyXmlDepth(const char* text, size_t size, int limit);

}  // namespace tln::cmn
