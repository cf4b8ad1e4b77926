#pragma once
// The disk layer under the file server: POSIX calls on names whose case may differ from the
// files on disk. Every call tries the name exactly as given first; when that finds nothing it
// walks the path folder by folder, taking the exact name when a folder holds it and otherwise
// the byte-wise first entry that equals it ignoring ASCII case. Folder listings are cached
// and re-read when the folder's change time or identity differs, so a look-up in a known
// folder costs no scan.
//
// Names reach the system with '/' only ('\\' is turned into '/'); names of PATH_MAX bytes or
// more fail with ENAMETOOLONG before any call. Files are created 0666 and folders 0777,
// both under the process's umask.
#include <sys/stat.h>

#include <string>
#include <vector>

namespace tln::fs::disk {

// The text handed to the system for a name; false (errno ENAMETOOLONG) when it is too long.
bool ToPosix(const char* name, std::string& out);

// The real path behind path: existing parts in their real case, the first missing part and
// everything after it as given. True when the whole path exists.
bool Locate(const std::string& path, std::string& real);

// open(2) of an existing file; -1 with errno on failure.
int OpenExisting(const std::string& path, int flags);

// Opens read-write, creating the file when missing (and truncating it when asked).
// createFolders makes the missing folders on the way; a part that is a file, or a folder
// that cannot be made, gives -2 with errno. -1 with errno when the open itself fails.
int OpenForWrite(const std::string& path, bool truncate, bool createFolders);

// 0, or -1 with errno.
int Stat(const std::string& path, struct stat* st);
int Unlink(const std::string& path);
int RemoveFolder(const std::string& path);
// One folder; its parent is found whatever its case.
int MakeFolder(const std::string& path);

struct Entry {
  std::string name;
  bool isFolder;
};
// The entries of a folder other than "." and ".."; false when it cannot be read.
bool ListFolder(const std::string& path, std::vector<Entry>& out);

// The absolute form of a path, worked out on the text alone ("." and ".." folded, runs of
// '/' joined): missing folders are fine. A relative path is taken from the working folder.
std::string LexicalAbsolute(const std::string& path);

// Drops every cached listing (after the working folder changes, for example).
void ForgetCache();

}  // namespace tln::fs::disk
