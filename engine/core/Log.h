#pragma once
// The engine log: one text file, one line per write. Each line carries a kind prefix, the
// source file and line the caller set just before writing, the local date and time, and an
// indentation that grows inside traced functions and blocks.
//
// Any thread may write. One mutex covers a whole line (prefix buffer, indentation, file),
// and the source position is kept per thread, so the "set line, set file, write" pattern of
// the log sites holds on every thread. The file stays open on an appending descriptor and
// every line goes to it with one system call: the text on disk is complete up to the last
// line even when the process dies, without reopening the file per line.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CStr;

namespace tln {

// The kind argument of every write; the line's prefix depends on the exact value.
enum LogKind : unsigned {
  kLogEnter = 1,        // "> "
  kLogLeave = 2,        // "< "
  kLogTrace = 4,        // "F "
  kLogDebug = 16,       // "D "
  kLogInfo = 18,        // "I "
  kLogWarning = 20,     // "W "
  kLogError = 24,       // "E "
  kLogAlert = 32,       // "! "
  kLogAll = 0xFFFFFFFFu  // "A "
};

class Log {
 public:
  // Deeper indentation is clamped: it must fit the prefix buffer.
  static constexpr int kMaxIndent = 1023;
  // Longest source name a prefix shows; longer names are cut at the end.
  static constexpr int kMaxSourceName = 255;

  Log();
  ~Log();
  // Member-wise: the copy writes to the same file (through its own descriptor).
  Log(const Log& other);
  Log& operator=(const Log& other);

  // Truncates the file and writes the opening banner. On a started log: true, nothing changes.
  // The name is a byte string opened as given (relative to the working folder unless absolute).
  bool Start(const char* name, bool flush);
  // Writes the closing banner and closes the file; nothing when not started.
  void Stop();

  // The source position of the calling thread's next line: set the line, then the file.
  void SetSourceFile(const char* path);
  unsigned& sourceLine();
  const unsigned& sourceLine() const;

  void Write(const CStr& text, unsigned kind);
  // A line with the enter marker; the indentation then grows by the step.
  void WriteEnter(const CStr& text, unsigned kind);
  // The indentation shrinks by the step (not below 0), then a line with the leave marker.
  void WriteLeave(const CStr& text, unsigned kind);
  // The text alone (no prefix, no line end); returns whether the log is started.
  bool WriteRaw(const CStr& text);
  void WriteHexDump(const void* data, int length, unsigned kind);
  // Sets the calling thread's source position and writes one line, as one call.
  void WriteAt(const char* file, unsigned line, const char* text, unsigned kind);

  // A line kept while the log holds: kind, source position and text (an enter or leave
  // marker stays in front of the text).
  struct HeldLine {
    unsigned kind = 0;
    unsigned line = 0;
    std::string source;
    std::string text;
  };
  // Lines a holding log keeps; later ones are only counted.
  static constexpr size_t kMaxHeldLines = 256;
  // Until TakeHeld, a log without a file keeps the lines that pass the mask instead of dropping
  // them: start-up reads files, and says what is wrong with them, before it can name the log.
  // Kept lines are not echoed to the console.
  void Hold();
  // The kept lines, oldest first; *dropped gets how many did not fit. Holding ends.
  std::vector<HeldLine> TakeHeld(size_t* dropped = nullptr);
  // The prefix a line of the kind starts with ("I " for information).
  static const char* KindPrefix(unsigned kind);

  bool logStarted() const { return m_started.load(std::memory_order_acquire); }
  // The mask and the line-characters flag are set by the owner before other threads write.
  unsigned& logMask() { return m_mask; }
  const unsigned& logMask() const { return m_mask; }
  bool& lineCharsFlag() { return m_lineChars; }
  const bool& lineCharsFlag() const { return m_lineChars; }
  // Where written lines are echoed: the in-game console, which lives in a layer above the
  // log and installs its sink when it is built. Null: nowhere. The sink prints the text when
  // `always' is set or the echo is on, and tells whether the echo is on (a null text prints
  // nothing). Called under the log's lock for echoes.
  using EchoSink = bool (*)(const char* text, size_t length, bool always);
  static void SetEchoSink(EchoSink sink);
  // Whether written lines reach the console now.
  static bool EchoIsOn();
  // Prints one line on the console whether or not the log echoes there.
  static void PrintToConsole(const char* text);

  // The name given to the last successful Start ("" before it).
  const char* getLogFileName() const { return m_fileName ? m_fileName : ""; }
  bool flushFlag() const { return m_flush; }
  int indent() const;
  int indentStep() const { return m_indentStep; }

 private:
  struct SourcePos;
  SourcePos& Position() const;

  // Builds the prefix of one line into m_prefix; returns its length. Lock held.
  size_t MakePrefix(unsigned kind, const SourcePos& pos);
  // One line: prefix, marker, text, line end, in one write. Lock held; false when not written.
  bool WriteLine(unsigned kind, const char* marker, const char* text, size_t length);
  void EchoToConsole(const char* text, size_t length);
  bool Passes(unsigned kind) const {
    return (m_started.load(std::memory_order_relaxed) || m_holding.load(std::memory_order_relaxed)) &&
           (kind & m_mask) != 0;
  }
  // Keeps one line of a holding log. Lock held; false (the line is not written).
  bool Keep(unsigned kind, const char* marker, const char* text, size_t length);
  bool SetFileName(const char* name);
  void CopySettingsFrom(const Log& other);

  mutable std::mutex m_mutex;
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_holding{false};
  std::vector<HeldLine> m_held;
  size_t m_heldDropped = 0;
  char* m_fileName = nullptr;
  unsigned m_mask = 0xFFFFFFFFu;
  int m_indent = 0;
  int m_indentStep = 4;
  bool m_lineChars = false;
  bool m_flush = true;
  int m_fd = -1;
  // Tells this log's per-thread source positions apart from another log's.
  uint64_t m_id;
  // Kept between calls, as the line prefix is rebuilt for every line.
  char m_prefix[2 + kMaxSourceName + 16 + 16 + kMaxIndent + 1];
};

// One line to the kernel's log: nothing when there is no kernel yet (or any more) or it has no
// log. The engine's files log through this.
void KernelLog(const char* source, unsigned line, const char* text, unsigned kind);

}  // namespace tln
