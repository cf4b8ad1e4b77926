// The developer's descriptions of the script interface: one class with its entries, one
// global native function, and the whole registry written to a file.
#include <cstring>
#include <memory>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/console/EngineConfig.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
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

bool Write(fs::FileStream& stream, const CStr& text) {
  const unsigned size = static_cast<unsigned>(text.Length());
  return stream.Write(text.c_str(), size) == size;
}

}  // namespace

void Application::DescClass(CStr* out, const Class* cls) {
  if (!out) return;
  *out = CStr("");
  if (!cls) return;
  CStr text = CStr("Class ") + Text(cls->m_name);
  const Class* parent = cls->m_fnGetParent ? cls->m_fnGetParent() : nullptr;
  if (parent) text += CStr(" : public ") + Text(parent->m_name);
  text += "\n{\n";
  const ScriptEntry* entry = cls->m_entries;
  if (!entry || !entry->name) {
    text += "\t[Empty export table so far]\n";
  } else {
    for (; entry->name; ++entry) {
      text += "\t";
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
  fs::FileServer* server = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  std::unique_ptr<fs::FileStream> stream(server ? server->CreateStream() : nullptr);
  if (!stream || fileName.IsEmpty() || !stream->Open(fileName, fs::FileStream::kModeWrite)) {
    EngineConfig* cfg = g_Kernel ? g_Kernel->m_engineCfg : nullptr;
    if (IConsole* console = cfg ? cfg->GetConsole() : nullptr) {
      console->Print(CStr("Could not create file ") + fileName + CStr("\n"));
    }
    return false;
  }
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
  bool ok = Write(*stream, text);
  if (g_Kernel && g_Kernel->m_classManager) {
    for (const Class* cls : g_Kernel->m_classManager->GetClasses()) {
      if (!cls) continue;
      const bool empty = !cls->m_entries || !cls->m_entries->name || !*cls->m_entries->name;
      if (skipEmpty && empty) continue;
      CStr description;
      DescClass(&description, cls);
      ok = Write(*stream, description + CStr("\n\n")) && ok;
    }
  }
  ok = Write(*stream, CStr("\n\n\n** Global native functions **\n\n")) && ok;
  if (ScriptServer* scripts = g_Kernel ? g_Kernel->GetScriptServer() : nullptr) {
    for (const auto& [name, help] : scripts->GetFunctions()) {
      ok = Write(*stream, EntryLine(help.returnType, name, help.arguments, help.description) + CStr("\n\n")) && ok;
    }
  }
  stream->Close();
  (void)ok;
  return true;
}

}  // namespace tln
