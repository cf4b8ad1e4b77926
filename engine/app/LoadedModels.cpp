// The list of loaded resources for the next start's preloading (a Lua file) and the package
// description that packs their folders; the splash frame drawn through "SplashViewer"; the
// application's resource-name resolver and the folder rule for paths that scripts give.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <span>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/app/Application.h"
#include "engine/app/LoadedModels.h"
#include "engine/file/SaveText.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/file/DiskFs.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/DataServer.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"

namespace tln {

namespace {

constexpr char kLogSource[] = ".\\tlnapp\\application";
constexpr char kDefaultListName[] = "PrecachedModels.lua";
constexpr char kPackageFile[] = "gdp_precachedModels.xml";

void LogInfo(const CStr& text) { KernelLog(kLogSource, 0, text.c_str(), kLogInfo); }

bool EndsWithModelXml(const std::string& s) { return s.size() >= 9 && s.compare(s.size() - 9, 9, "model.xml") == 0; }

// Slashes for backslashes.
std::string Slashed(const char* name) {
  std::string s(name ? name : "");
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

// "/" for "\\", then a plain name or a name below the profile folder (as the file server
// takes it, with or without its leading ':').
bool IsBelow(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.size() <= folder.size()) return false;
  return path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The absolute, lower-case form of a disk path ('/' and no "." or ".." parts), as the file
// server's folder paths are kept.
std::string AbsoluteLower(const CStr& path) {
  std::string posix;
  fs::disk::ToPosix(path.c_str(), posix);
  std::string out = fs::disk::LexicalAbsolute(posix);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool HasDotDot(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string LuaListEntry(const char* name) {
  std::string out;
  for (const char* p = name ? name : ""; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\\') {
      out += '/';
    } else if (c == '"') {
      out += "\\\"";
    } else if (c < 0x20 || c == 0x7F) {
      // Three digits always, so a digit that follows is not read into the escape.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03u", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string LuaListText(const std::set<CStr>& names) {
  std::string text = "PrecachedModels = {\r\n";
  for (const CStr& name : names) text += "\t\"" + LuaListEntry(name.c_str()) + "\",\r\n";
  text += "};\r\n";
  return text;
}

bool PackageEntry(const char* fileName, std::string& out) {
  std::string s = Slashed(fileName);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (s.size() >= 7 && s.compare(0, 5, "data/") == 0) {
    if (s.size() >= 12 && EndsWithModelXml(s)) s.replace(s.size() - 9, 9, "*.*");
    out = s;
    return true;
  }
  if (s.find('/') != std::string::npos) {
    if (s.size() >= 12 && EndsWithModelXml(s)) s.replace(s.size() - 9, 9, "*.*");
    out = "data/models/" + s;
    return true;
  }
  return false;
}

// The file server takes a path of the profile folder literally when it starts with ':'.
static CStr ServerName(const CStr& name) {
  const char* s = name.c_str();
  return s[0] == '/' ? CStr(":") + name : name;
}

bool Application::IsScriptPathAllowed(const CStr& name, const char* operation) {
  const std::string path = Slashed(name.c_str());
  const std::string bare = !path.empty() && path[0] == ':' ? path.substr(1) : path;
  // No climbing, no drive letters, literal (':') names only absolute. The rest is judged by
  // where the name lands, since an alias may stand for any folder; an absolute path can
  // reach the profile folder only, the data folder is reached by names.
  const bool absolute = !bare.empty() && bare[0] == '/';
  bool allowed = !bare.empty() && !HasDotDot(bare) && bare.find(':') == std::string::npos &&
                 (path[0] != ':' || absolute);
  fs::FileServer* server = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  if (allowed && server) {
    CStr profile;
    GetProfileFolder(profile);
    fs::FileServer::ResolvedName where;
    server->ResolveName(where, ServerName(name));
    const fs::FileServer::Folder& root = server->GetFolders().front();
    const std::string inProfile = AbsoluteLower(profile);
    // The disk path is relative to the working folder as it is now, the full path to the one
    // the configuration was read in: each is judged against the data folder of its own kind.
    const auto inside = [&](const CStr& landed, const CStr& dataFolder) {
      const std::string at = AbsoluteLower(landed);
      return (!absolute && IsBelow(at, AbsoluteLower(dataFolder))) || IsBelow(at, inProfile);
    };
    allowed = inside(where.diskPath, root.rootedPath) &&
              (where.fullPath.IsEmpty() || inside(where.fullPath, root.fullPath));
  }
  if (!allowed) {
    LogInfo(CStr("Application::") + CStr(operation) + CStr(" -- refused \"") + name +
            CStr("\": only names in the data folder or the profile folder are allowed"));
  }
  return allowed;
}

int Application::ResolveResourceName(const CStr& name) {
  if (name.IsEmpty()) return -1;
  const std::span<DataServer* const> servers = Servers().List();
  for (size_t i = 0; i < servers.size() && i < 256; ++i) {
    DataServer* server = servers[i];
    if (!server) continue;
    const int item = server->AcquireItem(name);
    if (item >= 0) return static_cast<int>((static_cast<unsigned>(i) << 24) | (static_cast<unsigned>(item) & 0xFFFFFFu));
  }
  return g_Kernel ? g_Kernel->GetEngineCfg().GetModelId(name.c_str()) : -1;
}

int Application::GetModelIdByName(const CStr& name) { return ResolveResourceName(name); }

int Application::EraseFile(const CStr& name) {
  if (!IsScriptPathAllowed(name, "EraseFile")) return EACCES;
  return g_Kernel->GetFileServer()->EraseFile(ServerName(name));
}

int Application::DeleteFolder(const CStr& name) {
  if (!IsScriptPathAllowed(name, "DeleteFolder")) return EACCES;
  return g_Kernel->GetFileServer()->DeleteFolder(ServerName(name));
}

bool Application::CreateFolder(const CStr& name) {
  if (!IsScriptPathAllowed(name, "CreateFolder")) return false;
  fs::FileServer* server = g_Kernel->GetFileServer();
  // The server makes the folder at the path as given: a name of the data folder goes there
  // through its disk path.
  CStr disk;
  server->GetDiskPath(ServerName(name), disk);
  if (disk.IsEmpty()) return false;
  return server->CreateFolder(disk);
}

int Application::AttachPackage(const CStr& name, bool create) {
  if (!IsScriptPathAllowed(name, "AttachPackage")) return -1;
  return g_Kernel->GetFileServer()->AttachPackage(ServerName(name), true, create);
}

void Application::MakeLoadedModelsList(const CStr& fileName) {
  // 1. The loaded names of every server but the particles'.
  std::set<CStr> names;
  for (DataServer* server : Servers().List()) {
    if (server && server != Servers().particles) server->CollectLoadedNames(names);
  }

  // 2. The Lua list (the old one stays when the new one cannot be saved).
  const CStr listName = fileName.IsEmpty() ? CStr(kDefaultListName) : fileName;
  const SaveTextResult saved = IsScriptPathAllowed(listName, "MakeLoadedModelsList")
                                   ? SaveTextFile(ServerName(listName), LuaListText(names))
                                   : SaveTextResult::kCannotCreate;
  if (saved != SaveTextResult::kSaved) LogInfo(CStr("Can't open ") + listName + CStr(" for write"));

  // 3. The package entries: the folders of the models behind the names.
  std::set<std::string> entries;
  for (const CStr& name : names) {
    const int handle = ResolveResourceName(name);
    if (handle < 0) continue;
    DataServer* server = GetResourceServer(ResourceHandleServer(handle));
    CStr itemFile;
    if (!server || !server->GetItemFileName(ResourceHandleItem(handle), itemFile)) continue;
    std::string entry;
    if (PackageEntry(itemFile.c_str(), entry)) entries.insert(entry);
  }
  std::string include;
  for (const std::string& entry : entries) {
    if (!include.empty()) include += ";";
    include += entry;
  }

  // 4. The package description.
  cmn::XmlFile* raw = g_Kernel ? g_Kernel->CreateXmlFile() : nullptr;
  ref_ptr<cmn::XmlFile> xml(raw);
  if (!xml) {
    LogInfo(CStr("Error: cannot make the package description"));
    return;
  }
  ref_ptr<cmn::XmlNode> packages(xml->CreateNode(2, "Packages"));
  ref_ptr<cmn::XmlNode> package(xml->CreateNode(2, "Package"));
  if (!packages || !package) {
    LogInfo(CStr("Error: cannot make the package description"));
    return;
  }
  package->SetAttribute("file", "data/models.gdp");
  package->SetAttribute("compress", "90");
  package->SetAttribute("exclude", "*.svn");
  package->SetAttribute("include", include.c_str());
  packages->LinkEndChild(package.get());
  xml->LinkEndChild(packages.get());
  CStr error;
  if (!WriteXmlFile(CStr(kPackageFile), xml.get(), &error)) LogInfo(CStr("Error: ") + error);
}

void Application::PutSplash(int percent, const CStr& text) {
  IRenderer* renderer = m_renderer;
  // A frame of its own: never inside another scene.
  if (!renderer || renderer->IsInScene()) return;
  renderer->BeginScene();
  renderer->Clear(1, 0);
  renderer->SetStateA(0);
  if (lua_State* L = ScriptServer::GetState()) {
    const int top = lua_gettop(L);
    lua_pushstring(L, "SplashViewer");
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (lua_istable(L, -1)) {
      lua_pushstring(L, "ShowProgress");
      lua_gettable(L, -2);
      if (lua_isfunction(L, -1)) {
        lua_pushvalue(L, -2);
        lua_pushnumber(L, percent);
        lua_pushstring(L, text.c_str());
        if (lua_pcall(L, 3, 0, 0) != 0) {
          const char* message = lua_tostring(L, -1);
          LogInfo(CStr("SplashViewer:ShowProgress -- ") + CStr(message ? message : "error"));
        }
      }
    }
    lua_settop(L, top);
  }
  renderer->RestoreStateA();
  renderer->EndScene();
  renderer->Present();
}

}  // namespace tln
