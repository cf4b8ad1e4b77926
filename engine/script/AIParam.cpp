/*
 * Implements a variant value: a type tag beside one word that holds a number or flag directly, or
 * a pointer to a heap payload such as a text, vector, list or map. Put creates payloads and Detach
 * frees them, both through the kernel's allocator, so g_Kernel must be set whenever a payload kind
 * is used. Assignments and conversions build a complete temporary first and hand it over with
 * Replace. The readers convert between kinds on demand, and the ordering tests, mixed-kind
 * equality and XML saving are built on them.
 */
#include "script/AIParam.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/core/Log.h"
#include "file/Xml.h"

namespace tln {
namespace {

const char kSource[] = ".\\script\\AIParam";

// Delimiters of the number texts, and of the text lists.
const char kNumberDelims[] = "(), ;";
// Only the semicolon separates texts, so an entry may hold spaces and commas: "go home;wait" is
// two entries.
const char kListDelims[] = ";";

// The XML kind names, by code.
const char* const kKindNames[] = {"UNDEFINE", "VECTOR",   "QUATERNION", "INT",   "FLOAT",    "BOOL",
                                  "STRING",   "INT_LIST", "STRING_LIST", "RANGE", "INT_MAP", "STRING_MAP"};
// Written for a type code outside the table. LoadFromXml matches no such name, so the value loads
// back as UNDEFINE.
const char kUnknownKindName[] = "AIPARAM_UNDEFINE";

void LogWarning(unsigned line, const char* text) {
  KernelLog(kSource, line, text, kLogWarning);
}

// atoi and atof in the C locale; the int is clamped instead of overflowing.
int TextToInt(const CStr& text) { return str_detail::StrToInt(text.c_str()); }
float TextToFloat(const CStr& text) { return str_detail::ToFloat(str_detail::StrToDouble(text.c_str())); }

// Works on an upper-cased copy, so "yes" and "True" count. Any other text is false, including "2"
// and "ON".
bool TextIsTrue(const CStr& text) {
  CStr upper(text);
  upper.MakeUpper();
  return upper == "TRUE" || upper == "YES" || upper == "1";
}

// The first count numbers of the text's parts into out; the others keep their values.
void ReadFloats(const CStr& text, float* out, int count) {
  std::vector<CStr> parts;
  SplitString(text, parts, kNumberDelims);
  const int n = std::min(count, static_cast<int>(parts.size()));
  for (int i = 0; i < n; ++i) out[i] = TextToFloat(parts[static_cast<size_t>(i)]);
}

// Missing components stay 0: "1 2" gives (1, 2, 0). Parts after the third are ignored.
CVector TextToVector(const CStr& text) {
  float f[3] = {0.0f, 0.0f, 0.0f};
  ReadFloats(text, f, 3);
  return CVector(f[0], f[1], f[2]);
}

Quaternion TextToQuaternion(const CStr& text) {
  // w starts at 1, so a text without numbers to read gives (0, 0, 0, 1), the identity rotation.
  float f[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  ReadFloats(text, f, 4);
  return Quaternion(f[0], f[1], f[2], f[3]);
}

CVector2 TextToRange(const CStr& text) {
  float f[2] = {0.0f, 0.0f};
  ReadFloats(text, f, 2);
  return CVector2(f[0], f[1]);
}

std::vector<int> TextToIntList(const CStr& text) {
  std::vector<CStr> parts;
  SplitString(text, parts, kNumberDelims);
  std::vector<int> out;
  out.reserve(parts.size());
  for (const CStr& p : parts) out.push_back(TextToInt(p));
  return out;
}

std::vector<CStr> TextToStringList(const CStr& text) {
  std::vector<CStr> parts;
  SplitString(text, parts, kListDelims);
  return parts;
}

// The float truncated toward zero; NaN reads as 0 and the int range bounds the rest.
int FloatToInt(float f) {
  if (std::isnan(f)) return 0;
  // The bound is 2^31 because a float cannot hold INT_MAX exactly. The next float below it is
  // 2147483520, which fits an int, and casting anything outside the int range would be undefined.
  if (f >= 2147483648.0f) return INT_MAX;
  if (f <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(f);
}

// Looks at the first character only: "-5" and "3rd" count as numeric, while ".5", "+1" and an
// empty part do not.
bool IsNumericPart(const CStr& part) {
  const char c = part.c_str()[0];
  return (c >= '0' && c <= '9') || c == '-';
}

// Each component is tested on its own and the tolerance is exclusive; a NaN in either range makes
// them unequal.
bool RangeApproxEqual(const CVector2& a, const CVector2& b) {
  return std::fabs(a.x - b.x) < kMathsTolerance && std::fabs(a.y - b.y) < kMathsTolerance;
}

// The list element a text-and-count comparison sorts.
struct RepEl {
  CStr text;
  int count;
};

template <class Map>
bool MapsEqual(const Map& a, const Map& b) {
  // Equal sizes let the loop walk both maps in step without testing j against its end. Entries are
  // paired by position, so the two maps must iterate equal keys in the same order.
  if (a.size() != b.size()) return false;
  auto j = b.begin();
  for (auto i = a.begin(); i != a.end(); ++i, ++j) {
    if (!(i->first == j->first) || !i->second.IsEqual(j->second)) return false;
  }
  return true;
}

bool IsMapKind(int type) { return type == INT_MAP || type == STRING_MAP; }

}  // namespace

// ---- storage ----

template <class T>
void AIParam::Put(eAIParamType kind, const T& v) {
  // Whatever the word held before is overwritten without being freed, so call this only on a value
  // that owns nothing. A failed allocation leaves a consistent UNDEFINE value; thus a payload type
  // code always comes with a non-null pointer, which the readers rely on when they dereference it.
  void* block = g_Kernel->m_fnAlloc(sizeof(T), kSource, __LINE__);
  if (!block) {
    m_value.word = 0;
    m_type = UNDEFINE;
    return;
  }
  m_value.ptr = new (block) T(v);
  m_type = kind;
}

template <class T>
void AIParam::Drop() {
  T* p = Payload<T>();
  if (!p) return;
  // The object was made with placement new in a kernel block, so the destructor runs by hand and
  // the block goes back to the kernel. The pointer is left dangling here; Detach clears it.
  p->~T();
  g_Kernel->m_fnFree(p, kSource, __LINE__);
}

// Frees the payload and leaves the value UNDEFINE. The type passed to Drop must be the one Put was
// given for the same code, since the tag is the only record of what the pointer refers to. A new
// payload kind needs a case here and in Assign; without them its pointer would be leaked here and
// shared between copies there.
void AIParam::Detach() {
  switch (m_type) {
    case VECTOR: Drop<CVector>(); break;
    case QUATERNION: Drop<Quaternion>(); break;
    case RANGE: Drop<CVector2>(); break;
    case STRING: Drop<CStr>(); break;
    case INT_LIST: Drop<std::vector<int>>(); break;
    case STRING_LIST: Drop<std::vector<CStr>>(); break;
    case INT_MAP: Drop<IntMap>(); break;
    case STRING_MAP: Drop<StringMap>(); break;
    default:
      // Numbers and flags own nothing; their word stays as it is.
      m_type = UNDEFINE;
      return;
  }
  m_value.word = 0;
  m_type = UNDEFINE;
}

// Makes a deep copy, reserved words included. The current payload is not released first, so the
// target must be fresh, as it is in the copy constructor.
void AIParam::Assign(const AIParam& other) {
  m_reserved1 = other.m_reserved1;
  m_reserved2 = other.m_reserved2;
  m_value.word = 0;
  m_type = UNDEFINE;
  switch (other.m_type) {
    case VECTOR: Put(VECTOR, *other.Payload<CVector>()); break;
    case QUATERNION: Put(QUATERNION, *other.Payload<Quaternion>()); break;
    case RANGE: Put(RANGE, *other.Payload<CVector2>()); break;
    case STRING: Put(STRING, *other.Payload<CStr>()); break;
    case INT_LIST: Put(INT_LIST, *other.Payload<std::vector<int>>()); break;
    case STRING_LIST: Put(STRING_LIST, *other.Payload<std::vector<CStr>>()); break;
    case INT_MAP: Put(INT_MAP, *other.Payload<IntMap>()); break;
    case STRING_MAP: Put(STRING_MAP, *other.Payload<StringMap>()); break;
    default:
      // Numbers and flags live in the word itself, so copying the word copies the value.
      m_value.word = other.m_value.word;
      m_type = other.m_type;
      break;
  }
}

// Takes over the payload of other without copying it and leaves other UNDEFINE, so that its
// destructor frees nothing. The two must be different objects, because Detach runs before other is
// read. With takeReserved false, this value keeps its own reserved words.
void AIParam::Replace(AIParam& other, bool takeReserved) {
  Detach();
  m_value.word = other.m_value.word;
  m_type = other.m_type;
  if (takeReserved) {
    m_reserved1 = other.m_reserved1;
    m_reserved2 = other.m_reserved2;
  }
  other.m_value.word = 0;
  other.m_type = UNDEFINE;
}

// ---- construction and assignment ----

AIParam::AIParam() : m_value{0}, m_type(UNDEFINE), m_reserved1(0), m_reserved2(0) {}

AIParam::AIParam(const AIParam& other) : AIParam() { Assign(other); }

AIParam::AIParam(AIParam&& other) noexcept
    : m_value(other.m_value), m_type(other.m_type), m_reserved1(other.m_reserved1), m_reserved2(other.m_reserved2) {
  // The source gives up the pointer; otherwise both destructors would free the same payload.
  other.m_value.word = 0;
  other.m_type = UNDEFINE;
}

AIParam::AIParam(const int& value) : AIParam() {
  m_value.i = value;
  m_type = INT;
}

AIParam::AIParam(const unsigned& value) : AIParam() {
  // The bits are kept in a signed int, so 4294967295 is stored as -1 and GetInt returns -1.
  m_value.i = static_cast<int32_t>(value);
  m_type = INT;
}

AIParam::AIParam(const bool& value) : AIParam() {
  m_value.word = value ? 1 : 0;
  m_type = BOOL;
}

AIParam::AIParam(float value) : AIParam() {
  m_value.f = value;
  m_type = FLOAT;
}

AIParam::AIParam(const CVector& value) : AIParam() { Put(VECTOR, value); }
AIParam::AIParam(const CVector2& value) : AIParam() { Put(RANGE, value); }
AIParam::AIParam(const Quaternion& value) : AIParam() { Put(QUATERNION, value); }
AIParam::AIParam(const CStr& value) : AIParam() { Put(STRING, value); }
// A null pointer becomes an empty STRING, not an UNDEFINE value.
AIParam::AIParam(const char* value) : AIParam() { Put(STRING, CStr(value ? value : "")); }
AIParam::AIParam(const std::vector<int>& value) : AIParam() { Put(INT_LIST, value); }
AIParam::AIParam(const std::vector<CStr>& value) : AIParam() { Put(STRING_LIST, value); }
AIParam::AIParam(const IntMap& value) : AIParam() { Put(INT_MAP, value); }
AIParam::AIParam(const StringMap& value) : AIParam() { Put(STRING_MAP, value); }

AIParam::~AIParam() { Detach(); }

AIParam& AIParam::operator=(const AIParam& other) {
  if (this == &other) return *this;
  // The copy is complete before Replace frees the old payload, so other may be something stored
  // inside this value's own payload. The temporary then holds nothing and its destructor has no
  // work.
  AIParam copy(other);
  Replace(copy, true);
  return *this;
}

AIParam& AIParam::operator=(AIParam&& other) noexcept {
  // On self-assignment Replace would free the payload and then read back an empty value.
  if (this == &other) return *this;
  Replace(other, true);
  return *this;
}

// A typed assignment keeps this value's reserved words.
AIParam& AIParam::operator=(const int& value) {
  // All the typed assignments follow these steps: the new value is built while the old payload
  // still exists, so the argument may refer into that payload, and only then is the old one
  // released.
  AIParam v(value);
  Replace(v, false);
  return *this;
}
AIParam& AIParam::operator=(const unsigned& value) {
  AIParam v(value);
  Replace(v, false);
  return *this;
}
AIParam& AIParam::operator=(const bool& value) {
  AIParam v(value);
  Replace(v, false);
  return *this;
}
AIParam& AIParam::operator=(float value) {
  AIParam v(value);
  Replace(v, false);
  return *this;
}
AIParam& AIParam::operator=(const CVector& value) {
  AIParam v(value);
  Replace(v, false);
  return *this;
}
AIParam& AIParam::operator=(const CVector2& value) {
  AIParam v(value);
  Replace(v, false);
  return *this;
}
AIParam& AIParam::operator=(const Quaternion& value) {
  AIParam v(value);
  Replace(v, false);
  return *this;
}
AIParam& AIParam::operator=(const CStr& value) {
  AIParam v(value);
  Replace(v, false);
  return *this;
}
AIParam& AIParam::operator=(const char* value) {
  AIParam v(value);
  Replace(v, false);
  return *this;
}
AIParam& AIParam::operator=(const std::vector<int>& value) {
  AIParam v(value);
  Replace(v, false);
  return *this;
}
AIParam& AIParam::operator=(const std::vector<CStr>& value) {
  AIParam v(value);
  Replace(v, false);
  return *this;
}
AIParam& AIParam::operator=(const IntMap& value) {
  AIParam v(value);
  Replace(v, false);
  return *this;
}
AIParam& AIParam::operator=(const StringMap& value) {
  AIParam v(value);
  Replace(v, false);
  return *this;
}

// Only resets the fields and frees nothing, so it is for a value without a payload. Clear is the
// one that releases, and it keeps the reserved words that are zeroed here.
void AIParam::Init() {
  m_type = UNDEFINE;
  m_reserved1 = 0;
  m_reserved2 = 0;
}

void AIParam::Clear() { Detach(); }

// ---- readers ----

int AIParam::GetInt() const {
  switch (m_type) {
    // An unset value reads as -1 here, while GetFloat gives 0 for it.
    case UNDEFINE: return -1;
    case INT: return m_value.i;
    case FLOAT: return FloatToInt(m_value.f);
    case BOOL: return m_value.word != 0 ? 1 : 0;
    case STRING: return TextToInt(*Payload<CStr>());
    default:
      // The payload kinds hold a pointer here: no meaningful int.
      return 0;
  }
}

float AIParam::GetFloat() const {
  switch (m_type) {
    case INT: return static_cast<float>(m_value.i);
    case FLOAT: return m_value.f;
    case BOOL: return m_value.word != 0 ? 1.0f : 0.0f;
    case STRING: return TextToFloat(*Payload<CStr>());
    // Only the first component of a range is used.
    case RANGE: return Payload<CVector2>()->x;
    default: return 0.0f;
  }
}

// Numbers and vectors are tested against exact zero, without a tolerance. Quaternions, lists, maps
// and unset values read as false, even a list that has elements.
bool AIParam::GetBool() const {
  switch (m_type) {
    case VECTOR: return Payload<CVector>()->LengthSq() != 0.0f;
    case INT: return m_value.i != 0;
    case FLOAT: return m_value.f != 0.0f;
    case BOOL: return m_value.word != 0;
    case STRING: return TextIsTrue(*Payload<CStr>());
    case RANGE: {
      const CVector2& r = *Payload<CVector2>();
      return r.x * r.x + r.y * r.y != 0.0f;
    }
    default: return false;
  }
}

CVector AIParam::GetVector() const {
  switch (m_type) {
    case VECTOR: return *Payload<CVector>();
    // A single number fills x and leaves the other components 0, so its vector length is the
    // number's magnitude; LessThan and GreaterThan use this when they compare a vector with a
    // number.
    case INT: return CVector(static_cast<float>(m_value.i), 0.0f, 0.0f);
    case FLOAT: return CVector(m_value.f, 0.0f, 0.0f);
    case BOOL: return CVector(m_value.word != 0 ? 1.0f : 0.0f, 0.0f, 0.0f);
    case STRING: return TextToVector(*Payload<CStr>());
    case RANGE: {
      // A range's two components are the ground plane's x and z.
      const CVector2& r = *Payload<CVector2>();
      return CVector(r.x, 0.0f, r.y);
    }
    default: return CVector();
  }
}

CVector2 AIParam::GetVector2() const {
  // A text reads both of its numbers (as a vector it would keep only x and lose y to the z slot).
  if (m_type == STRING) return TextToRange(*Payload<CStr>());
  // Takes x and z to match how GetVector spreads a range: (2, 5) becomes (2, 0, 5) and comes back
  // as (2, 5). A VECTOR (1, 2, 3) gives (1, 3), and INT 4 gives (4, 0).
  const CVector v = GetVector();
  return CVector2(v.x, v.z);
}

Quaternion AIParam::GetQuaternion() const {
  switch (m_type) {
    case QUATERNION: return *Payload<Quaternion>();
    case STRING: return TextToQuaternion(*Payload<CStr>());
    default: return Quaternion();
  }
}

// The text form is used for saving, for conversion to STRING and for comparing values of different
// kinds, so a format change affects all three. Floats keep three decimals: 0.12345 becomes
// "0.123". UNDEFINE and the maps give a text with nothing written to it.
CStr AIParam::ToString() const {
  CStr out;
  switch (m_type) {
    case VECTOR: {
      const CVector& v = *Payload<CVector>();
      out.Format("%.3f %.3f %.3f", static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.z));
      break;
    }
    case QUATERNION: {
      const Quaternion& q = *Payload<Quaternion>();
      out.Format("%.3f %.3f %.3f %.3f", static_cast<double>(q.x), static_cast<double>(q.y),
                 static_cast<double>(q.z), static_cast<double>(q.w));
      break;
    }
    case INT: out.Format("%d", m_value.i); break;
    case FLOAT: out.Format("%.3f", static_cast<double>(m_value.f)); break;
    case BOOL: out = m_value.word != 0 ? "TRUE" : "FALSE"; break;
    case STRING: out = *Payload<CStr>(); break;
    case INT_LIST: {
      const std::vector<int>& list = *Payload<std::vector<int>>();
      // The longest int, "-2147483648", needs 11 characters and the terminator.
      char number[16];
      for (size_t i = 0; i < list.size(); ++i) {
        // The space is one of kNumberDelims, so TextToIntList can split the result again.
        if (i) out += CStr(" ");
        str_detail::FormatC(number, sizeof number, "%d", list[i]);
        out += CStr(number);
      }
      break;
    }
    case STRING_LIST: {
      const std::vector<CStr>& list = *Payload<std::vector<CStr>>();
      for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += CStr(" ");
        out += list[i];
      }
      break;
    }
    case RANGE: {
      const CVector2& r = *Payload<CVector2>();
      out.Format("%.3f %.3f ", static_cast<double>(r.x), static_cast<double>(r.y));
      break;
    }
    default: break;
  }
  return out;
}

// Only a list or a text gives elements; INT 5 yields an empty list, not a list of one.
std::vector<int> AIParam::ToIntList() const {
  if (m_type == INT_LIST) return *Payload<std::vector<int>>();
  if (m_type == STRING) return TextToIntList(*Payload<CStr>());
  return {};
}

std::vector<CStr> AIParam::ToStringList() const {
  if (m_type == STRING_LIST) return *Payload<std::vector<CStr>>();
  if (m_type == STRING) return TextToStringList(*Payload<CStr>());
  return {};
}

// The pointer leads into this value's own payload: the caller must not free it, and it is valid
// only until the value is changed or destroyed.
const AIParam::IntMap* AIParam::GetIntMap() const { return m_type == INT_MAP ? Payload<IntMap>() : nullptr; }

const AIParam::StringMap* AIParam::GetStringMap() const {
  return m_type == STRING_MAP ? Payload<StringMap>() : nullptr;
}

// ---- conversions ----

void AIParam::ParseStringAs(eAIParamType kind, AIParam& out) const {
  // out is cleared before this value is examined, so it must be another object; passing this value
  // itself would discard the text. out stays UNDEFINE when this is not a STRING or kind has no
  // parser.
  out.Clear();
  if (m_type != STRING) return;
  const CStr& text = *Payload<CStr>();
  switch (kind) {
    case VECTOR: out = TextToVector(text); break;
    case QUATERNION: out = TextToQuaternion(text); break;
    case RANGE: out = TextToRange(text); break;
    case INT: out = TextToInt(text); break;
    case FLOAT: out = TextToFloat(text); break;
    case BOOL: out = TextIsTrue(text); break;
    case STRING: out = text; break;
    case INT_LIST: out = TextToIntList(text); break;
    case STRING_LIST: out = TextToStringList(text); break;
    default: break;
  }
}

// Converts in place through a temporary, because the readers need the old payload until the result
// is complete. Converting to UNDEFINE empties the value, and an unset value converted to INT
// becomes -1 as in GetInt.
void AIParam::ConvertTo(eAIParamType kind) {
  AIParam result;
  // The range test relies on the codes from VECTOR to RANGE being contiguous, with the maps after
  // them.
  if (m_type == STRING && kind >= VECTOR && kind <= RANGE) {
    ParseStringAs(kind, result);
  } else {
    switch (kind) {
      case UNDEFINE: break;
      case VECTOR: result = GetVector(); break;
      case QUATERNION: result = GetQuaternion(); break;
      case INT: result = GetInt(); break;
      case FLOAT: result = GetFloat(); break;
      case BOOL: result = GetBool(); break;
      case STRING: result = ToString(); break;
      case INT_LIST: result = ToIntList(); break;
      case STRING_LIST: result = ToStringList(); break;
      case RANGE: result = GetVector2(); break;
      default:
        // The map kinds (and unknown codes) have no conversion.
        return;
    }
  }
  Replace(result, false);
}

// Picks the kind from the look of the text: "7" gives INT, "7.5" FLOAT, "run" STRING, "1 2" RANGE,
// "1 2 3" VECTOR and "1 2 3 4" INT_LIST. A text without parts gives UNDEFINE.
void AIParam::FromString(const CStr& text) {
  std::vector<CStr> parts;
  SplitString(text, parts, kNumberDelims);
  const size_t n = parts.size();
  size_t numeric = 0;
  for (const CStr& p : parts) numeric += IsNumericPart(p) ? 1 : 0;

  AIParam result;
  if (n == 1) {
    const CStr& part = parts[0];
    if (!IsNumericPart(part)) {
      result = part;
    } else if (std::strchr(part.c_str(), '.')) {
      result = TextToFloat(part);
    } else {
      result = TextToInt(part);
    }
  } else if (n == 2 && numeric == 2) {
    result = CVector2(TextToFloat(parts[0]), TextToFloat(parts[1]));
  } else if (n == 3 && numeric == 3) {
    result = CVector(TextToFloat(parts[0]), TextToFloat(parts[1]), TextToFloat(parts[2]));
  } else if (n > 0) {
    // Numbers make a number list (words in it read as 0); anything else a list of texts.
    if (IsNumericPart(parts[0])) {
      result = TextToIntList(text);
    } else {
      // The full text is split again, now at semicolons only, so "run 5" becomes a list with the
      // single entry "run 5".
      result = TextToStringList(text);
    }
  }
  Replace(result, false);
}

// ---- comparisons ----

int AIParam::CompareInt(const void* a, const void* b) {
  const int x = *static_cast<const int*>(a);
  const int y = *static_cast<const int*>(b);
  // Gives 1, 0 or -1 from two tests; a plain x - y could overflow, for instance with INT_MIN and
  // 1.
  return (x > y) - (x < y);
}

int AIParam::CompareStr(const void* a, const void* b) {
  const CStr& x = *static_cast<const CStr*>(a);
  const CStr& y = *static_cast<const CStr*>(b);
  // Bytes are compared as unsigned, so those from 0x80 up sort after ASCII whatever the signedness
  // of char.
  const unsigned char* s = reinterpret_cast<const unsigned char*>(x.c_str());
  const unsigned char* t = reinterpret_cast<const unsigned char*>(y.c_str());
  if (!*s) return *t ? -1 : 0;
  if (!*t) return 1;
  for (; *s && *s == *t; ++s, ++t) {
  }
  if (*s == *t) return 0;
  // When one text is a prefix of the other, its terminator is the smaller byte: "ab" sorts before
  // "abc".
  return *s < *t ? -1 : 1;
}

int AIParam::CompareRepEl(const void* a, const void* b) {
  // Both pointers must refer to RepEl objects. Text decides first; the count only breaks ties.
  const RepEl& x = *static_cast<const RepEl*>(a);
  const RepEl& y = *static_cast<const RepEl*>(b);
  const int byText = CompareStr(&x.text, &y.text);
  if (byText) return byText;
  // The sign of the difference, without its overflow.
  return (x.count > y.count) - (x.count < y.count);
}

namespace {

// The list is taken by value, so the caller's elements keep their order.
std::vector<int> SortedInts(std::vector<int> list) {
  std::sort(list.begin(), list.end());
  return list;
}

}  // namespace

// Values of one kind are compared by content, and values of different kinds by their texts. Two
// unset values are equal, but an unset value equals nothing else.
bool AIParam::IsEqual(const AIParam& other) const {
  if (m_type == other.m_type && m_type >= UNDEFINE && m_type <= STRING_MAP) {
    switch (m_type) {
      case UNDEFINE: return true;
      case VECTOR: return CVector::ApproxEqual(*Payload<CVector>(), *other.Payload<CVector>());
      case QUATERNION: return Quaternion::ApproxEqual(*Payload<Quaternion>(), *other.Payload<Quaternion>());
      case INT: return m_value.i == other.m_value.i;
      case BOOL: return (m_value.word != 0) == (other.m_value.word != 0);
      // Floats must match exactly, unlike ranges, which allow kMathsTolerance.
      case FLOAT: return m_value.f == other.m_value.f;
      case STRING: return *Payload<CStr>() == *other.Payload<CStr>();
      case RANGE: return RangeApproxEqual(*Payload<CVector2>(), *other.Payload<CVector2>());
      case INT_LIST: {
        const std::vector<int>& a = *Payload<std::vector<int>>();
        const std::vector<int>& b = *other.Payload<std::vector<int>>();
        // As multisets: the order of the elements does not count.
        return a.size() == b.size() && SortedInts(a) == SortedInts(b);
      }
      case STRING_LIST: {
        // Sorted copies are compared, so order does not count but duplicates do: {a, a, b} differs
        // from {a, b, b}.
        std::vector<CStr> a = *Payload<std::vector<CStr>>();
        std::vector<CStr> b = *other.Payload<std::vector<CStr>>();
        if (a.size() != b.size()) return false;
        const auto less = [](const CStr& x, const CStr& y) { return CompareStr(&x, &y) < 0; };
        std::sort(a.begin(), a.end(), less);
        std::sort(b.begin(), b.end(), less);
        for (size_t i = 0; i < a.size(); ++i) {
          if (!(a[i] == b[i])) return false;
        }
        return true;
      }
      case INT_MAP: return MapsEqual(*Payload<IntMap>(), *other.Payload<IntMap>());
      case STRING_MAP: return MapsEqual(*Payload<StringMap>(), *other.Payload<StringMap>());
      default: return false;
    }
  }
  if (m_type == UNDEFINE || other.m_type == UNDEFINE) return false;
  // A map has no text form, so it equals no value of another kind.
  if (IsMapKind(m_type) || IsMapKind(other.m_type)) return false;
  // The text format decides here: INT 1 equals the STRING "1", but not FLOAT 1, whose text is
  // "1.000".
  return ToString() == other.ToString();
}

namespace {

// Lists of equal length order by their sorted elements, all of them one way.
template <class T, class Less>
bool ListBefore(std::vector<T> a, std::vector<T> b, Less less) {
  // A shorter list comes first whatever it holds. With equal lengths each sorted pair must be
  // strictly less: {1, 2} is before {2, 3}, but not before {1, 3}, because the first pair ties.
  if (a.size() != b.size()) return a.size() < b.size();
  std::sort(a.begin(), a.end(), less);
  std::sort(b.begin(), b.end(), less);
  for (size_t i = 0; i < a.size(); ++i) {
    if (!less(a[i], b[i])) return false;
  }
  return true;
}

bool IntLess(const int& a, const int& b) { return a < b; }
bool IntGreater(const int& a, const int& b) { return a > b; }

}  // namespace

// The kind of this value selects the comparison and other is converted to it, so swapping the
// operands can change the method: INT 3 against STRING "10" compares numbers, while STRING "3"
// against INT 10 compares texts.
bool AIParam::LessThan(const AIParam& other) const {
  switch (m_type) {
    case UNDEFINE: return other.m_type != UNDEFINE;
    case VECTOR:
      // Vectors order by length, so different vectors of equal length are not less than each
      // other. Against FLOAT 6, read as (6, 0, 0), the vector (3, 4, 0) has length 5 and is less.
      return static_cast<double>(Payload<CVector>()->Length()) < static_cast<double>(other.GetVector().Length());
    case INT: return m_value.i < other.GetInt();
    case FLOAT: return m_value.f < other.GetFloat();
    case BOOL: return static_cast<int>(m_value.word != 0) < static_cast<int>(other.GetBool());
    case STRING: return *Payload<CStr>() < other.ToString();
    case INT_LIST: {
      std::vector<int> a = *Payload<std::vector<int>>();
      std::vector<int> b = other.ToIntList();
      // Same rule as ListBefore: size first, then each sorted pair.
      if (a.size() != b.size()) return a.size() < b.size();
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      for (size_t i = 0; i < a.size(); ++i) {
        if (!IntLess(a[i], b[i])) return false;
      }
      return true;
    }
    case STRING_LIST:
      return ListBefore(*Payload<std::vector<CStr>>(), other.ToStringList(),
                        [](const CStr& x, const CStr& y) { return CompareStr(&x, &y) < 0; });
    case RANGE:
      // Ranges order by their length, as vectors do.
      return static_cast<double>(Payload<CVector2>()->Length()) <
             static_cast<double>(other.GetVector2().Length());
    default:
      // QUATERNION and the maps have no order.
      return false;
  }
}

// Mirrors LessThan with the same conversions of other. It is written out instead of negated, since
// for ties and for kinds without an order both must be false.
bool AIParam::GreaterThan(const AIParam& other) const {
  switch (m_type) {
    case VECTOR:
      return static_cast<double>(Payload<CVector>()->Length()) > static_cast<double>(other.GetVector().Length());
    case INT: return m_value.i > other.GetInt();
    case FLOAT: return m_value.f > other.GetFloat();
    case BOOL: return static_cast<int>(m_value.word != 0) > static_cast<int>(other.GetBool());
    // The operands are swapped so that the text order is the one LessThan uses.
    case STRING: return other.ToString() < *Payload<CStr>();
    case INT_LIST: {
      std::vector<int> a = *Payload<std::vector<int>>();
      std::vector<int> b = other.ToIntList();
      if (a.size() != b.size()) return a.size() > b.size();
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      for (size_t i = 0; i < a.size(); ++i) {
        if (!IntGreater(a[i], b[i])) return false;
      }
      return true;
    }
    case STRING_LIST: {
      std::vector<CStr> a = *Payload<std::vector<CStr>>();
      std::vector<CStr> b = other.ToStringList();
      if (a.size() != b.size()) return a.size() > b.size();
      const auto less = [](const CStr& x, const CStr& y) { return CompareStr(&x, &y) < 0; };
      std::sort(a.begin(), a.end(), less);
      std::sort(b.begin(), b.end(), less);
      for (size_t i = 0; i < a.size(); ++i) {
        // A tie also rejects, so each sorted pair must be strictly greater.
        if (CompareStr(&a[i], &b[i]) <= 0) return false;
      }
      return true;
    }
    case RANGE:
      return static_cast<double>(Payload<CVector2>()->Length()) >
             static_cast<double>(other.GetVector2().Length());
    default:
      // UNDEFINE, QUATERNION and the maps are never greater.
      return false;
  }
}

bool AIParam::operator!=(const AIParam& other) const { return !IsEqual(other); }
// This and the next operator negate the strict tests, so both hold whenever neither side is
// ordered before the other. For two quaternions, or the lists {1, 2} and {1, 3}, >= and <= are
// both true although IsEqual may be false.
bool AIParam::operator>=(const AIParam& other) const { return !LessThan(other); }
bool AIParam::operator<=(const AIParam& other) const { return !GreaterThan(other); }

// ---- XML form ----

void AIParam::SaveToXml(cmn::XmlNode* node) const {
  if (!node) return;
  if (IsMapKind(m_type)) {
    // A map has no one-attribute form; say so rather than write an empty value that would
    // load back as something else.
    const CStr text = CStr("AIParam::SaveToXml -- ") + CStr(kKindNames[m_type]) + CStr(" value is not saved");
    LogWarning(__LINE__, text.c_str());
    return;
  }
  // Maps have already returned, so the bounds check only guards the name table against other
  // codes.
  const char* name = (m_type >= UNDEFINE && m_type <= RANGE) ? kKindNames[m_type] : kUnknownKindName;
  node->SetAttribute(name, ToString().c_str());
}

// Reads the first attribute only and takes its name as the kind. A null node, a missing attribute
// or an unknown name leaves the value UNDEFINE, with the old content already gone; the reserved
// words stay.
void AIParam::LoadFromXml(cmn::XmlNode* node) {
  Clear();
  if (!node) return;
  ref_ptr<cmn::XmlAttrib> attrib(node->CreateAttrib());
  if (!attrib || !node->FirstAttribute(attrib.get()) || attrib->IsNull()) return;
  const char* name = attrib->GetName();
  const char* value = attrib->GetValue();
  int kind = -1;
  // The search stops at RANGE, so the map names in the table are not accepted.
  for (int k = UNDEFINE; k <= RANGE; ++k) {
    if (name && std::strcmp(name, kKindNames[k]) == 0) kind = k;
  }
  // Covers both the -1 of no match and the name "UNDEFINE", which carries no value to read.
  if (kind <= UNDEFINE) return;
  *this = CStr(value ? value : "");
  // The value is a STRING at this point, so ConvertTo parses it as the named kind: VECTOR with
  // "1.000 2.000 3.000" gives (1, 2, 3).
  ConvertTo(static_cast<eAIParamType>(kind));
}

}  // namespace tln
