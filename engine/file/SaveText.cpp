/*
 * Writes a string to a temporary file beside the target in pieces, flushes and closes it, then
 * renames it over the target. One flag carries a failure past the later steps to a single cleanup.
 */
#include "engine/file/SaveText.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "core/Kernel.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"

namespace tln {

SaveTextResult SaveTextFile(const CStr& name, const std::string& text) {
  fs::FileServer* files = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  if (!files || name.IsEmpty()) return SaveTextResult::kCannotCreate;
  const CStr temp = name + CStr(".tmp");
  std::unique_ptr<fs::FileStream> stream(files->CreateStream());
  if (!stream || !stream->Open(temp, fs::FileStream::kModeWrite)) return SaveTextResult::kCannotCreate;
  bool ok = true;
  // Written in pieces the stream's unsigned count holds.
  constexpr size_t kPiece = 1u << 30;
  // A text of 2.5 GiB goes out as 1, 1 and 0.5 GiB; an empty one skips the loop and still replaces
  // the target.
  for (size_t done = 0; done < text.size() && ok; done += kPiece) {
    const unsigned piece = static_cast<unsigned>(std::min(kPiece, text.size() - done));
    ok = stream->Write(text.data() + done, piece) == piece;
  }
  // The new text is on the disk before it can replace the old one.
  ok = stream->Flush() && ok;
  // Close stands before the && so that it runs even after a failed write.
  ok = stream->Close() && ok;
  stream.reset();
  if (ok) {
    CStr tempPath;
    CStr targetPath;
    // std::rename bypasses the file server, so it needs the disk paths.
    files->GetDiskPath(temp, tempPath);
    files->GetDiskPath(name, targetPath);
    ok = !tempPath.IsEmpty() && !targetPath.IsEmpty() && std::rename(tempPath.c_str(), targetPath.c_str()) == 0;
  }
  if (!ok) {
    files->EraseFile(temp);
    return SaveTextResult::kCannotWrite;
  }
  return SaveTextResult::kSaved;
}

}  // namespace tln
