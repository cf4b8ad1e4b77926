// The lock named "TLNMusicMutex": one object for the whole process, which the executable and
// the sound plug-in both open by name, so it lives in the system library they share.
#include <memory>
#include <mutex>

#include "sound/ISound.h"

namespace snd {

std::shared_ptr<std::recursive_mutex> OpenMusicMutex() {
  // Like a named system object: it exists while somebody holds it, and whoever opens it
  // after that gets the same one.
  static std::mutex registryLock;
  static std::weak_ptr<std::recursive_mutex> registry;
  std::lock_guard<std::mutex> hold(registryLock);
  std::shared_ptr<std::recursive_mutex> mutex = registry.lock();
  if (!mutex) {
    mutex = std::make_shared<std::recursive_mutex>();
    registry = mutex;
  }
  return mutex;
}

}  // namespace snd
