#pragma once
// Script errors that come back again and again (a call that fails in every frame) are written
// whole the first few times from one call site; after that one line now and then says how
// many came meanwhile, so that a broken script cannot fill the disk with its log.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/stringtln.h"

namespace tln {

class ErrorRepeats {
 public:
  // Occurrences from one site written whole.
  static constexpr int kWholeLines = 3;
  // After those, at most one line per site in this time.
  static constexpr uint64_t kPeriodMs = 10000;
  // Sites remembered at most; past that the oldest counts are given out and all start again.
  static constexpr size_t kMaxSites = 64;

  // One line to write, with the source position and kind it is written with.
  struct Line {
    const char* source;
    unsigned line;
    unsigned kind;
    std::string text;
  };

  // The lines to write for one more occurrence of text from the source position source:line
  // at time nowMs: the text itself, a line with the count of the repeats since the site's
  // last line, or nothing. The site is the position and the text's first line.
  std::vector<Line> Occur(const char* source, unsigned line, unsigned kind, const std::string& text, uint64_t nowMs);
  // A line for every site with repeats not yet told, at time nowMs; every site is forgotten.
  std::vector<Line> Flush(uint64_t nowMs);

 private:
  struct Site {
    const char* source = nullptr;
    unsigned line = 0;
    unsigned kind = 0;
    int whole = 0;            // occurrences written whole
    uint64_t lastLineMs = 0;  // when the site's last line was written
    uint64_t repeats = 0;     // occurrences since then, not yet told
    std::string lastText;
  };
  static Line CountLine(Site& site, uint64_t nowMs);
  std::unordered_map<std::string, Site> m_sites;
};

// Writes text (a failed script call's error) as one line of kind to the kernel's log with the
// source position source:line, through the process's repeat gate.
void LogScriptFailure(const char* source, unsigned line, const CStr& text, unsigned kind);

// Writes what the repeat gate still holds and forgets every site (at the script server's
// shutdown).
void FlushScriptFailures();

}  // namespace tln
