#pragma once
// The writers behind Application::MakeLoadedModelsList, open to the tests and the fuzz target.
#include <set>
#include <string>

#include "core/stringtln.h"

namespace tln {

// A name as the Lua list holds it between its double quotes: backslashes become slashes, a
// double quote and control characters become Lua escapes, every other byte stays.
std::string LuaListEntry(const char* name);
// The whole list: "PrecachedModels = {", a tab-indented line per name, "};", each line ended
// by carriage return and line feed.
std::string LuaListText(const std::set<CStr>& names);
// The package entry of a model's file name (lower case, slashes; ".../model.xml" becomes
// ".../*.*", a name outside "data/" goes below "data/models/"); false for a name without a
// folder.
bool PackageEntry(const char* fileName, std::string& out);

}  // namespace tln
