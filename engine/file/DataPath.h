#pragma once
// Checks on names that come from data (level files, scripts): whether one leaves the data
// folder, and why a file of that name cannot be read.
#include "core/stringtln.h"

namespace tln::fs {

class FileServer;

// True for a name with a ".." segment or an absolute one: a leading '/' or '\', a drive
// letter, or the file server's leading ':' that takes the rest as a disk path. Both
// separators count.
bool LeavesDataFolder(const CStr& name);

// Why a read of name through the server failed: "not found" when nothing of that name is in
// the folders or the packages, "is not a regular file" when a FIFO, a device or a folder stands
// in its place, "cannot be opened" otherwise (no permission, too large).
const char* ReadFailureReason(FileServer* server, const CStr& name);

}  // namespace tln::fs
