/*
 * Keeps an array of pointers to records, each built in its own kernel block, and finds names by
 * linear scan. GetIndex appends on a miss, so an index stays valid until Clear. Growth moves only
 * the pointer array, never the records, so pointers held by owners survive it. Text lines sit
 * apart in a vector sized once.
 */
#include "engine/core/NameRegistry.h"

#include <cstring>
#include <new>

#include "core/Kernel.h"

namespace tln {

namespace {

void* AllocBlock(size_t size) { return g_Kernel->m_fnAlloc(size, __FILE__, __LINE__); }
void FreeBlock(void* p) {
  if (p) g_Kernel->m_fnFree(p, __FILE__, __LINE__);
}

}  // namespace

NameRegistry::NameRegistry() : m_lines(kMaxTextLines) {}

NameRegistry::~NameRegistry() {
  // Must run before the array is freed, since it reaches the records through it.
  Clear();
  FreeBlock(m_records);
  m_records = nullptr;
  m_capacity = 0;
}

bool NameRegistry::Grow() {
  // The count is an int: indices past it could not be returned.
  if (m_capacity >= 0x40000000u) return false;
  // Runs 16, 32, 64 and so on; 0x20000000 still doubles, to the final 0x40000000.
  const unsigned capacity = m_capacity ? m_capacity * 2 : 16;
  auto* grown = static_cast<NamedRecord**>(AllocBlock(capacity * sizeof(NamedRecord*)));
  if (!grown) return false;
  // On the first growth m_records is null, which memcpy must not be given.
  if (m_count) std::memcpy(grown, m_records, static_cast<size_t>(m_count) * sizeof(NamedRecord*));
  FreeBlock(m_records);
  m_records = grown;
  m_capacity = capacity;
  return true;
}

unsigned NameRegistry::GetIndex(const char* name) {
  if (!name) name = "";
  for (int i = 0; i < m_count; ++i) {
    if (std::strcmp(m_records[i]->name.c_str(), name) == 0) return static_cast<unsigned>(i);
  }
  void* block = AllocBlock(sizeof(NamedRecord));
  // Without a record nothing is added: the count then names no record, so the lookup that
  // follows gives null instead of touching a record that does not exist.
  if (!block) return static_cast<unsigned>(m_count);
  // Growing before construction means a failure has only a raw block to free, with no destructor
  // to run.
  if (static_cast<unsigned>(m_count) == m_capacity && !Grow()) {
    FreeBlock(block);
    return static_cast<unsigned>(m_count);
  }
  auto* record = new (block) NamedRecord();
  record->name = name;
  m_records[m_count] = record;
  return static_cast<unsigned>(m_count++);
}

const char* NameRegistry::GetName(unsigned index) const {
  const NamedRecord* record = GetRecord(index);
  return record ? record->name.c_str() : nullptr;
}

NamedRecord* NameRegistry::Find(const char* name) const {
  if (!name) name = "";
  for (int i = 0; i < m_count; ++i) {
    if (std::strcmp(m_records[i]->name.c_str(), name) == 0) return m_records[i];
  }
  return nullptr;
}

NamedRecord* NameRegistry::GetRecord(unsigned index) const {
  return index < static_cast<unsigned>(m_count) ? m_records[index] : nullptr;
}

void NameRegistry::Clear() {
  for (int i = 0; i < m_count; ++i) {
    if (NamedRecord* record = m_records[i]) {
      // Placement new built the record, so its strings are released by hand before the block goes.
      record->~NamedRecord();
      FreeBlock(record);
      m_records[i] = nullptr;
    }
  }
  // The array and its capacity stay for reuse.
  m_count = 0;
}

bool NameRegistry::AddTextLine(const char* text) {
  if (m_lineCount >= kMaxTextLines) return false;
  // Overwrites the string left from an earlier frame; m_lineCount alone tells which slots are
  // current.
  m_lines[static_cast<size_t>(m_lineCount)] = text ? text : "";
  ++m_lineCount;
  return true;
}

const char* NameRegistry::GetTextLine(int index) const {
  return index >= 0 && index < m_lineCount ? m_lines[static_cast<size_t>(index)].c_str() : nullptr;
}

void WriteDefaultButtonTexts(LocalisationTable& table) {
  static constexpr const char* kTexts[][2] = {
      {"ok", "Ok"}, {"cancel", "Cancel"}, {"yes", "Yes"}, {"no", "No"}, {"error", "Error"},
  };
  for (const auto& entry : kTexts) table[CStr(entry[0])] = CStr(entry[1]);
}

}  // namespace tln
