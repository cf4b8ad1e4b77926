/*
 * Tests the XML document classes through handles: a document is made by the kernel, filled from an
 * in-memory stream or built node by node, then walked, edited and saved. Loading has two modes,
 * and many tests run in both: a read-only one that behaves as RapidXML does and cannot be edited
 * or saved, and an editable one that behaves as TinyXML does. Navigation calls write their result
 * into a handle passed in, so one handle can step through a whole tree. The nesting tests hold the
 * depth scans against the trees the two parsers really build. File tests work in a folder of their
 * own, and several saved texts are compared with golden files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <rapidxml/rapidxml.hpp>
#include <tinyxml.h>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/file/FileStream.h"
#include "engine/file/XmlFile.h"
#include "engine/file/XmlScan.h"
#include "tests/support/memory_stream.h"
#include "tests/support/file_read.h"
#include "tests/support/temp_folder.h"
#include "tests/support/xml_depth.h"

using tln::cmn::XmlAttrib;
using tln::cmn::XmlFile;
using tln::cmn::XmlNode;

namespace {

using tln_test::MemoryStream;

// The used-bytes check in the linking test relies on the returned pointer letting go of the
// document when it leaves scope.
ref_ptr<XmlFile> NewDoc() { return ref_ptr<XmlFile>(g_Kernel->CreateXmlFile()); }

// Drops the result of Load, so callers must ask GetError whether the text was accepted. The stream
// dies when this returns, so the document has to live on without it.
ref_ptr<XmlFile> Parse(const std::string& text, bool readOnly) {
  ref_ptr<XmlFile> doc = NewDoc();
  MemoryStream in(text);
  doc->Load(&in, readOnly);
  return doc;
}

// Kind 0 with no name gives a handle that holds no node yet. Navigation calls fill it, and the
// handle being filled may be the one the call is made on, as in n->NextSibling(n.get(), nullptr).
ref_ptr<XmlNode> Handle(XmlFile* doc) { return ref_ptr<XmlNode>(doc->CreateNode(0, nullptr)); }

// Uses EXPECT because ASSERT does not compile in a function that returns a value. After a failed
// save the test goes on with whatever text was written.
std::string Saved(XmlFile* doc) {
  MemoryStream out;
  EXPECT_TRUE(doc->Save(&out));
  return out.data();
}

std::string Golden(const char* name) { return tln_test::ReadFile(tln_test::DataPath(std::string("xml/") + name)); }

// Gives an empty string when n is zero or negative.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Working files of one test, under the test's working folder; names stay lower case, as
// the file server normalises them.
class XmlFiles : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test writes into a folder that
  // was not made.
  void SetUp() override { ASSERT_TRUE(m_dir.made()); }

  std::string Path(const char* name) const { return m_dir / name; }
  void Write(const char* name, const std::string& text) const { tln_test::WriteFile(Path(name), text); }

  // A small editable document: <config a="1" />.
  static ref_ptr<XmlFile> Config(const char* value) {
    // The root handle goes out of scope on return, but its node stays: linking has moved the node
    // into the document.
    ref_ptr<XmlFile> doc = NewDoc();
    ref_ptr<XmlNode> root(doc->CreateNode(2, "config"));
    root->SetAttribute("a", value);
    doc->LinkEndChild(root.get());
    return doc;
  }

  // One folder per test: CTest may run the tests of this file at the same time.
  tln_test::WorkFolder m_dir{"xml_test_" + tln_test::CaseName()};
};

// ---------------------------------------------------------------------------------------

TEST(XmlFacade, VirtualOperationsStandInSlotOrder) {
  // Plug-ins call by slot. Slot 0 (the destructor) takes two entries; slot n >= 1 is
  // entry n + 1.
  auto entry = [](int slot) { return static_cast<std::ptrdiff_t>((slot + 1) * sizeof(void*)); };
  // Reads the table offset out of a pointer to a virtual member. In the Itanium C++ ABI, where the
  // flag sits in the first word, that word holds the byte offset plus 1, hence the subtraction.
  // With 8-byte pointers, slot 1 is entry 2 at offset 16, and the word holds 17.
  auto offset = [](auto f) {
    struct Rep {
      std::ptrdiff_t ptr, adj;
    } rep;
    // The copy below is meaningful only if a member pointer is exactly these two words.
    static_assert(sizeof(f) == sizeof(Rep));
    std::memcpy(&rep, &f, sizeof rep);
    return rep.ptr - 1;
  };
  EXPECT_EQ(offset(&IBase::Release), entry(1));
  EXPECT_EQ(offset(&IBase::AddRef), entry(2));
  EXPECT_EQ(offset(&IBase::QueryInterface), entry(3));
  // The three slots of IBase come first, so the own methods of each interface start at slot 4,
  // which is offset 40 with 8-byte pointers. Not every slot is listed, but a method added or
  // removed ahead of a listed one shifts it and fails the check.
  EXPECT_EQ(offset(&XmlFile::Load), entry(4));
  EXPECT_EQ(offset(&XmlFile::GetError), entry(6));
  EXPECT_EQ(offset(&XmlFile::RemoveChild), entry(13));
  EXPECT_EQ(offset(&XmlFile::SetDeclaration), entry(15));
  EXPECT_EQ(offset(&XmlNode::IsType), entry(4));
  EXPECT_EQ(offset(&XmlNode::Parent), entry(7));
  EXPECT_EQ(offset(&XmlNode::RemoveChild), entry(15));
  EXPECT_EQ(offset(&XmlNode::GetValue), entry(16));
  EXPECT_EQ(offset(&XmlNode::GetAttributeCopy), entry(19));
  EXPECT_EQ(offset(&XmlNode::FirstAttribute), entry(23));
  EXPECT_EQ(offset(&XmlAttrib::GetName), entry(4));
  EXPECT_EQ(offset(&XmlAttrib::IsNull), entry(7));
}

// The same text in both modes: values differ as the modes say, attributes do not.
class XmlModes : public ::testing::TestWithParam<bool> {};

// The element holds text followed by a child, so this shows where the modes part: GetValue of an
// element gives its text in a read-only document and its name in an editable one.
TEST_P(XmlModes, ReadsElementValueAttributesAndKinds) {
  const bool readOnly = GetParam();
  ref_ptr<XmlFile> doc = Parse("<a x=\"1\"> hi <b/></a>", readOnly);
  ASSERT_EQ(doc->GetError(), nullptr);
  ref_ptr<XmlNode> a = Handle(doc.get());
  ASSERT_TRUE(doc->FirstChild(a.get(), nullptr));
  EXPECT_FALSE(a->IsType(6));
  EXPECT_TRUE(a->IsType(2));
  EXPECT_STREQ(a->GetValue(), readOnly ? " hi " : "a");
  EXPECT_STREQ(a->GetAttribute("x"), "1");
  EXPECT_EQ(a->GetAttribute("y"), nullptr);
  EXPECT_TRUE(a->HasContent());

  ref_ptr<XmlNode> b = Handle(doc.get());
  ASSERT_TRUE(a->LastChild(b.get(), nullptr));
  EXPECT_TRUE(b->IsType(2));
  EXPECT_FALSE(b->HasContent());
  // A step that finds nothing also empties the handle it was to fill, here the very handle it
  // started from. That is why b has to be fetched again from a before the test can go on.
  EXPECT_FALSE(b->FirstChild(b.get(), nullptr));
  EXPECT_TRUE(b->IsNull());
  ASSERT_TRUE(a->FirstChild(b.get(), "b"));
  // The text in front of b is a node of its own, of kind 5, in both modes, and it keeps its outer
  // spaces.
  ASSERT_TRUE(b->PrevSibling(b.get(), nullptr));
  EXPECT_TRUE(b->IsType(5));
  EXPECT_STREQ(b->GetValue(), " hi ");
}

TEST_P(XmlModes, SkipsTheByteOrderMarkAndStepsOverTheDeclaration) {
  const bool readOnly = GetParam();
  // The first three bytes are the UTF-8 byte order mark. Neither mode may take them for text in
  // front of the declaration.
  ref_ptr<XmlFile> doc = Parse("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<root v=\"2\"/>", readOnly);
  ASSERT_EQ(doc->GetError(), nullptr);
  ref_ptr<XmlNode> n = Handle(doc.get());
  ASSERT_TRUE(doc->FirstChild(n.get(), nullptr));
  // Only an editable document keeps the declaration; loaders step over it either way.
  EXPECT_EQ(n->IsType(6), !readOnly);
  if (n->IsType(6)) {
    ASSERT_TRUE(n->NextSibling(n.get(), nullptr));
  }
  EXPECT_TRUE(n->IsType(2));
  EXPECT_STREQ(n->GetAttribute("v"), "2");
}

TEST_P(XmlModes, WalksAttributesInOrderWithOneHandle) {
  ref_ptr<XmlFile> doc = Parse("<e a=\"1\" b=\"\" c=\"3\"/>", GetParam());
  ref_ptr<XmlNode> e = Handle(doc.get());
  ASSERT_TRUE(doc->FirstChild(e.get(), "e"));
  ref_ptr<XmlAttrib> at(e->CreateAttrib());
  std::string seen;
  // The loop goes by the returned flag and not by the value, so the empty b="" does not end the
  // walk. Next reads its position from the handle and then overwrites that same handle.
  for (bool ok = e->FirstAttribute(at.get()); ok; ok = at->Next(at.get())) {
    seen += std::string(at->GetName()) + "=" + at->GetValue() + ";";
  }
  EXPECT_EQ(seen, "a=1;b=;c=3;");
  EXPECT_TRUE(at->IsNull());

  // The copy belongs to the caller and goes back through the kernel's free function. The length
  // leaves out the closing zero, so "3" gives 1.
  char* copy = nullptr;
  int length = -1;
  e->GetAttributeCopy("c", &copy, &length);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "3");
  EXPECT_EQ(length, 1);
  g_Kernel->m_fnFree(copy, nullptr, 0);
  // A missing attribute still yields an allocated empty string and not null, so it has to be freed
  // too. The first copy must be freed before this call, which overwrites the pointer.
  e->GetAttributeCopy("missing", &copy, &length);
  EXPECT_STREQ(copy, "");
  EXPECT_EQ(length, 0);
  g_Kernel->m_fnFree(copy, nullptr, 0);
}

TEST_P(XmlModes, NestingBeyondTheLimitIsAParseError) {
  const bool readOnly = GetParam();
  const int limit = tln::cmn::kMaxXmlDepth;
  // The limit itself must load and one more must not, which pins the boundary. At 200000 levels
  // the check has to come ahead of parsing, since both parsers descend into children by recursion
  // and could run out of stack.
  for (int depth : {limit, limit + 1, 200000}) {
    // Start and end tags balance, so depth is the only thing that can be wrong with the text.
    const std::string text = Repeat("<a>", depth) + Repeat("</a>", depth);
    ref_ptr<XmlFile> doc = Parse(text, readOnly);
    if (depth <= limit) {
      EXPECT_EQ(doc->GetError(), nullptr) << depth;
    } else {
      ASSERT_NE(doc->GetError(), nullptr) << depth;
      EXPECT_STREQ(doc->GetError(), "elements nested too deeply");
    }
  }
}

TEST_P(XmlModes, RefusesOversizedStreamsBeforeReading) {
  // UINT_MAX would wrap round to a small number if anything were added to it before the
  // comparison. The second value is the first size above the limit.
  for (unsigned size : {UINT_MAX, tln::cmn::kMaxXmlFileSize + 1}) {
    ref_ptr<XmlFile> doc = NewDoc();
    MemoryStream in("<a/>");
    // The stream claims a size its four bytes do not have. The refusal must rest on that claim
    // alone, and the read count of zero below shows that no buffer was filled first.
    in.m_reportedSize = size;
    EXPECT_FALSE(doc->Load(&in, GetParam()));
    EXPECT_STREQ(doc->GetError(), "file too large");
    EXPECT_EQ(in.m_reads, 0);
  }
}

// Text after a zero byte would be dropped by the parser: the file is refused. Zeros that only
// pad the end are its end.
TEST_P(XmlModes, TextAfterAZeroByteIsRefused) {
  // Lengths are passed because a string built from a bare literal ends at its first zero. The
  // first case is 11 bytes of markup and 2 of padding, 13 in all, and loads; in the second a zero
  // at offset 4 has markup behind it and is refused.
  struct Case {
    std::string text;
    bool loads;
  } cases[] = {
      {std::string("<a><b/></a>\0\0", 13), true},
      {std::string("<a/>\0<b/>", 9), false},
      {std::string("\0\xff\xfe garbage", 12), false},
  };
  for (const Case& c : cases) {
    ref_ptr<XmlFile> doc = NewDoc();
    MemoryStream in(c.text);
    EXPECT_EQ(doc->Load(&in, GetParam()), c.loads) << c.text.size();
    if (!c.loads) {
      EXPECT_STREQ(doc->GetError(), "zero byte inside the text");
    }
  }
}

// The parameter is the read-only flag; the lambda turns it into a readable suffix for the test
// names.
INSTANTIATE_TEST_SUITE_P(Both, XmlModes, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "ReadOnly" : "Editable"; });

// RapidXML reports faults by throwing, so Load has to catch them and keep the message. In the
// second case RapidXML does not compare end tag names by default: </a> closes b, and a is still
// open when the text ends. In the last case the number lies above 0x10FFFF, the highest Unicode
// character.
TEST(XmlReadOnly, ParseFaultsBecomeFalseWithTheirDescription) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"hello", "expected <"},
      {"<a><b></a>", "unexpected end of data"},
      {"<a x=1/>", "expected ' or \""},
      {"<a>&#xFFFFFFF;</a>", "invalid numeric character entity"},
  };
  for (const auto& c : cases) {
    ref_ptr<XmlFile> doc = NewDoc();
    MemoryStream in(c.text);
    EXPECT_FALSE(doc->Load(&in, true)) << c.text;
    EXPECT_STREQ(doc->GetError(), c.error) << c.text;
  }
}

TEST(XmlReadOnly, EmptyTextGivesADocumentWithoutNodes) {
  ref_ptr<XmlFile> doc = Parse("", true);
  EXPECT_EQ(doc->GetError(), nullptr);
  ref_ptr<XmlNode> n = Handle(doc.get());
  // There is no error to tell an empty document by; callers see it from a first child that is not
  // found.
  EXPECT_FALSE(doc->FirstChild(n.get(), nullptr));
  EXPECT_FALSE(doc->LastChild(n.get(), nullptr));
  EXPECT_TRUE(n->IsNull());
  // The editable parser calls the same text a fault.
  EXPECT_STREQ(Parse("", false)->GetError(), "Error document empty.");
}

TEST(XmlReadOnly, NavigatesByNameAndLeavesOutEmptyWhenNothingMatches) {
  ref_ptr<XmlFile> doc = Parse("<r><a i=\"1\"/><b/><a i=\"2\"/><a i=\"3\"/></r>", true);
  ref_ptr<XmlNode> r = Handle(doc.get());
  ref_ptr<XmlNode> n = Handle(doc.get());
  ASSERT_TRUE(doc->FirstChild(r.get(), "r"));
  // Matching by name passes over other elements: from the end the search finds i="3", then going
  // back i="2".
  ASSERT_TRUE(r->LastChild(n.get(), "a"));
  EXPECT_STREQ(n->GetAttribute("i"), "3");
  ASSERT_TRUE(n->PrevSibling(n.get(), "a"));
  EXPECT_STREQ(n->GetAttribute("i"), "2");
  // The one b stands before this node, so searching forward finds nothing and the handle is
  // emptied.
  EXPECT_FALSE(n->NextSibling(n.get(), "b"));
  EXPECT_TRUE(n->IsNull());
  // A read-only document is never edited.
  ref_ptr<XmlNode> fresh(doc->CreateNode(2, "x"));
  // A read-only document still hands out new nodes, but refuses to take them in. The refusals are
  // plain false results, so callers that ignore them lose their edit without notice.
  EXPECT_FALSE(r->LinkEndChild(fresh.get()));
  EXPECT_FALSE(doc->LinkEndChild(fresh.get()));
  EXPECT_FALSE(r->SetAttribute("i", "9"));
  MemoryStream out;
  // Saving is refused as well; the test of WriteXmlFile failures uses this to make a save fail.
  EXPECT_FALSE(doc->Save(&out));
}

// ---------------------------------------------------------------------------------------

TEST(XmlEditable, LinkingMovesTheHandlesOwnNodeAndRemovalGivesItBack) {
  // Taken before the inner block, whose end destroys every handle and the document. Any node left
  // without an owner, or owned by nobody after a removal, would show as a difference in the last
  // check.
  const int usedBefore = g_Kernel->GetUsedBytes();
  {
    ref_ptr<XmlFile> doc = NewDoc();
    ref_ptr<XmlNode> root(doc->CreateNode(2, "root"));
    ASSERT_TRUE(doc->LinkEndChild(root.get()));
    ref_ptr<XmlNode> first(doc->CreateNode(2, "first"));
    ref_ptr<XmlNode> last(doc->CreateNode(2, "last"));
    ref_ptr<XmlNode> middle(doc->CreateNode(2, "middle"));
    ASSERT_TRUE(root->LinkEndChild(first.get()));
    // Takes the reference node first and the new node second. The children are now first, last;
    // inserting middle before last gives first, middle, last.
    ASSERT_TRUE(root->InsertAfter(first.get(), last.get()));
    ASSERT_TRUE(root->InsertBefore(last.get(), middle.get()));
    // Linked once only: a node already in a tree, or its own ancestor, is refused.
    EXPECT_FALSE(root->LinkEndChild(first.get()));
    // The root already contains first, so putting it below first would close a loop in the tree.
    EXPECT_FALSE(first->LinkEndChild(root.get()));

    ref_ptr<XmlNode> n = Handle(doc.get());
    ASSERT_TRUE(root->LastChild(n.get(), nullptr));
    EXPECT_STREQ(n->GetValue(), "last");
    ASSERT_TRUE(n->PrevSibling(n.get(), nullptr));
    EXPECT_STREQ(n->GetValue(), "middle");
    ASSERT_TRUE(n->Parent(n.get()));
    EXPECT_STREQ(n->GetValue(), "root");

    EXPECT_FALSE(doc->RemoveChild(middle.get()));  // not a top-level node
    // Removal hands the node back to its own handle, so a second removal finds that it is no
    // longer a child and fails.
    ASSERT_TRUE(root->RemoveChild(middle.get()));
    EXPECT_FALSE(root->RemoveChild(middle.get()));
    // The default declaration appears although none was set. The blank line between the two
    // siblings is part of the layout, and the comparison is exact.
    EXPECT_EQ(Saved(doc.get()), std::string("<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\" ?>") +
                                    "\n<root>\n\t<first />\n\n\t<last />\n</root>\n");
    // The removed node is the handle's again: it can be linked elsewhere, or is destroyed
    // with the handle.
    ref_ptr<XmlNode> other(doc->CreateNode(2, "other"));
    // The new parent is not linked to the document, so its handle takes both nodes with it at the
    // end of the block. The node removed next is linked nowhere, which covers the case where a
    // handle destroys its own node.
    ASSERT_TRUE(other->LinkEndChild(middle.get()));
    ASSERT_TRUE(root->RemoveChild(last.get()));
  }
  EXPECT_EQ(g_Kernel->GetUsedBytes(), usedBefore);
}

TEST(XmlEditable, CreatesEachKindAndRefusesOthers) {
  ref_ptr<XmlFile> doc = NewDoc();
  const struct {
    int kind;
    int isType;
  } cases[] = {{2, 2}, {3, 3}, {4, 4}, {5, 5}};
  for (const auto& c : cases) {
    ref_ptr<XmlNode> n(doc->CreateNode(c.kind, "t"));
    ASSERT_TRUE(n) << c.kind;
    EXPECT_TRUE(n->IsType(c.isType)) << c.kind;
  }
  // Kind 0 succeeds but holds no node. Asking it for content or children must answer false, as
  // loaders may pass such a handle on.
  ref_ptr<XmlNode> empty(doc->CreateNode(0, nullptr));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->IsNull());
  EXPECT_FALSE(empty->HasContent());
  EXPECT_FALSE(empty->FirstChild(empty.get(), nullptr));
  // Kind 6 is what a declaration reports from IsType, yet it cannot be made here: it comes from
  // the declaration calls of the document. The values -1 and 7 lie just outside the range from 0
  // to 6.
  for (int kind : {1, 6, -1, 7}) EXPECT_EQ(doc->CreateNode(kind, "t"), nullptr) << kind;
}

TEST(XmlEditable, AttributesAreSetInPlaceAppendedAndRemoved) {
  ref_ptr<XmlFile> doc = NewDoc();
  ref_ptr<XmlNode> e(doc->CreateNode(2, "e"));
  EXPECT_TRUE(e->SetAttribute("a", "1"));
  EXPECT_TRUE(e->SetAttribute("b", "2"));
  // Setting an existing name changes its value and keeps its place, so a="3" is still written
  // ahead of b="2".
  EXPECT_TRUE(e->SetAttribute("a", "3"));
  // Removing an attribute that is not there counts as success on an element, while the same call
  // on a text node below is refused.
  EXPECT_TRUE(e->RemoveAttribute("missing"));
  doc->LinkEndChild(e.get());
  // The golden file holds the declaration alone. An element with two attributes puts each on a
  // line of its own.
  EXPECT_EQ(Saved(doc.get()), Golden("empty.xml") + "\n<e\n\ta=\"3\"\n\tb=\"2\" />\n");
  // The handle still reaches its node after linking, so this edits the tree inside the document.
  EXPECT_TRUE(e->RemoveAttribute("a"));
  EXPECT_EQ(e->GetAttribute("a"), nullptr);
  ref_ptr<XmlNode> text(doc->CreateNode(5, "t"));
  EXPECT_FALSE(text->SetAttribute("a", "1"));
  EXPECT_FALSE(text->RemoveAttribute("a"));
  EXPECT_EQ(text->GetAttribute("a"), nullptr);
}

TEST(XmlEditable, DeclarationIsEnsuredCopiedAndReplacedFieldByField) {
  ref_ptr<XmlFile> doc = NewDoc();
  char* version = nullptr;
  char* encoding = nullptr;
  char* standalone = nullptr;
  // The document has no declaration yet, and the call still answers with the default fields. Each
  // output is a separate copy that the caller frees.
  doc->GetDeclaration(&version, &encoding, &standalone);
  ASSERT_TRUE(version && encoding && standalone);
  EXPECT_STREQ(version, "1.0");
  EXPECT_STREQ(encoding, "windows-1251");
  EXPECT_STREQ(standalone, "yes");
  for (char* p : {version, encoding, standalone}) g_Kernel->m_fnFree(p, nullptr, 0);

  // Null keeps a field, a text replaces it and an empty text clears it. So the version stays 1.0,
  // the encoding becomes utf-8, and standalone drops out of the saved line.
  doc->SetDeclaration(nullptr, "utf-8", "");
  ref_ptr<XmlNode> n = Handle(doc.get());
  ASSERT_TRUE(doc->FirstChild(n.get(), nullptr));
  EXPECT_TRUE(n->IsType(6));
  EXPECT_FALSE(n->NextSibling(n.get(), nullptr));  // still one declaration
  char* untouched = nullptr;
  // Outputs the caller does not want may be null.
  doc->GetDeclaration(nullptr, nullptr, &untouched);
  EXPECT_EQ(untouched, nullptr);  // an empty field leaves its output alone
  EXPECT_EQ(Saved(doc.get()), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>");
}

TEST(XmlEditable, KeepsWhitespaceOfLoadedText) {
  // TinyXML by default condenses white space, which would make this "two spaces". The editable
  // load has to switch that off.
  ref_ptr<XmlFile> doc = Parse("<a>  two  spaces  </a>", false);
  ref_ptr<XmlNode> n = Handle(doc.get());
  ASSERT_TRUE(doc->FirstChild(n.get(), "a"));
  ASSERT_TRUE(n->FirstChild(n.get(), nullptr));
  EXPECT_STREQ(n->GetValue(), "  two  spaces  ");
}

// ---------------------------------------------------------------------------------------

TEST(XmlSave, EmptyDocumentWritesTheDefaultDeclarationAlone) {
  // The temporary document lives until the end of the full expression, so the raw pointer is good
  // for the whole save.
  EXPECT_EQ(Saved(NewDoc().get()), Golden("empty.xml"));
}

TEST(XmlSave, VariableFileLayout) {
  ref_ptr<XmlFile> doc = NewDoc();
  ref_ptr<XmlNode> config(doc->CreateNode(2, "config"));
  // The comparison with the golden file is exact, so the order in which the attributes are set
  // matters.
  config->SetAttribute("r_height", "768");
  config->SetAttribute("r_width", "1024");
  doc->LinkEndChild(config.get());
  EXPECT_EQ(Saved(doc.get()), Golden("config.xml"));
}

TEST(XmlSave, EscapesQuotesAngleBracketsAndAmpersandsAndStopsAtTheRoot) {
  ref_ptr<XmlFile> doc = NewDoc();
  ref_ptr<XmlNode> root(doc->CreateNode(2, "root"));
  root->SetAttribute("nick", "He said \"hi\" & <ran>");
  root->SetAttribute("both", "it's \"x\"");
  // A value that already looks like a character reference. Its written form is checked by the
  // golden file and not by the reading back below.
  root->SetAttribute("hex", "&#x41;B");
  ref_ptr<XmlNode> item(doc->CreateNode(2, "item"));
  ref_ptr<XmlNode> text(doc->CreateNode(5, "a<b & c"));
  ref_ptr<XmlNode> comment(doc->CreateNode(3, nullptr));
  comment->SetValue("note");
  ref_ptr<XmlNode> empty(doc->CreateNode(2, "empty"));
  ref_ptr<XmlNode> outer(doc->CreateNode(2, "outer"));
  ref_ptr<XmlNode> inner(doc->CreateNode(2, "inner"));
  ref_ptr<XmlNode> after(doc->CreateNode(3, nullptr));
  after->SetValue("after the root");
  // Nodes are joined to parents that are not in the document yet; linking a parent later brings
  // its subtree along. The order of the list below is the order of the children.
  item->LinkEndChild(text.get());
  outer->LinkEndChild(inner.get());
  for (XmlNode* child : {item.get(), comment.get(), empty.get(), outer.get()}) root->LinkEndChild(child);
  doc->LinkEndChild(root.get());
  doc->LinkEndChild(after.get());

  const std::string saved = Saved(doc.get());
  EXPECT_EQ(saved, Golden("layout.xml"));

  // What was written reads back the same.
  ref_ptr<XmlFile> back = Parse(saved, true);
  ASSERT_EQ(back->GetError(), nullptr);
  ref_ptr<XmlNode> r = Handle(back.get());
  ASSERT_TRUE(back->FirstChild(r.get(), "root"));
  EXPECT_STREQ(r->GetAttribute("nick"), "He said \"hi\" & <ran>");
  EXPECT_STREQ(r->GetAttribute("both"), "it's \"x\"");
  ASSERT_TRUE(r->FirstChild(r.get(), "item"));
  // This document is read-only, so the value of an element is its text.
  EXPECT_STREQ(r->GetValue(), "a<b & c");
}

// XML allows no "--" inside a comment and no hyphen right before its end, and it has no escapes
// there. The writer therefore puts a space after a hyphen that is followed by another hyphen or by
// the end: "a---b" becomes "a- - -b", and "ends-" gains a space at its end. Quotes, ampersands and
// brackets stay as they are.
TEST(XmlSave, CommentsAreWrittenAsTheyAreAndStayTheSameOverRounds) {
  const struct {
    const char* text;
    const char* written;  // between "<!--" and "-->"
  } cases[] = {
      {"a<b & c > \"q\" 'x' &amp;", "a<b & c > \"q\" 'x' &amp;"},
      {"x--y", "x- -y"},
      {"a---b", "a- - -b"},
      {"ends-", "ends- "},
      {"-->", "- ->"},
  };
  for (const auto& c : cases) {
    ref_ptr<XmlFile> doc = NewDoc();
    ref_ptr<XmlNode> root(doc->CreateNode(2, "r"));
    ref_ptr<XmlNode> comment(doc->CreateNode(3, nullptr));
    comment->SetValue(c.text);
    root->LinkEndChild(comment.get());
    doc->LinkEndChild(root.get());
    const std::string first = Saved(doc.get());
    EXPECT_NE(first.find(std::string("<r><!--") + c.written + "--></r>"), std::string::npos) << c.text << ": " << first;
    // Each load and save gives the same text back, and the comment reads as it was written.
    std::string saved = first;
    // Each round loads what the last one saved, so a writer that added a little every time would
    // be found out. The written form has no hyphens left to part, so a second save must change
    // nothing.
    for (int round = 0; round < 3; ++round) {
      ref_ptr<XmlFile> back = Parse(saved, false);
      ASSERT_EQ(back->GetError(), nullptr) << c.text;
      ref_ptr<XmlNode> n = Handle(back.get());
      ASSERT_TRUE(back->FirstChild(n.get(), "r"));
      ASSERT_TRUE(n->FirstChild(n.get(), nullptr));
      ASSERT_TRUE(n->IsType(3));
      // Compared with the written form and not with the first text, because the added spaces are
      // part of the comment from then on.
      EXPECT_STREQ(n->GetValue(), c.written) << c.text;
      saved = Saved(back.get());
      EXPECT_EQ(saved, first) << c.text << " round " << round;
    }
  }
}

TEST(XmlSave, GoldenFilesAreWellFormed) {
  // The tool may not be there, so the test is skipped and not failed. The golden file of the empty
  // document is left out of the check: a declaration with no root element is not well formed.
  if (std::system("xmllint --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
  const std::string dir = tln_test::DataPath("xml/");
  for (const char* name : {"config.xml", "layout.xml"}) {
    EXPECT_EQ(std::system(("xmllint --noout " + dir + name).c_str()), 0) << name;
  }
}

TEST(XmlSave, FailsWhenAnyWriteFallsShort) {
  ref_ptr<XmlFile> doc = NewDoc();
  ref_ptr<XmlNode> root(doc->CreateNode(2, "root"));
  doc->LinkEndChild(root.get());
  MemoryStream full;
  // Ten bytes do not even hold the declaration, so the save runs into the limit and has to report
  // it.
  full.m_writeLimit = 10;
  EXPECT_FALSE(doc->Save(&full));
  EXPECT_FALSE(doc->Save(nullptr));
}

// ---------------------------------------------------------------------------------------

TEST_F(XmlFiles, ReadXmlFileReportsMissingAndMalformedFiles) {
  CStr error;
  EXPECT_EQ(ReadXmlFile(CStr(Path("missing.xml").c_str()), &error, true), nullptr);
  EXPECT_EQ(std::string(error.c_str()), "ReadXmlFile: Cannot open file " + Path("missing.xml"));

  // The end tag does not match, which both modes refuse, though each for its own reason.
  Write("bad.xml", "<a><b></a>");
  EXPECT_EQ(ReadXmlFile(CStr(Path("bad.xml").c_str()), &error, true), nullptr);
  EXPECT_EQ(std::string(error.c_str()), "ReadXmlFile: Cannot parse file " + Path("bad.xml"));
  // The error output is optional, so a failing call must cope with null there.
  EXPECT_EQ(ReadXmlFile(CStr(Path("bad.xml").c_str()), nullptr, false), nullptr);

  Write("good.xml", "<a v=\"1\"/>");
  ref_ptr<XmlFile> doc(ReadXmlFile(CStr(Path("good.xml").c_str()), &error, true));
  ASSERT_TRUE(doc);
  ref_ptr<XmlNode> a = Handle(doc.get());
  ASSERT_TRUE(doc->FirstChild(a.get(), "a"));
  EXPECT_STREQ(a->GetAttribute("v"), "1");
}

TEST_F(XmlFiles, WriteXmlFileReplacesTheTargetByRenameAndLeavesNoTemporary) {
  const std::string target = Path("cfg.xml");
  CStr error;
  // New target, then an existing one replaced.
  for (const char* value : {"1", "2"}) {
    ASSERT_TRUE(WriteXmlFile(CStr(target.c_str()), Config(value).get(), &error)) << error.c_str();
    EXPECT_NE(tln_test::ReadFile(target).find(std::string("a=\"") + value + "\""), std::string::npos);
    EXPECT_FALSE(tln_test::Exists(target + ".tmp"));
  }
}

TEST_F(XmlFiles, WriteXmlFileFailuresLeaveTheTargetAndKeepTheTemporary) {
  CStr error;
  // The target cannot be replaced: a folder stands in its place.
  const std::string folder = Path("locked.xml");
  // A rename does not put a plain file in the place of a folder, so the last step fails after the
  // temporary file is complete.
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  EXPECT_FALSE(WriteXmlFile(CStr(folder.c_str()), Config("1").get(), &error));
  EXPECT_EQ(std::string(error.c_str()), "WriteXmlFile: Could not delete original file " + folder);
  EXPECT_TRUE(tln_test::Exists(folder + ".tmp"));

  // The document cannot be saved (a read-only one has no tree): the old text stays.
  const std::string target = Path("keep.xml");
  Write("keep.xml", "old");
  ref_ptr<XmlFile> readOnly = Parse("<a/>", true);
  EXPECT_FALSE(WriteXmlFile(CStr(target.c_str()), readOnly.get(), &error));
  // The message names the temporary file, as that is where the document was being saved. The
  // target is not touched until the save has succeeded, which is why its old text survives.
  EXPECT_EQ(std::string(error.c_str()), "WriteXmlFile: Error occured while saving config in " + target + ".tmp");
  EXPECT_EQ(tln_test::ReadFile(target), "old");
  EXPECT_TRUE(tln_test::Exists(target + ".tmp"));

  // The temporary file cannot be created: a file stands where its folder should be.
  Write("plain", "x");
  // The folder part of this path is a plain file, so opening anything below it fails and the write
  // stops at its first step.
  const std::string blocked = Path("plain/cfg.xml");
  EXPECT_FALSE(WriteXmlFile(CStr(blocked.c_str()), Config("1").get(), &error));
  EXPECT_EQ(std::string(error.c_str()), "WriteXmlFile: Cannot save config because cannot open file " + blocked + ".tmp");
}

// ---------------------------------------------------------------------------------------

TEST(XmlReaders, ReadXmlBoolAcceptsItsWordsInAnyCaseOnly) {
  // Words must match whole: "ye" and "yes " with a trailing space are refused, and of the numbers
  // tried "2" is not taken as true.
  const struct {
    const char* text;
    bool ok;
    bool value;
  } cases[] = {
      {"Yes", true, true},   {"TRUE", true, true},   {"1", true, true},     {"yeah", true, true},
      {"yEp", true, true},   {"false", true, false}, {"0", true, false},    {"No", true, false},
      {"nope", true, false}, {"NONE", true, false},  {"2", false, false},   {"", false, false},
      {"yes ", false, false}, {"ye", false, false},
  };
  for (const auto& c : cases) {
    ref_ptr<XmlFile> doc = NewDoc();
    ref_ptr<XmlNode> e(doc->CreateNode(2, "e"));
    e->SetAttribute("b", c.text);
    // Starting from both values tells an output that was left alone from one that was set to false
    // by a failed read.
    for (bool initial : {true, false}) {
      bool out = initial;
      EXPECT_EQ(ReadXmlBool(&out, e.get(), "b"), c.ok) << c.text;
      EXPECT_EQ(out, c.ok ? c.value : initial) << c.text;
    }
  }
  ref_ptr<XmlFile> doc = NewDoc();
  ref_ptr<XmlNode> e(doc->CreateNode(2, "e"));
  ref_ptr<XmlNode> empty(doc->CreateNode(0, nullptr));
  bool out = true;
  EXPECT_FALSE(ReadXmlBool(&out, e.get(), "missing"));
  EXPECT_FALSE(ReadXmlBool(&out, empty.get(), "b"));
  EXPECT_TRUE(out);
}

TEST(XmlReaders, StringReadersTakeTheTextAndConvertFromTheCodePage) {
  // Six bytes in code page 1251, one for each letter of the word expected below.
  ref_ptr<XmlFile> doc = Parse("<e name=\"\xCF\xF0\xE8\xE2\xE5\xF2\" empty=\"\"/>", true);
  ref_ptr<XmlNode> e = Handle(doc.get());
  ASSERT_TRUE(doc->FirstChild(e.get(), "e"));
  CStr text("keep");
  EXPECT_FALSE(ReadXmlString(&text, e.get(), "missing"));
  EXPECT_STREQ(text.c_str(), "keep");
  // An attribute that is present but empty counts as found and clears the output, while a missing
  // one leaves the default in place.
  EXPECT_TRUE(ReadXmlString(&text, e.get(), "empty"));
  EXPECT_STREQ(text.c_str(), "");

  // The wide reader converts by the program's code page, so the expected letters hold just for
  // this setting.
  ASSERT_EQ(tln::g_AppCodePage, 1251u);
  StrW wide;
  ASSERT_TRUE(ReadXmlStrW(&wide, e.get(), "name"));
  EXPECT_EQ(std::u16string(wide.c_str()), u"Привет");
  ref_ptr<XmlNode> none(doc->CreateNode(0, nullptr));
  EXPECT_FALSE(ReadXmlStrW(&wide, none.get(), "name"));
}

// ---------------------------------------------------------------------------------------

// Text where the two parsers read markup differently; the nesting scan must follow each
// one, or deep nesting could slip past it. Where a parser succeeds, its tree shows the
// depth it reached.
TEST(XmlNesting, ScansFollowEachParsersReading) {
  // The two numbers are the depths the scans must report for each parser. In "<r>\xE0</r><b/></r>"
  // read as UTF-8, the byte 0xE0 announces three bytes, so TinyXML takes "</" as text, r stays
  // open and b lies at depth 2. RapidXML looks at single bytes, closes r there and finds b beside
  // it, depth 1.
  const struct {
    std::string text;
    int rapid;
    int tiny;
  } cases[] = {
      {"<a><b><c/></b></a>", 3, 3},
      {"<a><!-- </a> --><b x='</a>' y=\"/>\"><![CDATA[</b></a>]]></b></a>", 2, 2},
      {"<a><?pi <b>?><?xml version='>' ?><b/></a>", 2, 2},
      // Long values and texts (the scan reads them in blocks), a zero ending one of them.
      {"<a x='" + std::string(40, 'v') + "</a>" + std::string(17, 'w') + "'><b>" + std::string(45, 't') + "</b></a>", 2, 2},
      {"<a><b>" + std::string(31, 't') + std::string(1, '\0') + "<c><d/></c></b></a>", 2, 2},
      // TinyXML ends a DOCTYPE at its first '>', RapidXML skips the bracketed part.
      {"<!DOCTYPE d [ <x> <a><b/></a> ]><r/>", 1, 2},
      // In UTF-8 a lead byte takes the "</" behind it into TinyXML's text.
      {"\xEF\xBB\xBF<a><b>\xE0</b></b></a>", 2, 2},
      {"\xEF\xBB\xBF<r>\xE0</r><b/></r>", 1, 2},
      {"<?xml encoding=\"UTF&#45;8\"?><r>\xE0</r><b/></r>", 1, 2},
      {"<?xml encoding=\"latin1\"?><a><b>\xE0</b></a>", 2, 2},
      // A stray end tag at the top: RapidXML stops, TinyXML reads on.
      {"</x><a><b/></a>", 0, 2},
      // A repeated attribute stops TinyXML; the scan reads on (it may only overstate).
      {"<a x='1' x='2'><b/></a>", 2, 2},
  };
  for (const auto& c : cases) {
    // Zero bytes follow the text, but the size passed to the scans leaves them out. The limit of
    // 1000 is far above the depths here, so the counts are not cut short.
    const std::string buffer = c.text + std::string(tln::cmn::kXmlEditablePad, '\0');
    EXPECT_EQ(tln::cmn::RapidXmlDepth(buffer.c_str(), c.text.size(), 1000), c.rapid) << c.text;
    EXPECT_EQ(tln::cmn::TinyXmlDepth(buffer.c_str(), c.text.size(), 1000), c.tiny) << c.text;

    // RapidXML parses in place and writes into the text, so it gets a copy and TinyXML still sees
    // the original. The copy must outlive the tree, whose names and values point into it.
    std::string copy = buffer;
    rapidxml::xml_document<> rapid;
    // Some of these texts are faults to RapidXML. That does not fail the test: the scan's number
    // then stands by itself, without a tree to compare.
    try {
      rapid.parse<0>(copy.data());
      EXPECT_EQ(tln_test::TreeDepth(&rapid), c.rapid) << c.text;
    } catch (const rapidxml::parse_error&) {
    }
    TiXmlDocument tiny;
    tiny.Parse(buffer.c_str());
    if (!tiny.Error()) {
      EXPECT_EQ(tln_test::TreeDepth(&tiny), c.tiny) << c.text;
    }
  }
}

TEST(XmlNesting, DeepNestingHiddenFromANaiveScanIsStillRefused) {
  const int n = tln::cmn::kMaxXmlDepth + 1;
  // In the first three cases an end tag hides in a comment, a value or a CDATA section, and
  // counting it would hold the depth near 1. In the fourth RapidXML sees closed siblings while
  // TinyXML loses each end tag. In the last RapidXML skips the brackets, but TinyXML ends the
  // DOCTYPE at the first '>', which uses up one <a>; n + 1 of them therefore leave n, one above
  // the limit.
  const struct {
    std::string text;
    bool refusedReadOnly;
    bool refusedEditable;
  } cases[] = {
      {Repeat("<a><!--</a>-->", n), true, true},
      {Repeat("<a x=\"</a>\">", n), true, true},
      {Repeat("<a><![CDATA[</a>]]>", n), true, true},
      {"\xEF\xBB\xBF" + Repeat("<a>\xE0</a>", n), false, true},
      {"<!DOCTYPE d [" + Repeat("<a>", n + 1) + "]>", false, true},
  };
  // The message is compared because several of these texts also leave elements open. A load that
  // failed for that reason would otherwise pass for a refusal on depth.
  auto refused = [](const std::string& text, bool readOnly) {
    const char* error = Parse(text, readOnly)->GetError();
    return error != nullptr && std::strcmp(error, "elements nested too deeply") == 0;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refused(c.text, true), c.refusedReadOnly) << c.text.substr(0, 40);
    EXPECT_EQ(refused(c.text, false), c.refusedEditable) << c.text.substr(0, 40);
  }
}

// A read-only load scans its text in pieces as they are read; wherever the pieces end, the
// scan must come to what the scan of the whole text says, and stop where it stops.
TEST(XmlNesting, ScanningInPiecesGivesTheWholeTextsResult) {
  // Low enough that the case with six nested elements goes past it, so stopping early is covered
  // as well as reading to the end.
  const int limit = 4;
  const std::string cases[] = {
      "<a><b><c/></b></a>",
      "<a><!-- </a> --><b x='</a>' y=\"/>\"><![CDATA[</b></a>]]></b></a>",
      "<a><?pi <b>?><?xml version='>' ?><b/></a>",
      "<!DOCTYPE d [ <x> [<a><b/></a>] ]><r><s/></r>",
      "\xEF\xBB\xBF<a><b/></a>",
      "\xEF\xBB",
      "<a x='" + std::string(40, 'v') + "'><b>" + std::string(45, 't') + "</b></a>",
      std::string("<a><b>tt\0<c><d/></c></b></a>", 27),
      std::string("<a/>\0\0\0", 7),
      "<a><b><c><d><e><f/></e></d></c></b></a>",
      "<a><b/ ></a>",
      "<a><!-x></a>",
      "<a><!DOCTYPEx></a>",
      "</x><a/>",
      "<a b='1' c=2/>",
      "  ",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const std::string padded = text + '\0';
    tln::cmn::RapidDepthScan whole(padded.c_str(), limit);
    // The whole text in one call, marked as the last piece. This gives the depth and stopping
    // place that every way of cutting the text must reproduce.
    whole.Scan(padded.c_str() + text.size(), true);
    ASSERT_EQ(whole.Depth(), tln::cmn::RapidXmlDepth(padded.c_str(), text.size(), limit));
    // Kept as an offset, since the pieces are scanned in another buffer.
    const ptrdiff_t stop = whole.Stop() - padded.c_str();
    // Pieces of every size up to the text's, the bytes not yet read being markup that would
    // change the result if the scan looked at them.
    for (size_t piece = 1; piece <= text.size(); ++piece) {
      SCOPED_TRACE(piece);
      std::string buffer(text.size() + 1, '<');
      // The scan is set up before any text is in the buffer and keeps working on it while it
      // fills. Each replacement below puts in as many characters as it takes out, so the length
      // stays the same.
      tln::cmn::RapidDepthScan scan(buffer.c_str(), limit);
      for (size_t got = 0; got < text.size();) {
        const size_t n = std::min(piece, text.size() - got);
        buffer.replace(got, n, text, got, n);
        got += n;
        // A zero marks the end of what has been read so far, and the next piece overwrites it.
        // With 18 bytes in pieces of 8 the scan is called at 8, 16 and 18, and just the last call
        // is marked final.
        buffer[got] = '\0';
        scan.Scan(buffer.c_str() + got, got == text.size());
      }
      if (text.empty()) scan.Scan(buffer.c_str(), true);
      ASSERT_TRUE(scan.Finished());
      // After an early stop the loop still hands over the remaining pieces, so those calls must
      // leave the depth and the stopping place as they were.
      EXPECT_EQ(scan.Depth(), whole.Depth());
      EXPECT_EQ(scan.Stop() - buffer.c_str(), stop);
    }
  }
}

// Files longer than a piece, with what the nesting and zero-byte checks look for far into
// them or spread over several pieces.
TEST(XmlNesting, LongFilesAreCheckedAcrossThePiecesTheyAreReadIn) {
  const std::string filler(300 * 1024, 't');
  const int deep = tln::cmn::kMaxXmlDepth + 1;
  // The interesting part comes after 300 KB of filler, so a check that looked at the first piece
  // alone would miss it. The last two cases differ in what follows the zero: markup after it is
  // refused, while 200 KB of zeros up to the end are padding and load.
  const struct {
    std::string text;
    const char* error;  // null: the file loads
  } cases[] = {
      {"<r>" + filler + "<a/></r>", nullptr},
      {"<r><!--" + filler + "--><a x='" + filler + "'/></r>", nullptr},
      {"<r>" + filler + Repeat("<a>", deep) + "</r>", "elements nested too deeply"},
      {"<r>" + filler + std::string(1, '\0') + "<a/></r>", "zero byte inside the text"},
      {"<r>" + filler + "</r>" + std::string(200 * 1024, '\0'), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    ref_ptr<XmlFile> doc = Parse(c.text, true);
    if (!c.error) {
      EXPECT_EQ(doc->GetError(), nullptr) << doc->GetError();
      ref_ptr<XmlNode> root = Handle(doc.get());
      // Finding the root shows that the text was really parsed, and not just that no error was
      // set.
      EXPECT_TRUE(doc->FirstChild(root.get(), "r"));
    } else {
      EXPECT_STREQ(doc->GetError(), c.error);
    }
  }
}

}  // namespace
