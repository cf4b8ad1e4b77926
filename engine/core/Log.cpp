/*
 * Writes log lines to a file with a prefix of kind, source position, time and indentation bars. A
 * line passes the kind filter, is put together under the log's mutex by MakePrefix and WriteLine,
 * and is then echoed by Write and WriteAt through a process-wide sink. Settings, indentation and
 * the prefix buffer belong to the log and are shared by its threads, while the source position is
 * kept per thread and needs no lock. Lines reach a file only after Start; until then Hold can have
 * them kept in memory for TakeHeld.
 */
#include "engine/core/Log.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "platform/base/Clock.h"

namespace tln {

// Every text must be two characters long, because MakePrefix copies exactly two.
const char* Log::KindPrefix(unsigned kind) {
  switch (kind) {
    case kLogEnter: return "> ";
    case kLogLeave: return "< ";
    case kLogTrace: return "F ";
    case kLogDebug: return "D ";
    case kLogInfo: return "I ";
    case kLogWarning: return "W ";
    case kLogError: return "E ";
    case kLogAlert: return "! ";
    case kLogAll: return "A ";
    default: return "  ";
  }
}

namespace {

// Starts at 1 because 0 marks an unused position slot. Ids are not reused, so a log built at a
// dead log's address does not inherit its positions.
std::atomic<uint64_t> g_nextLogId{1};

// Writes every byte of the pieces, retrying after signals and short writes.
bool WriteAll(int fd, iovec* iov, int count) {
  while (count > 0) {
    const ssize_t n = writev(fd, iov, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    size_t done = static_cast<size_t>(n);
    // Skips the pieces already written and trims the one cut short: for pieces of 30, 5 and 10
    // bytes and a result of 33, the first is dropped and the second keeps its last 2 bytes. Empty
    // pieces are dropped too, so the loop ends. The caller's array is changed on the way.
    while (count > 0 && done >= iov->iov_len) {
      done -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + done;
      iov->iov_len -= done;
    }
  }
  return true;
}

// On failure part of the data may already be in the file.
bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// At least `width` digits, leading zeros. Returns the end.
char* AppendNumber(char* out, uint64_t value, int width) {
  char digits[24];
  int n = 0;
  // Collects the digits lowest first and then reverses them: 7 with width 4 gives "0007", while
  // 12345 stays whole. The body runs at least once, so 0 gives a digit.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n < width) digits[n++] = '0';
  while (n) *out++ = digits[--n];
  return out;
}

// Without the clamp a value of -1 would turn into 4294967295 and print ten digits.
char* AppendTwoDigits(char* out, int value) { return AppendNumber(out, value < 0 ? 0u : static_cast<unsigned>(value), 2); }

// The C library's textual local time ("Wed Dec 17 16:08:37 2003") without its line end,
// with the C locale's names whatever the process locale is.
void TimeText(char* out, size_t size) {
  static const char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm now{};
  LocalTimeNow(&now);
  const char* day = (now.tm_wday >= 0 && now.tm_wday < 7) ? kDays[now.tm_wday] : "???";
  const char* month = (now.tm_mon >= 0 && now.tm_mon < 12) ? kMonths[now.tm_mon] : "???";
  std::snprintf(out, size, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", day, month, now.tm_mday, now.tm_hour, now.tm_min,
                now.tm_sec, 1900 + now.tm_year);
}

}  // namespace

// The position a thread set for its next line on one log. Fixed size: a thread's first log
// line allocates nothing.
struct Log::SourcePos {
  // Id of the log this slot serves; 0 while the slot is free.
  uint64_t owner = 0;
  unsigned line = 0;
  unsigned nameLength = 0;
  char name[kMaxSourceName + 1] = {};
};

namespace {

// A few logs at once per thread is plenty; an evicted slot only loses a position.
constexpr int kPositionSlots = 4;

}  // namespace

// Finds this thread's slot for this log, or takes over the next one in turn and clears it, so a
// fifth log used by a thread evicts the first. The reference is good only until the thread asks
// for the positions of other logs, which may reuse the slot.
Log::SourcePos& Log::Position() const {
  thread_local SourcePos slots[kPositionSlots];
  thread_local unsigned nextSlot = 0;
  for (SourcePos& p : slots) {
    if (p.owner == m_id) return p;
  }
  SourcePos& p = slots[nextSlot++ % kPositionSlots];
  p.owner = m_id;
  p.line = 0;
  p.nameLength = 0;
  p.name[0] = 0;
  return p;
}

Log::Log() : m_id(g_nextLogId.fetch_add(1, std::memory_order_relaxed)) { m_prefix[0] = 0; }

Log::~Log() {
  Stop();
  delete[] m_fileName;
}

// The copy gets an id of its own and thus its own positions. Only the source is locked, since no
// other thread can know the new log yet.
Log::Log(const Log& other) : m_id(g_nextLogId.fetch_add(1, std::memory_order_relaxed)) {
  m_prefix[0] = 0;
  std::lock_guard<std::mutex> lock(other.m_mutex);
  CopySettingsFrom(other);
}

Log& Log::operator=(const Log& other) {
  // Beyond saving work, this keeps the line below from locking one mutex twice.
  if (this == &other) return *this;
  // Takes both locks without a fixed order, so two threads assigning a to b and b to a cannot
  // deadlock.
  std::scoped_lock lock(m_mutex, other.m_mutex);
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  CopySettingsFrom(other);
  return *this;
}

// Both locks held; this log has no descriptor.
void Log::CopySettingsFrom(const Log& other) {
  m_mask = other.m_mask;
  m_indent = other.m_indent;
  m_indentStep = other.m_indentStep;
  m_lineChars = other.m_lineChars;
  m_flush = other.m_flush;
  SetFileName(other.m_fileName);
  // A duplicate lets each log close its own descriptor, while both append to the same open file.
  m_fd = other.m_fd >= 0 ? fcntl(other.m_fd, F_DUPFD_CLOEXEC, 0) : -1;
  // If the duplicate failed, the copy counts as not started even though the source is.
  m_started.store(other.m_started.load() && m_fd >= 0, std::memory_order_release);
  // A copy first: taking this log's slot may reuse the slot the other log had.
  const SourcePos from = other.Position();
  SourcePos& to = Position();
  to.line = from.line;
  to.nameLength = from.nameLength;
  std::memcpy(to.name, from.name, sizeof(to.name));
}

bool Log::SetFileName(const char* name) {
  char* copy = nullptr;
  if (name) {
    const size_t n = std::strlen(name);
    // The copy is complete before the old name is freed, so a failed allocation leaves the old
    // name in place. A null name clears it.
    copy = new (std::nothrow) char[n + 1];
    if (!copy) return false;
    std::memcpy(copy, name, n + 1);
  }
  delete[] m_fileName;
  m_fileName = copy;
  return true;
}

bool Log::Start(const char* name, bool flush) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A running log keeps its present file; the new name and flush setting are ignored.
  if (m_started.load(std::memory_order_relaxed)) return true;
  if (!name || !*name) return false;
  m_flush = flush;
  char time[64];
  TimeText(time, sizeof(time));
  // Truncation discards an earlier log of that name. Append mode sends each write to the current
  // end, which matters once copies of this log share the file.
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  if (!SetFileName(name)) {
    close(fd);
    return false;
  }
  char banner[200];
  const int n = std::snprintf(banner, sizeof(banner), "%s Log begins on %s %s\n",
                              "----------------------------------------------", time,
                              "----------------------------------------------");
  WriteAll(fd, banner, n > 0 ? static_cast<size_t>(n) : 0);
  m_fd = fd;
  // Set last, so a thread that sees the log as started also finds its descriptor in place.
  m_started.store(true, std::memory_order_release);
  return true;
}

void Log::Stop() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Makes a second Stop harmless, as when the destructor follows an explicit call.
  if (!m_started.load(std::memory_order_relaxed)) return;
  char time[64];
  TimeText(time, sizeof(time));
  char banner[200];
  const int n = std::snprintf(banner, sizeof(banner), "%s Log ends on %s %s\n\n\n\n\n",
                              "-----------------------------------------------", time,
                              "-----------------------------------------------");
  if (m_fd >= 0) {
    WriteAll(m_fd, banner, n > 0 ? static_cast<size_t>(n) : 0);
    close(m_fd);
  }
  m_fd = -1;
  m_started.store(false, std::memory_order_release);
}

