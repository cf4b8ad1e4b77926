/*
 * Holds one text in process memory under a mutex, with a flag beside it, so an empty text still
 * counts as present until Empty() clears the flag.
 */
#include "platform/base/Clipboard.h"

#include <mutex>

namespace tln::clipboard {
namespace {

std::mutex g_mutex;
std::string g_text;
bool g_hasText = false;

}  // namespace

bool Open() { return true; }

void Close() {}

bool GetText(std::string& out) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_hasText) return false;
  out = g_text;
  return true;
}

bool Empty() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_text.clear();
  g_hasText = false;
  return true;
}

bool SetText(const char* text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Null is stored as an empty text.
  g_text = text ? text : "";
  g_hasText = true;
  return true;
}

}  // namespace tln::clipboard
