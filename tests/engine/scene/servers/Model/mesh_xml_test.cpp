// A mesh's description from the model's XML: visibility, skins with their material references
// and output connections.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <string>

#include "core/ref_ptr.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "engine/script/FuncArg.h"
#include "file/Xml.h"
#include "tests/engine/scene/servers/Model/material_fixture.h"
#include "tests/support/model_blocks.h"

namespace {

using tln::Mesh;

// Builds mesh descriptions as XML nodes in memory, loads them into a Mesh attached to a small
// binary block, and checks what the mesh then reports. The fixture registers the materials and
// makes the block and the XML file, and each test assembles a Mesh element from them. A test calls
// Attach before LoadFromXml and only then queries the mesh. The skin tests also compare the
// material manager's reference counts before, during and after the mesh's life.
class MeshXmlTest : public tln_test::MaterialTest {
 protected:
  void SetUp() override {
    MaterialTest::SetUp();
    PutMaterial("_crv_dummy.mat", "<Material shader=\"diffuse\"><General/></Material>");
    PutMaterial("rock.mat", "<Material shader=\"diffuse\"><General/></Material>");
    PutMaterial("moss.mat", "<Material shader=\"diffuse\"><General/></Material>");
    // Looked up before the other materials so that it gets index 0, the index the fallback skin is
    // expected to use.
    ASSERT_EQ(manager.FindMaterial(CStr("data/materials/_crv_dummy.mat")), 0);
    tln_test::MeshBlockSpec s;
    s.name = "body";
    block = tln_test::WriteMeshBlock(s);
    file = ref_ptr<tln::cmn::XmlFile>(g_Kernel->CreateXmlFile());
  }
  ref_ptr<tln::cmn::XmlNode> Node(const char* name) { return ref_ptr<tln::cmn::XmlNode>(file->CreateNode(2, name)); }
  // A Skins element of (name, material file, default) skins; null texts leave the attribute out.
  ref_ptr<tln::cmn::XmlNode> Element(std::initializer_list<std::array<const char*, 3>> skins) {
    ref_ptr<tln::cmn::XmlNode> element = Node("Mesh");
    ref_ptr<tln::cmn::XmlNode> list = Node("Skins");
    for (const auto& s : skins) {
      ref_ptr<tln::cmn::XmlNode> skin = Node("Skin");
      if (s[0]) skin->SetAttribute("name", s[0]);
      if (s[1]) skin->SetAttribute("materialName", s[1]);
      if (s[2]) skin->SetAttribute("default", s[2]);
      list->LinkEndChild(skin.get());
    }
    element->LinkEndChild(list.get());
    return element;
  }
  // A material that is gone counts as 0, the same as one that nobody refers to.
  int Refs(int material) const {
    const tln::Material* m = manager.GetMaterial(material);
    return m ? m->refs : 0;
  }

