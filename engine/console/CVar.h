#pragma once
// One console variable: a name, a kind, flags, a 32-bit value with the text the console shows
// and saves, and the default text fixed at the first set.
#include <atomic>
#include <cstdint>

#include "core/stringtln.h"

namespace tln {

class IConHandler;

class CVar {
 public:
  enum Kind : int { kInt = 1, kFloat = 2, kBool = 3, kText = 4, kColor = 5 };
  enum Flag : int {
    kFlagNormal = 1,    // ordinary variable; the console does not read it
    kFlagReadOnly = 2,  // a set that is not forced is ignored; the console refuses to change it
    kFlagNoSave = 4,    // left out when the variables are saved
  };

  CVar() = default;
  ~CVar();
  CVar(const CVar&) = delete;
  CVar& operator=(const CVar&) = delete;

  // Sets name, kind and flags, then the value from text with force.
  void Init(const char* name, const char* text, int kind, int flags);
  // Parses text by the variable's kind. Without force a read-only variable is left alone.
  void SetFromText(const char* text, bool force);
  void SetInt(int value, bool force);

  const CStr& GetName() const { return m_name; }
  int GetKind() const { return m_kind; }
  int GetFlags() const { return m_flags; }
  void SetFlags(int flags) { m_flags = flags; }
  bool IsReadOnly() const { return (m_flags & kFlagReadOnly) != 0; }
  // Null before the first set.
  const char* GetDefault() const { return m_default; }
  IConHandler* GetHandler() const { return m_handler; }
  void SetHandler(IConHandler* handler) { m_handler = handler; }

  // The value word. It is read without a lock from any thread (the log's console echo reads
  // u_logToConsole on the writer's thread), so it is kept in an atomic word.
  uint32_t GetValueWord() const { return m_value.load(std::memory_order_relaxed); }
  int GetInt() const { return static_cast<int>(GetValueWord()); }
  float GetFloat() const;
  // The stored bool for bool variables, else the integer value > 0.
  bool GetBool() const;
  // A << 24 | R << 16 | G << 8 | B.
  uint32_t GetColor() const { return GetValueWord(); }
  const CStr& GetText() const { return m_text; }

 private:
  void SetValueWord(uint32_t v) { m_value.store(v, std::memory_order_relaxed); }

  CStr m_name;
  int m_kind = 0;
  int m_flags = 0;
  std::atomic<uint32_t> m_value{0};
  CStr m_text;
  char* m_default = nullptr;  // through the kernel allocator
  IConHandler* m_handler = nullptr;
};

// "r g b a" (any part missing keeps the fallback's), each clamped to 0..255.
uint32_t ParseColor(const CStr& text, uint32_t fallback);
uint32_t ParseColor(const char* text, uint32_t fallback);

// The C scans the variables use, over a zero-terminated text, in the C locale. Each returns
// what sscanf returns (1 converted, 0 matching failure, -1 end of input before a
// conversion) and sets *end behind what it read. Numbers out of range saturate (floats at
// the largest finite value); an infinity or NaN written as such stays.
namespace cscan {
int ScanInt(const char* text, int* out, const char** end = nullptr);
int ScanFloat(const char* text, float* out, const char** end = nullptr);
// "%d %d %d %d": the number of values converted, or -1 when the input ends before the first.
int ScanInts4(const char* text, int* out4);
}  // namespace cscan

}  // namespace tln
