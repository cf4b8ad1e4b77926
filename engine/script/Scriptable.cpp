#include "engine/script/Scriptable.h"

namespace tln {
namespace {

const Class* NoParent() { return nullptr; }
const Class* ParentIScriptable() { return &IScriptable::StaticClass(); }

constinit Class g_classIScriptable = MakeClass("IScriptable", sizeof(IScriptable), nullptr, &NoParent);
constinit Class g_classObject =
    MakeClass("Object", sizeof(Object), &CreateInstance<Object>, &ParentIScriptable);

}  // namespace

Class& IScriptable::StaticClass() { return g_classIScriptable; }
Class& Object::StaticClass() { return g_classObject; }

}  // namespace tln