// Changes only the calling thread's position, hence no lock. ".\core\Kernel" is kept as "Kernel";
// a null path gives an empty name, and one longer than kMaxSourceName is cut.
void Log::SetSourceFile(const char* path) {
  SourcePos& pos = Position();
  if (!path) path = "";
  // Only the part after the last '\\' is ever shown.
  const char* cut = std::strrchr(path, '\\');
  const char* name = cut ? cut + 1 : path;
  const size_t n = strnlen(name, kMaxSourceName);
  std::memcpy(pos.name, name, n);
  pos.name[n] = 0;
  pos.nameLength = static_cast<unsigned>(n);
}

// Returned by reference so that a caller can set the line number its thread's next Write will
// show.
unsigned& Log::sourceLine() { return Position().line; }

const unsigned& Log::sourceLine() const { return Position().line; }

int Log::indent() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_indent;
}

size_t Log::MakePrefix(unsigned kind, const SourcePos& pos) {
  char* out = m_prefix;
  const char* kindText = KindPrefix(kind);
  *out++ = kindText[0];
  *out++ = kindText[1];

  // "%20s[%04d]": the name right-aligned in 20 characters, longer names whole.
  for (unsigned i = pos.nameLength; i < 20; ++i) *out++ = ' ';
  std::memcpy(out, pos.name, pos.nameLength);
  out += pos.nameLength;
  *out++ = '[';
  out = AppendNumber(out, pos.line, 4);
  *out++ = ']';

  // "%02d/%02d %02d:%02d:%02d ": day, month, hour, minute, second.
  std::tm now{};
  LocalTimeNow(&now);
  out = AppendTwoDigits(out, now.tm_mday);
  *out++ = '/';
  // tm_mon counts from 0, so December is 11.
  out = AppendTwoDigits(out, now.tm_mon + 1);
  *out++ = ' ';
  out = AppendTwoDigits(out, now.tm_hour);
  *out++ = ':';
  out = AppendTwoDigits(out, now.tm_min);
  *out++ = ':';
  out = AppendTwoDigits(out, now.tm_sec);
  *out++ = ' ';

  // Bars at 1, 1 + step, 1 + 2 step, ... below the indentation; spaces elsewhere.
  const char bar = m_lineChars ? '\xB3' : '|';
  // At least 1, since the step is a divisor below.
  const int step = m_indentStep > 0 ? m_indentStep : 1;
  // An indentation of 5 with step 2 puts bars at 1 and 3, giving " | | ".
  for (int i = 0; i < m_indent; ++i) *out++ = (i >= 1 && (i - 1) % step == 0) ? bar : ' ';
  *out = 0;
  return static_cast<size_t>(out - m_prefix);
}

