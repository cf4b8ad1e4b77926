/*
 * Replaces a scene file in one step by writing a neighbouring temporary file and renaming it over
 * the target.
 */
#include "engine/scene/SceneFile.h"

#include <cstdio>
#include <memory>

#include "core/Kernel.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"

namespace tln {

SceneFileWrite WriteSceneFile(const CStr& path, const std::vector<uint8_t>& bytes) {
  fs::FileServer* server = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  std::unique_ptr<fs::FileStream> stream(server ? server->CreateStream() : nullptr);
  const CStr temp = path + CStr(".tmp");
  // Write takes an unsigned count, so a larger buffer is refused before the cast could cut its
  // size.
  if (!stream || bytes.size() > 0xFFFFFFFFu || !stream->Open(temp, fs::IFileStream::kModeWrite))
    return SceneFileWrite::kNotCreated;
  bool ok = stream->Write(bytes.data(), static_cast<unsigned>(bytes.size())) == bytes.size();
  ok = stream->Flush() && ok;
  // Close stands left of && so that it runs even after a failed write.
  ok = stream->Close() && ok;
  // Released before the rename.
  stream.reset();
  CStr tempReal;
  CStr targetReal;
  server->GetDiskPath(temp, tempReal);
  server->GetDiskPath(path, targetReal);
  if (!ok || tempReal.IsEmpty() || targetReal.IsEmpty() || std::rename(tempReal.c_str(), targetReal.c_str()) != 0) {
    server->EraseFile(temp);
    return SceneFileWrite::kNotWritten;
  }
  return SceneFileWrite::kWritten;
}

}  // namespace tln
