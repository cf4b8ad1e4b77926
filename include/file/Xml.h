#pragma once
// The XML facade shared by the executable and the plug-ins: a document, a node handle and an
// attribute handle. Plug-ins create documents through Kernel::CreateXmlFile and call these
// operations by slot, so the declaration order below is a fixed contract.
//
// A document is read-only (parsed in place, navigation only) or editable (a tree that can be
// changed and saved). Handles point into their document's tree and must not outlive it.
// Every object starts with count 0 and belongs to whoever takes the first reference.
//
// Node kinds: 1 document, 2 element, 3 comment, 4 unknown markup, 5 text, 6 declaration.
#include "core/IBase.h"

namespace tln::fs {
class IStream;
}

namespace tln::cmn {

class XmlNode;
class XmlAttrib;

class XmlFile : public IBase {
 public:
  XmlFile() = default;
  XmlFile(const XmlFile& other) : IBase(other) {}
  XmlFile& operator=(const XmlFile&) { return *this; }

  // Reads the rest of the stream and parses it; true on success.
  virtual bool Load(fs::IStream* stream, bool readOnly) = 0;  // 4
  // Writes the editable tree as text; false when any write falls short.
  virtual bool Save(fs::IStream* stream) = 0;  // 5
  // Why the last load failed, or null.
  virtual const char* GetError() = 0;  // 6
  // Kind 0: an empty handle; 2 an element named text; 5 a text node; 3 an empty comment;
  // 4 an empty unknown node; anything else null. The handle owns the new node.
  virtual XmlNode* CreateNode(int kind, const char* text) = 0;  // 7
  // Top-level navigation into out (name null: any node); false leaves out empty.
  virtual bool FirstChild(XmlNode* out, const char* name = nullptr) = 0;  // 8
  virtual bool LastChild(XmlNode* out, const char* name = nullptr) = 0;   // 9
  // Links the handle's own node at the top level; the handle stops owning it.
  virtual bool LinkEndChild(XmlNode* node) = 0;                     // 10
  virtual bool InsertBefore(XmlNode* before, XmlNode* node) = 0;    // 11
  virtual bool InsertAfter(XmlNode* after, XmlNode* node) = 0;      // 12
  // Unlinks a top-level node; its handle owns it again. False when it is not one.
  virtual bool RemoveChild(XmlNode* node) = 0;                      // 13
  // Copies (kernel heap, caller frees) of the non-empty declaration fields; a document
  // without a declaration gets the default one first.
  virtual void GetDeclaration(char** version, char** encoding, char** standalone) = 0;    // 14
  virtual void SetDeclaration(const char* version, const char* encoding, const char* standalone) = 0;  // 15

 protected:
  ~XmlFile() override = default;
};

class XmlNode : public IBase {
 public:
  XmlNode() = default;
  XmlNode(const XmlNode& other) : IBase(other) {}
  XmlNode& operator=(const XmlNode&) { return *this; }

  virtual bool IsType(int kind) = 0;    // 4
  virtual bool IsNull() = 0;            // 5
  virtual bool HasContent() = 0;        // 6
  // Navigation stores the node found in out (which must be empty or hold a node it does
  // not own; out may be this very handle) and tells whether one was found.
  virtual bool Parent(XmlNode* out) = 0;                                   // 7
  virtual bool NextSibling(XmlNode* out, const char* name = nullptr) = 0;  // 8
  virtual bool PrevSibling(XmlNode* out, const char* name = nullptr) = 0;  // 9
  virtual bool FirstChild(XmlNode* out, const char* name = nullptr) = 0;   // 10
  virtual bool LastChild(XmlNode* out, const char* name = nullptr) = 0;    // 11
  virtual bool LinkEndChild(XmlNode* node) = 0;                     // 12
  virtual bool InsertBefore(XmlNode* before, XmlNode* node) = 0;    // 13
  virtual bool InsertAfter(XmlNode* after, XmlNode* node) = 0;      // 14
  virtual bool RemoveChild(XmlNode* node) = 0;                      // 15
  // Editable: the tag name, or the text of a text node or comment. Read-only: an element's
  // first text ("" when none).
  virtual const char* GetValue() = 0;                    // 16
  virtual void SetValue(const char* text) = 0;           // 17
  // The value text, or null when missing or when the node is not an element.
  virtual const char* GetAttribute(const char* name) = 0;                       // 18
  // A copy on the kernel heap (caller frees); a missing attribute gives "".
  virtual void GetAttributeCopy(const char* name, char** text, int* length) = 0;  // 19
  virtual bool SetAttribute(const char* name, const char* value) = 0;           // 20
  virtual bool RemoveAttribute(const char* name) = 0;                           // 21
  virtual XmlAttrib* CreateAttrib() = 0;                 // 22
  virtual bool FirstAttribute(XmlAttrib* out) = 0;       // 23

 protected:
  ~XmlNode() override = default;
};

class XmlAttrib : public IBase {
 public:
  XmlAttrib() = default;
  XmlAttrib(const XmlAttrib& other) : IBase(other) {}
  XmlAttrib& operator=(const XmlAttrib&) { return *this; }

  virtual const char* GetName() = 0;       // 4
  virtual const char* GetValue() = 0;      // 5
  // The next attribute of the same element into out, which may be this handle.
  virtual bool Next(XmlAttrib* out) = 0;   // 6
  virtual bool IsNull() = 0;               // 7

 protected:
  ~XmlAttrib() override = default;
};

}  // namespace tln::cmn