// Needs the log's lock. True means the whole line went to the file; callers echo or indent only
// then.
bool Log::WriteLine(unsigned kind, const char* marker, const char* text, size_t length) {
  if (m_fd < 0) return m_holding.load(std::memory_order_relaxed) && Keep(kind, marker, text, length);
  const size_t prefixLength = MakePrefix(kind, Position());
  const size_t markerLength = marker ? std::strlen(marker) : 0;
  // Usual lines are gathered into one buffer: a plain write costs the kernel less than
  // gathering pieces. Longer texts go as pieces, still in one call.
  char line[4096];
  // The 1 is for the line end: a prefix of 50, a marker of 4 and a text of 4041 fill the buffer
  // exactly, and one more character takes the path below.
  if (prefixLength + markerLength + length + 1 <= sizeof(line)) {
    std::memcpy(line, m_prefix, prefixLength);
    if (markerLength) std::memcpy(line + prefixLength, marker, markerLength);
    if (length) std::memcpy(line + prefixLength + markerLength, text, length);
    line[prefixLength + markerLength + length] = '\n';
    return WriteAll(m_fd, line, prefixLength + markerLength + length + 1);
  }
  iovec iov[4];
  int count = 0;
  iov[count++] = {m_prefix, prefixLength};
  // writev only reads the pieces; the casts are there because iovec has no const pointer.
  if (marker) iov[count++] = {const_cast<char*>(marker), markerLength};
  if (length) iov[count++] = {const_cast<char*>(text), length};
  iov[count++] = {const_cast<char*>("\n"), 1};
  return WriteAll(m_fd, iov, count);
}

