// The developer's descriptions of the script interface: one class with its entries, one
// global native function, and the whole registry written to a file.
#include <string>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/file/SaveText.h"
#include "engine/console/EngineConfig.h"
#include "engine/script/ScriptServer.h"

namespace tln {

namespace {

constexpr char kRule[] = "-==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==-\n";

CStr Text(const char* s) { return CStr(s ? s : ""); }

// "<return> <name>( <arguments> )   /* <description> */", "??? " for no return text, "()"
// for no arguments, no comment for no description.
CStr EntryLine(const CStr& returnText, const CStr& name, const CStr& arguments, const CStr& description) {
  CStr line = returnText.IsEmpty() ? CStr("??? ") : returnText + CStr(" ");
  line += name;
  line += arguments.IsEmpty() ? CStr("()") : CStr("( ") + arguments + CStr(" )");
  if (!description.IsEmpty()) line += CStr("   /* ") + description + CStr(" */");
  return line;
}

}  // namespace

// The result is cleared before the class is checked, so a null class leaves empty text rather than
// the caller's old content.
void Application::DescClass(CStr* out, const Class* cls) {
  if (!out) return;
  *out = CStr("");
  if (!cls) return;
  CStr text = CStr("Class ") + Text(cls->m_name);
  // A class with no parent getter, or whose getter returns null, is printed without the ": public"
  // part.
  const Class* parent = cls->m_fnGetParent ? cls->m_fnGetParent() : nullptr;
  if (parent) text += CStr(" : public ") + Text(parent->m_name);
  text += "\n{\n";
  const ScriptEntry* entry = cls->m_entries;
  // The table has no count: an entry with a null name ends it, so a table that starts with one is
  // as empty as a null table.
  if (!entry || !entry->name) {
    text += "\t[Empty export table so far]\n";
  } else {
    for (; entry->name; ++entry) {
      text += "\t";
      // Values other than 0 and 1 get no tag, but the entry is still printed.
      if (entry->isProperty == 0) {
        text += "[M] ";
      } else if (entry->isProperty == 1) {
        text += "[N] ";
      }
      text += EntryLine(Text(entry->returnText), Text(entry->name), Text(entry->argumentText), Text(entry->helpText));
      text += "\n";
    }
  }
  text += "}";
  *out = text;
}

// Leaves empty text when the script server or the name is missing, or when no function is
// registered under that name.
void Application::DescNative(CStr* out, const char* name) {
  if (!out) return;
  *out = CStr("");
  ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
  if (!server || !name) return;
  const ScriptFunctionMap& functions = server->GetFunctions();
  const auto it = functions.find(CStr(name));
  if (it == functions.end()) return;
  *out = EntryLine(it->second.returnType, it->first, it->second.arguments, it->second.description);
}

bool Application::DescExport(const CStr& fileName, bool skipEmpty) {
  CStr text = kRule;
  text += "-==\n";
  text += "-== Log category  : Generic export description\n";
  text += "-== Type\t\t  : ";
  text += skipEmpty ? "Skipping those classes w/ empty export map\n" : "All\n";
  text += CStr("-== Build         : ") + CStr(kBuildBanner) + CStr("\n");
  text += "-==\n";
  text += "-== Note, this is a run-time info, so some functions and classes might\n";
  text += "-== be unavailable if, for instance, server is not loaded yet...\n";
  text += "-==\n";
  text += kRule;
  text += "\n";
  text += "** Classes **\n\n";
  // The class and function texts are gathered here in memory, and the file is touched only once,
  // by the single save at the end.
  std::string all = text.c_str();
  if (g_Kernel && g_Kernel->m_classManager) {
    for (const Class* cls : g_Kernel->m_classManager->GetClasses()) {
      if (!cls) continue;
      // Wider than the test in DescClass: a first entry whose name is an empty string also counts
      // as empty here.
      const bool empty = !cls->m_entries || !cls->m_entries->name || !*cls->m_entries->name;
      if (skipEmpty && empty) continue;
      CStr description;
      DescClass(&description, cls);
      all += description.c_str();
      all += "\n\n";
    }
  }
  all += "\n\n\n** Global native functions **\n\n";
  // Global functions are listed whatever skipEmpty says; without a script server the heading
  // stands alone.
  if (ScriptServer* scripts = g_Kernel ? g_Kernel->GetScriptServer() : nullptr) {
    for (const auto& [name, help] : scripts->GetFunctions()) {
      all += EntryLine(help.returnType, name, help.arguments, help.description).c_str();
      all += "\n\n";
    }
  }
  const SaveTextResult saved = SaveTextFile(fileName, all);
  if (saved == SaveTextResult::kSaved) return true;
  // The message needs both the configuration and its console; the result is false with or without
  // them.
  EngineConfig* cfg = g_Kernel ? g_Kernel->m_engineCfg : nullptr;
  if (IConsole* console = cfg ? cfg->GetConsole() : nullptr) {
    // A file that could be made but not written keeps its old content.
    console->Print(CStr(saved == SaveTextResult::kCannotCreate ? "Could not create file " : "Could not write file ") +
                   fileName + CStr("\n"));
  }
  return false;
}

}  // namespace tln
