#pragma once
// The application's board of named statistics records and per-frame text lines. Owners look
// their record up once by name and keep the pointer; the performance overlay shows the
// records and the lines every frame and then empties the lines.
#include <map>
#include <string>
#include <vector>

#include "core/stringtln.h"

namespace tln {

// One named figure. Allocated through the kernel's hooks; the owner fills the pointer, the
// number and the text.
struct NamedRecord {
  void* data = nullptr;
  int value = 0;
  std::string text;
  std::string name;
};

class NameRegistry {
 public:
  static constexpr int kMaxTextLines = 50;

  NameRegistry();
  ~NameRegistry();
  NameRegistry(const NameRegistry&) = delete;
  NameRegistry& operator=(const NameRegistry&) = delete;

  // The index of the record with that name (byte-wise, case-sensitive), appending a new
  // record when there is none. When the new record cannot be made nothing is added and the
  // result is the count, which addresses no record. A null name counts as "".
  unsigned GetIndex(const char* name);
  // The record's name; null when index is not below the count.
  const char* GetName(unsigned index) const;
  // The first record of that name; null when there is none.
  NamedRecord* Find(const char* name) const;
  // The record at index; null when index is not below the count.
  NamedRecord* GetRecord(unsigned index) const;
  // The application's record lookup: GetIndex, then the record at that index.
  NamedRecord* Lookup(const char* name) { return GetRecord(GetIndex(name)); }
  // Destroys and frees every record; the text lines stay.
  void Clear();
  int GetCount() const { return m_count; }

  // Appends a line for this frame; dropped when the frame already holds kMaxTextLines.
  // False when dropped.
  bool AddTextLine(const char* text);
  int GetTextLineCount() const { return m_lineCount; }
  // Line index of this frame, or null when index is not below the line count.
  const char* GetTextLine(int index) const;
  // The overlay has shown the lines: the next frame starts with none.
  void ResetTextLines() { m_lineCount = 0; }

 private:
  // Grows itself: every block comes from the kernel's hooks and a refused one is seen.
  bool Grow();

  NamedRecord** m_records = nullptr;
  unsigned m_capacity = 0;
  int m_count = 0;
  std::vector<std::string> m_lines;
  int m_lineCount = 0;
};

// The application's localisation table: key word to text.
using LocalisationTable = std::map<CStr, CStr>;

// The standard dialog keys' texts: "ok", "cancel", "yes", "no", "error" become "Ok",
// "Cancel", "Yes", "No", "Error", replacing texts already there.
void WriteDefaultButtonTexts(LocalisationTable& table);

}  // namespace tln
