#pragma once
// The engine's side of the XML facade: the document factory, reading and writing files
// through the file server, and the typed attribute readers that complete those of
// core/stringtln.h.
#include <vector>

#include "core/stringtln.h"
#include "core/stringW.h"
#include "file/Xml.h"

namespace tln {

// The application's text code page; the application sets it at start-up.
extern unsigned g_AppCodePage;

namespace cmn {

// Deepest element nesting a document may have; deeper text is a parse error, found before
// either parser recurses.
constexpr int kMaxXmlDepth = 1000;
// Largest file a document loads; larger ones are refused before any allocation.
constexpr unsigned kMaxXmlFileSize = 64u * 1024u * 1024u;

// A new empty document (count 0), or null when memory is exhausted. Kernel::CreateXmlFile.
XmlFile* CreateXmlFileImpl();

}  // namespace cmn
}  // namespace tln

// Opens and parses a file; null on failure with the reason in error (when not null).
// The document has count 0: the caller takes the first reference.
tln::cmn::XmlFile* ReadXmlFile(const CStr& name, CStr* error, bool readOnly);

// Where the document's last load stopped on a parse fault: line and column, 1-based. False
// (outputs unchanged) when it did not fail there or the fault has no place in the text.
bool GetXmlErrorPosition(tln::cmn::XmlFile* xml, int* line, int* column);

// Saves through name + ".tmp", which then replaces the target in one rename. On failure the
// target is untouched, the ".tmp" stays, and error (when not null) says why.
bool WriteXmlFile(const CStr& name, tln::cmn::XmlFile* xml, CStr* error);

// The attribute's text; false (out unchanged) when the node is empty or has no such attribute.
bool ReadXmlString(CStr* out, tln::cmn::XmlNode* node, const char* name);

// "true", "1", "yes", "yeah", "yep" and "false", "0", "no", "nope", "none", in any letter
// case; any other text, a missing attribute or an empty node give false and leave out alone.
bool ReadXmlBool(bool* out, tln::cmn::XmlNode* node, const char* name);

// The attribute's text converted from the application's code page.
bool ReadXmlStrW(StrW* out, tln::cmn::XmlNode* node, const char* name);
