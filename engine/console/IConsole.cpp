#include "engine/console/IConsole.h"

#include "engine/console/ConsoleImp.h"

namespace tln {
namespace {

const Class* ParentObject() { return &Object::StaticClass(); }
const Class* ParentIConsole() { return &IConsole::StaticClass(); }
constinit Class g_classIConsole = MakeClass("IConsole", sizeof(IConsole), nullptr, &ParentObject);
constinit Class g_classConsoleImp =
    MakeClass("ConsoleImp", sizeof(ConsoleImp), &CreateInstance<ConsoleImp>, &ParentIConsole);

}  // namespace

Class& IConsole::StaticClass() { return g_classIConsole; }
Class& ConsoleImp::StaticClass() { return g_classConsoleImp; }

}  // namespace tln
