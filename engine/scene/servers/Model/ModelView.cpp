// The model's view: upgrades and themes, mesh groups, and the sounds and effects of its
// actions, read from elements that a caller hands in (no load path reads them itself), and the
// look-ups that scene nodes make on them.
#include <string>

#include "core/ref_ptr.h"
#include "engine/core/Log.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/XmlRead.h"
#include "file/Xml.h"
#include "sound/ISound.h"

namespace tln {
namespace {

constexpr const char* kSource = "scene/servers/Model/GameModel";
constexpr const char* kView = "cGameModel::LoadViewFromXmlNode ";

// Errors and warnings from the view loaders go out at information level; the text alone tells them
// apart.
void Say(const std::string& line) { KernelLog(kSource, 0, line.c_str(), kLogInfo); }

CStr Attribute(cmn::XmlNode* node, const char* name) {
  CStr text;
  ReadXmlString(&text, node, name);
  return text;
}

// A transition word: 0 for "instantly", 1 for the second word; any other text (an empty one
// too) logs the warning of its kind and gives 0.
int Transition(const CStr& text, const char* second, const char* kind) {
  if (text == "instantly") return 0;
  if (text == second) return 1;
  Say(std::string(kView) + "warning, unknown " + kind + " type '" + text.c_str() + "'");
  return 0;
}

// SonvoxManager::GetGroupIndex: the sound interface's group of that name, 0 when there is none
// (or no sound interface).
int SoundGroupIndex(const CStr& name) {
  // Negative results are folded into 0, so a caller cannot tell a missing group from group 0.
  snd::ISound* sound = GetSceneSound();
  const int index = sound ? sound->GetGroupIndex(name) : 0;
  return index > 0 ? index : 0;
}

}  // namespace

// Resolves mesh names to indices while reading, so the meshes must be loaded first. It returns
// true on each path: bad entries are logged or dropped, and the rest of the view is still read.
bool cGameModel::LoadViewFromXmlNode(cmn::XmlFile* file, cmn::XmlNode* view) {
  if (!file || !view) return true;
  ReadXmlString(&m_viewBase, view, "base");
  ReadXmlFloat(&m_alphaTime, view, "alphaTime");

  // The three nodes stand for three nesting levels and are reused. The On, Off and Skin loops
  // share the child node, so they have to run one after another, not inside each other.
  ref_ptr<cmn::XmlNode> list(file->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> item(file->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> child(file->CreateNode(0, nullptr));
  if (!list || !item || !child) return true;

  if (model_xml::FirstElement(view, list.get(), "Upgrades")) {
    for (bool more = model_xml::FirstElement(list.get(), item.get(), "Upgrade"); more;
         more = model_xml::NextElement(item.get(), "Upgrade")) {
      const CStr name = Attribute(item.get(), "name");
      const CStr type = Attribute(item.get(), "type");
      const CStr offType = Attribute(item.get(), "offType");
      ModelUpgrade upgrade;
      if (type == "relative") {
        upgrade.kind = 0;
      } else if (type == "absolute") {
        upgrade.kind = 1;
      } else {
        Say(std::string(kView) + "error, unknown upgrade type '" + type.c_str() + "'");
        // An upgrade of unknown type is dropped with all its meshes and skins, and reading goes on
        // with the next one.
        continue;
      }
      // An absent offType keeps the record's default; passing the empty text to Transition would
      // log a warning.
      if (!offType.IsEmpty()) upgrade.offTransition = Transition(offType, "alpha", "off");

      for (bool on = model_xml::FirstElement(item.get(), child.get(), "On"); on;
           on = model_xml::NextElement(child.get(), "On")) {
        const CStr mesh = Attribute(child.get(), "mesh");
        int transition = Transition(Attribute(child.get(), "type"), "alpha", "on");
        // An absolute upgrade cannot fade its On meshes: "alpha" gives 1 and is set back to 0
        // after the warning, while a relative upgrade keeps the 1.
        if (transition == 1 && upgrade.kind == 1) {
          Say(std::string(kView) +
              "warning, using alpha on type with absolute upgrade type( will look poor ), setting to instantly");
          transition = 0;
        }
        const int index = FindMeshByName(mesh);
        // Names that match no mesh are left out without a log line, so the indices stored in the
        // on list are all valid for this model.
        if (index >= 0) upgrade.on.push_back(ModelUpgradeMesh{mesh, transition, index});
      }

      if (upgrade.kind == 1) {
        // One look-up is enough here, since only the presence of an Off element matters for the
        // warning.
        if (model_xml::FirstElement(item.get(), child.get(), "Off")) {
          Say(std::string(kView) + "warning, Off meshes are ignored in absolute upgrade");
        }
      } else {
        for (bool off = model_xml::FirstElement(item.get(), child.get(), "Off"); off;
             off = model_xml::NextElement(child.get(), "Off")) {
          const CStr mesh = Attribute(child.get(), "mesh");
          const int transition = Transition(Attribute(child.get(), "type"), "alpha", "off");
          const int index = FindMeshByName(mesh);
          if (index >= 0) upgrade.off.push_back(ModelUpgradeMesh{mesh, transition, index});
        }
      }

      for (bool skin = model_xml::FirstElement(item.get(), child.get(), "Skin"); skin;
           skin = model_xml::NextElement(child.get(), "Skin")) {
        const CStr mesh = Attribute(child.get(), "mesh");
        const int transition = Transition(Attribute(child.get(), "type"), "blend", "skin");
        // Unlike On and Off entries, a skin is kept even when its mesh is not found. Its index can
        // then be negative, and users must check it before indexing.
        upgrade.skins.push_back(ModelUpgradeSkin{mesh, FindMeshByName(mesh), Attribute(child.get(), "skin"), transition});
      }
      // A name already present keeps its first record.
      m_upgrades.emplace(name, std::move(upgrade));
    }
  }

  if (model_xml::FirstElement(view, list.get(), "Themes")) {
    for (bool more = model_xml::FirstElement(list.get(), item.get(), "Theme"); more;
         more = model_xml::NextElement(item.get(), "Theme")) {
      // A theme stores its two upgrades as plain names and does not check that they exist. As with
      // upgrades, the first theme of a name wins.
      m_themes.emplace(Attribute(item.get(), "name"),
                       ModelTheme{Attribute(item.get(), "preUpgrade"), Attribute(item.get(), "postUpgrade")});
    }
  }
  return true;
}

// Adds the groups to those already present and notes for each mesh which group it belongs to. The
// per-mesh array must already have one element for each mesh.
bool cGameModel::LoadMeshGroups(cmn::XmlFile* file, cmn::XmlNode* element) {
  if (!file || !element) return true;
  ref_ptr<cmn::XmlNode> group(file->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> mesh(file->CreateNode(0, nullptr));
  if (!group || !mesh) return true;
  for (bool more = model_xml::FirstElement(element, group.get(), "MeshGroup"); more;
       more = model_xml::NextElement(group.get(), "MeshGroup")) {
    // The group of a mesh is kept in 16 bits.
    if (m_meshGroups.size() >= static_cast<size_t>(kMaxMeshGroups)) {
      Say("[Model error] " + std::string(m_name.c_str()) + ": more than " + std::to_string(kMaxMeshGroups) +
          " mesh groups, the rest are skipped");
      // Reaching the limit ends the reading but is not a failure: the groups read so far stay and
      // the result is still true.
      break;
    }
    ModelMeshGroup record;
    record.name = Attribute(group.get(), "name");
    int aim = 0;
    // Aiming is on only when the attribute can be read and is not 0.
    record.aimEnabled = ReadXmlInt(&aim, group.get(), "aimEnanled") && aim != 0;
    // Taken before the record is added, so it equals the place the record will get: with two
    // groups present the new one is 2.
    const auto index = static_cast<int16_t>(m_meshGroups.size());
    for (bool m = model_xml::FirstElement(group.get(), mesh.get(), "Mesh"); m;
         m = model_xml::NextElement(mesh.get(), "Mesh")) {
      CStr name;
      if (!ReadXmlString(&name, mesh.get(), "name")) continue;
      const int found = FindMeshByName(name);
      if (found < 0) continue;
      record.meshes.push_back(found);
      // A mesh named in two groups appears in both lists, but this array remembers the later group
      // only.
      m_meshGroupOfMesh[static_cast<size_t>(found)] = index;
    }
    // A group is stored even when none of its meshes were found, so it keeps its number and can
    // still be looked up by name.
    m_meshGroups.push_back(std::move(record));
  }
  return true;
}

bool cGameModel::LoadSounds(cmn::XmlFile* file, cmn::XmlNode* element) {
  if (!file || !element) return true;
  ref_ptr<cmn::XmlNode> sound(file->CreateNode(0, nullptr));
  if (!sound) return true;
  for (bool more = model_xml::FirstElement(element, sound.get(), "Sound"); more;
       more = model_xml::NextElement(sound.get(), "Sound")) {
    ModelSound record;
    record.id = Attribute(sound.get(), "id");
    ReadXmlBool(&record.looped, sound.get(), "looped");
    record.group = SoundGroupIndex(Attribute(sound.get(), "soundGroup"));
    // Sounds of one action collect in document order, and that order gives the index GetSound
    // takes. The first sound of an action creates its list.
    m_sounds[Attribute(sound.get(), "action")].push_back(std::move(record));
  }
  return true;
}

bool cGameModel::LoadEffects(cmn::XmlFile* file, cmn::XmlNode* element) {
  if (!file || !element) return true;
  ref_ptr<cmn::XmlNode> effect(file->CreateNode(0, nullptr));
  if (!effect) return true;
  for (bool more = model_xml::FirstElement(element, effect.get(), "Effect"); more;
       more = model_xml::NextElement(effect.get(), "Effect")) {
    ModelEffect record;
    record.id = Attribute(effect.get(), "id");
    record.bone = Attribute(effect.get(), "bone");
    ReadXmlVector(&record.origin, effect.get(), "origin");
    ReadXmlQuaternion(&record.rotation, effect.get(), "rotation");
    // Grouped by action like the sounds. The bone is kept as a name and is not checked against the
    // skeleton here.
    m_effects[Attribute(effect.get(), "action")].push_back(std::move(record));
  }
  return true;
}

// Any index is accepted, and one outside the list gives null. The result points into the model's
// own list, so it should not be held while more groups are loaded.
const ModelMeshGroup* cGameModel::GetMeshGroup(int i) const {
  return i >= 0 && static_cast<size_t>(i) < m_meshGroups.size() ? &m_meshGroups[static_cast<size_t>(i)] : nullptr;
}

const ModelMeshGroup* cGameModel::FindMeshGroup(const CStr& name) const {
  const int16_t i = FindMeshGroupIndex(name);
  return i >= 0 ? &m_meshGroups[static_cast<size_t>(i)] : nullptr;
}

// A linear search where the first match wins, so a later group with the same name can be reached
// by index only.
int16_t cGameModel::FindMeshGroupIndex(const CStr& name) const {
  for (size_t i = 0; i < m_meshGroups.size(); ++i) {
    if (m_meshGroups[i].name == name) return static_cast<int16_t>(i);
  }
  return -1;
}

int cGameModel::GetSoundCount(const CStr& action) const {
  // Uses find because an indexing look-up would add an empty list for each unknown action, which a
  // const method cannot do.
  const auto it = m_sounds.find(action);
  return it == m_sounds.end() ? 0 : static_cast<int>(it->second.size());
}

// Valid indices run from 0 to GetSoundCount - 1 for the same action; an unknown action or any
// other index gives null.
const ModelSound* cGameModel::GetSound(const CStr& action, int i) const {
  const auto it = m_sounds.find(action);
  if (it == m_sounds.end() || i < 0 || static_cast<size_t>(i) >= it->second.size()) return nullptr;
  return &it->second[static_cast<size_t>(i)];
}

int cGameModel::GetEffectCount(const CStr& action) const {
  const auto it = m_effects.find(action);
  return it == m_effects.end() ? 0 : static_cast<int>(it->second.size());
}

// Follows the same rules as GetSound, with GetEffectCount as the bound.
const ModelEffect* cGameModel::GetEffect(const CStr& action, int i) const {
  const auto it = m_effects.find(action);
  if (it == m_effects.end() || i < 0 || static_cast<size_t>(i) >= it->second.size()) return nullptr;
  return &it->second[static_cast<size_t>(i)];
}

}  // namespace tln
