#pragma once
// Saving a whole text file through the file server so that a failure loses nothing: the text
// goes to "<name>.tmp", which one rename makes the file.
#include <string>

#include "core/stringtln.h"

namespace tln {

enum class SaveTextResult : int {
  kSaved = 0,
  kCannotCreate = 1,  // the temporary file could not be made; nothing changed
  kCannotWrite = 2,   // writing or replacing failed; the old file is kept, the temporary removed
};

SaveTextResult SaveTextFile(const CStr& name, const std::string& text);

}  // namespace tln