// Affects a log without a descriptor: WriteLine then passes its lines to Keep. Start neither ends
// the holding nor writes the held lines; TakeHeld hands them over.
void Log::Hold() { m_holding.store(true, std::memory_order_relaxed); }

bool Log::Keep(unsigned kind, const char* marker, const char* text, size_t length) {
  // When full, the earliest lines are kept and later ones merely counted.
  if (m_held.size() >= kMaxHeldLines) {
    ++m_heldDropped;
    return false;
  }
  const SourcePos& pos = Position();
  HeldLine held;
  held.kind = kind;
  held.line = pos.line;
  // Copied, because the thread's next line overwrites the position.
  held.source.assign(pos.name, pos.nameLength);
  if (marker) held.text = marker;
  held.text.append(text, length);
  m_held.push_back(std::move(held));
  // False even for a kept line, as nothing reached the file: it is not echoed and WriteEnter does
  // not indent after it.
  return false;
}

// Ends the holding and empties the store, so a second call gives no lines and a dropped count of
// 0.
std::vector<Log::HeldLine> Log::TakeHeld(size_t* dropped) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_holding.store(false, std::memory_order_relaxed);
  if (dropped) *dropped = m_heldDropped;
  m_heldDropped = 0;
  std::vector<HeldLine> lines;
  lines.swap(m_held);
  return lines;
}

void Log::Write(const CStr& text, unsigned kind) {
  if (!Passes(kind)) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Tested again under the lock, since another thread may have stopped or changed the log after
  // the first test, which merely spares filtered lines the lock.
  if (!Passes(kind)) return;
  const char* s = text.c_str();
  const size_t n = std::strlen(s);
  if (WriteLine(kind, nullptr, s, n)) EchoToConsole(s, n);
}

void Log::WriteAt(const char* file, unsigned line, const char* text, unsigned kind) {
  // The position is stored before the filter, so it also holds for this thread's later Write calls
  // when this line is filtered out.
  SourcePos& pos = Position();
  pos.line = line;
  SetSourceFile(file);
  if (!Passes(kind)) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!Passes(kind)) return;
  if (!text) text = "";
  const size_t n = std::strlen(text);
  if (WriteLine(kind, nullptr, text, n)) EchoToConsole(text, n);
}

void Log::WriteEnter(const CStr& text, unsigned kind) {
  if (!Passes(kind)) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!Passes(kind)) return;
  const char* s = text.c_str();
  if (WriteLine(kind, m_lineChars ? " \xDA " : " +- ", s, std::strlen(s))) {
    // Raised after the line is out, so the entry line stands at the outer level; the cap bounds
    // the length of the prefix.
    m_indent = m_indent + m_indentStep > kMaxIndent ? kMaxIndent : m_indent + m_indentStep;
  }
}

void Log::WriteLeave(const CStr& text, unsigned kind) {
  if (!Passes(kind)) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!Passes(kind)) return;
  // Lowered before writing, so the leaving line aligns with its entry line. Extra leaves stop at
  // 0.
  m_indent = m_indent - m_indentStep < 0 ? 0 : m_indent - m_indentStep;
  const char* s = text.c_str();
  WriteLine(kind, m_lineChars ? " \xC0 " : " +- ", s, std::strlen(s));
}