  // Attach gets a pointer into these bytes. As a fixture member they outlive the mesh of each
  // test.
  tln_test::Bytes block;
  ref_ptr<tln::cmn::XmlFile> file;
};

TEST_F(MeshXmlTest, SkinsTakeAReferenceEachAndTheLaterDefaultWins) {
  // The dummy may already hold references, so the test compares with this count and not with zero.
  const int before = Refs(0);
  {
    Mesh mesh;
    ASSERT_TRUE(mesh.Attach(block.data(), block.size()));
    // The default goes to rock with "a", then to moss with "b". The "0" of "c" leaves it there,
    // and "d" is dropped with its "1", so moss stays the default.
    ref_ptr<tln::cmn::XmlNode> element = Element({{"a", "data/materials/rock.mat", "1"},
                                                  {"b", "data/materials/moss.mat", "1"},
                                                  {"c", "data/materials/rock.mat", "0"},
                                                  {"d", "data/materials/unknown.mat", "1"}});
    tln_test::LogTail log;
    EXPECT_TRUE(mesh.LoadFromXml(file.get(), element.get()));
    EXPECT_FALSE(log.Has("[Mesh error]"));
    ASSERT_EQ(mesh.GetSkinCount(), 3) << "an unknown material is skipped silently";
    const int rock = mesh.GetSkinMaterial(0);
    const int moss = mesh.GetSkinMaterial(1);
    EXPECT_EQ(mesh.GetDefaultMaterial(), moss);
    EXPECT_EQ(mesh.FindSkinMaterial(CStr("c")), rock);
    EXPECT_EQ(mesh.FindSkinMaterial(CStr("x")), -1);
    EXPECT_STREQ(mesh.GetSkinName(2).c_str(), "c");
    // Three skins give the indices 0 to 2. An index on either side of them yields an empty name or
    // -1.
    EXPECT_TRUE(mesh.GetSkinName(3).IsEmpty());
    EXPECT_EQ(mesh.GetSkinMaterial(-1), -1);
    EXPECT_EQ(mesh.GetSkinMaterial(3), -1);
    // Skins "a" and "c" both use rock, which makes 2. Moss has 1 although it is also the default,
    // so being the default adds no reference.
    EXPECT_EQ(Refs(rock), 2);
    EXPECT_EQ(Refs(moss), 1);
    EXPECT_EQ(mesh.IsVisible(), 1) << "no \"visible\" attribute";
    EXPECT_TRUE(mesh.HasContent());
  }
  // The destructor gave every skin's reference back: both materials are gone.
  EXPECT_EQ(manager.GetMaterial(1), nullptr);
  EXPECT_EQ(manager.GetMaterial(2), nullptr);
  EXPECT_EQ(Refs(0), before);
}

TEST_F(MeshXmlTest, WithoutAUsableSkinTheDummySkinHoldsTheDefaultMaterial) {
  const int before = Refs(0);
  {
    Mesh mesh;
    ASSERT_TRUE(mesh.Attach(block.data(), block.size()));
    tln_test::PutI32(block, 108, 7);
    // Each skin fails in its own way: the first has a valid material but no name, the second a
    // name but no material, the third an unknown material. None is kept, which brings in the dummy
    // skin.
    ref_ptr<tln::cmn::XmlNode> element = Element({{nullptr, "data/materials/rock.mat", nullptr},
                                                  {"b", nullptr, nullptr},
                                                  {"c", "data/materials/unknown.mat", nullptr}});
    element->SetAttribute("visible", "0");
    element->SetAttribute("NoContent", "yes");
    tln_test::LogTail log;
    EXPECT_TRUE(mesh.LoadFromXml(file.get(), element.get()));
    EXPECT_TRUE(log.Has("[Mesh error] Can't get skin name for mesh body"));
    EXPECT_TRUE(log.Has("[Mesh error] Can't get material name for mesh body"));
    EXPECT_TRUE(log.Has("[Mesh error] Can't find no one skin. Dummy material assigned!"));
    ASSERT_EQ(mesh.GetSkinCount(), 1);
    EXPECT_STREQ(mesh.GetSkinName(0).c_str(), "DummySkin");
    EXPECT_EQ(mesh.GetSkinMaterial(0), 0);
    EXPECT_EQ(mesh.GetDefaultMaterial(), 0);
    // One reference for the dummy skin and none extra for its role as default.
    EXPECT_EQ(Refs(0), before + 1);
    EXPECT_EQ(mesh.IsVisible(), 0);
    EXPECT_FALSE(mesh.HasContent());
  }
  EXPECT_EQ(Refs(0), before);
}

TEST_F(MeshXmlTest, ConnectionsReachScriptsAsAnArrayOfTables) {
  Mesh mesh;
  ASSERT_TRUE(mesh.Attach(block.data(), block.size()));
  ref_ptr<tln::cmn::XmlNode> element = Element({{"a", "data/materials/rock.mat", nullptr}});
  ref_ptr<tln::cmn::XmlNode> connections = Node("Connections");
  // Two outputs named "door": three meshes, then one.
  for (int count : {3, 1}) {
    ref_ptr<tln::cmn::XmlNode> out = Node("Output");
    out->SetAttribute("name", "door");
    ref_ptr<tln::cmn::XmlNode> meshes = Node("Meshes");
    // The second mesh gets no meshIndex attribute, and the script then reads "-1" for it.
    const char* const indices[3] = {"4", nullptr, "12"};
    for (int i = 0; i < count; ++i) {
      ref_ptr<tln::cmn::XmlNode> m = Node("Mesh");
      m->SetAttribute("input", ("in" + std::to_string(i)).c_str());
      if (indices[i]) m->SetAttribute("meshIndex", indices[i]);
      meshes->LinkEndChild(m.get());
    }
    out->LinkEndChild(meshes.get());
    connections->LinkEndChild(out.get());
  }
  element->LinkEndChild(connections.get());
  ASSERT_TRUE(mesh.LoadFromXml(file.get(), element.get()));

  tln::Table table;
  mesh.GetConnections(CStr("door"), table);
  // Script keys start at 1, so entry 0 is only a filler. Key 2, for example, expects "-1" and the
  // input name "in1".
  const char* const want[4] = {nullptr, "4", "-1", "12"};
  for (int key = 1; key <= 3; ++key) {
    SCOPED_TRACE(key);
    const tln::FuncArg entry = table.GetByIndex(static_cast<float>(key));
    tln::Table t = entry.GetTable();
    const tln::FuncArg index = t.GetByName(CStr("meshIndex"));
    ASSERT_NE(index.GetString(), nullptr) << "a string, not a number";
    EXPECT_STREQ(index.GetString(), want[key]);
    EXPECT_STREQ(t.GetByName(CStr("inputName")).GetString(), ("in" + std::to_string(key - 1)).c_str());
  }
  // Appending the second output's single mesh would fill key 4, and replacing the list would empty
  // keys 2 and 3.
  EXPECT_TRUE(table.GetByIndex(4.0f).IsNil()) << "the second \"door\" output keeps the first list";
  tln::Table untouched;
  // A name without an output adds no entry to the table.
  mesh.GetConnections(CStr("window"), untouched);
  EXPECT_TRUE(untouched.GetByIndex(1.0f).IsNil());
}

}  // namespace
