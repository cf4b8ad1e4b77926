/*
 * Keeps a bounded, process-wide history of console variable changes, with one mutex serialising
 * recording, copying out and clearing.
 */
#include "engine/ai/ObjContainer.h"

#include <deque>
#include <mutex>

namespace ai {
namespace {

constexpr size_t kMaxRecorded = 1024;

struct Record {
  std::mutex mutex;
  std::deque<std::pair<CStr, CStr>> changes;
};

Record& TheRecord() {
  static Record* record = new Record();  // never destroyed: consoles may still set at exit
  return *record;
}

}  // namespace

const char* ObjContainer::ChangeConsoleVar(const char* name, const char* value) {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Evicting before the append holds the limit: at 1024 pairs, one leaves and the new one restores
  // 1024.
  if (r.changes.size() >= kMaxRecorded) r.changes.pop_front();
  // A null is recorded just like empty text.
  r.changes.emplace_back(CStr(name ? name : ""), CStr(value ? value : ""));
  return nullptr;
}

std::vector<std::pair<CStr, CStr>> ObjContainer::RecordedConsoleVarChanges() {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Copied before the lock is released, so later recording or clearing leaves the caller's list
  // intact.
  return std::vector<std::pair<CStr, CStr>>(r.changes.begin(), r.changes.end());
}

void ObjContainer::ClearRecordedConsoleVarChanges() {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.changes.clear();
}

}  // namespace ai
