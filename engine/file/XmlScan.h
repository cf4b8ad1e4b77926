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

// The same scan over text that is read in pieces, each scanned while it is fresh in the
// caches: the result is RapidXmlDepth's whatever the pieces.
class RapidDepthScan {
 public:
  RapidDepthScan(const char* text, int limit);

  // Reads on up to end; every byte before it must be in place and *end must be zero. With
  // last false more text follows: what runs into end is read again at the next call.
  void Scan(const char* end, bool last);
  bool Finished() const { return m_finished; }
  // Once finished, RapidXmlDepth's result.
  int Depth() const { return m_deepest; }
  // Once finished, where the parser stops: at the first zero byte, at the first byte it
  // refuses, or in the element that goes deeper than the limit. No zero byte comes before.
  const char* Stop() const { return reinterpret_cast<const char*>(m_at); }
  // The bytes before end that a further call reads again.
  size_t Pending(const char* end) const { return static_cast<size_t>(reinterpret_cast<const unsigned char*>(end) - m_at); }

 private:
  const unsigned char* m_at;
  int m_limit;
  int m_depth = 0;
  int m_deepest = 0;
  bool m_started = false;
  bool m_finished = false;
};

// The same for TinyXML's parser on text of size bytes followed by kXmlEditablePad zero
// bytes, with whitespace condensing off.
int TinyXmlDepth(const char* text, size_t size, int limit);

}  // namespace tln::cmn