// Adds no prefix or line end, ignores the kind filter and does not echo. The result tells whether
// the log was started.
bool Log::WriteRaw(const CStr& text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_started.load(std::memory_order_relaxed)) return false;
  const char* s = text.c_str();
  if (m_fd >= 0 && *s) WriteAll(m_fd, s, std::strlen(s));
  return true;
}

void Log::WriteHexDump(const void* data, int length, unsigned kind) {
  if (!data || !Passes(kind)) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Dumps are never held: without a descriptor nothing is kept.
  if (!Passes(kind) || m_fd < 0) return;
  static const char kHex[] = "0123456789ABCDEF";
  constexpr int kGroup = 20;
  // Three characters per byte in hex plus one as text, 80 in all.
  constexpr int kLineLength = 3 * kGroup + kGroup;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  // Lines gather in a block written at once when full and at the end.
  char block[8192];
  size_t used = 0;
  const SourcePos& pos = Position();
  for (int start = 0; start < length; start += kGroup) {
    const size_t prefixLength = MakePrefix(kind, pos);
    // Room for a whole line is secured before any of it is copied. A failed write abandons the
    // rest of the dump.
    if (used + prefixLength + kLineLength + 1 > sizeof(block)) {
      if (!WriteAll(m_fd, block, used)) return;
      used = 0;
    }
    std::memcpy(block + used, m_prefix, prefixLength);
    char* line = block + used + prefixLength;
    // Placeholders go in first, so a short last line keeps its width: 45 bytes make lines of 20,
    // 20 and 5, the last with 15 groups of "-- ".
    for (int j = 0; j < kGroup; ++j) {
      line[3 * j] = '-';
      line[3 * j + 1] = '-';
      line[3 * j + 2] = ' ';
      line[3 * kGroup + j] = '.';
    }
    const int count = length - start < kGroup ? length - start : kGroup;
    for (int j = 0; j < count; ++j) {
      const unsigned char b = bytes[start + j];
      // The third byte, if 0x41, puts "41" at columns 6 and 7 and "A" at column 62.
      line[3 * j] = kHex[b >> 4];
      line[3 * j + 1] = kHex[b & 15];
      line[3 * kGroup + j] = (b >= 32 && b <= 127) ? static_cast<char>(b) : '.';
    }
    line[kLineLength] = '\n';
    used += prefixLength + kLineLength + 1;
  }
  if (used) WriteAll(m_fd, block, used);
}

namespace {
// Shared by all logs, and atomic so it can be changed while other threads write.
std::atomic<Log::EchoSink> g_echoSink{nullptr};
}  // namespace

void Log::SetEchoSink(EchoSink sink) { g_echoSink.store(sink, std::memory_order_release); }

// Under the log's lock: the sink takes the console's lock after it and never logs.
void Log::EchoToConsole(const char* text, size_t length) {
  // A string refused here must not log: this thread holds the log's lock.
  const str_detail::QuietRefusals quiet;
  if (EchoSink sink = g_echoSink.load(std::memory_order_acquire)) sink(text, length, false);
}

bool Log::EchoIsOn() {
  EchoSink sink = g_echoSink.load(std::memory_order_acquire);
  // A null text asks the sink whether it is on, without printing.
  return sink && sink(nullptr, 0, false);
}

// Needs neither a started log nor its lock; text must not be null.
void Log::PrintToConsole(const char* text) {
  if (EchoSink sink = g_echoSink.load(std::memory_order_acquire)) sink(text, std::strlen(text), true);
}

void KernelLog(const char* source, unsigned line, const char* text, unsigned kind) {
  // Does nothing before the kernel exists or while it has no log, so early callers need no test.
  if (g_Kernel && g_Kernel->m_Log) g_Kernel->m_Log->WriteAt(source, line, text, kind);
}

}  // namespace tln
