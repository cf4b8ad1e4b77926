#pragma once
// The engine's general-purpose tagged value, shared with the plug-ins.
//
// The layout is a contract between separately built modules: a pointer-sized value word, the
// kind as a 32-bit int and two reserved 32-bit words (24 bytes on 64-bit). Numbers and flags
// live in the value word; every larger payload is one block from the kernel's allocation hook
// that the value owns alone (copies are deep, maps recursively).
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"

namespace tln::cmn {
class XmlNode;
}

namespace tln {

// The names double as the attribute names of the XML form.
enum eAIParamType : int {
  UNDEFINE = 0,
  VECTOR = 1,
  QUATERNION = 2,
  INT = 3,
  FLOAT = 4,
  BOOL = 5,
  STRING = 6,
  INT_LIST = 7,
  STRING_LIST = 8,
  RANGE = 9,
  INT_MAP = 10,
  STRING_MAP = 11,
};

class AIParam {
 public:
  using IntMap = std::map<int, AIParam>;
  using StringMap = std::map<CStr, AIParam>;

  AIParam();
  AIParam(const AIParam& other);
  // Takes the payload; other is left UNDEFINE.
  AIParam(AIParam&& other) noexcept;
  AIParam(const int& value);
  AIParam(const unsigned& value);  // stored as its 32-bit pattern
  AIParam(const bool& value);
  AIParam(float value);
  AIParam(const CVector& value);
  AIParam(const CVector2& value);  // RANGE
  AIParam(const Quaternion& value);
  AIParam(const CStr& value);
  // A literal would otherwise pick the bool constructor (pointer to bool beats a user conversion).
  AIParam(const char* value);
  AIParam(const std::vector<int>& value);
  AIParam(const std::vector<CStr>& value);
  AIParam(const IntMap& value);
  AIParam(const StringMap& value);
  ~AIParam();

  // Assigning a value to itself changes nothing.
  AIParam& operator=(const AIParam& other);
  AIParam& operator=(AIParam&& other) noexcept;
  AIParam& operator=(const int& value);
  AIParam& operator=(const unsigned& value);
  AIParam& operator=(const bool& value);
  AIParam& operator=(float value);
  AIParam& operator=(const CVector& value);
  AIParam& operator=(const CVector2& value);
  AIParam& operator=(const Quaternion& value);
  AIParam& operator=(const CStr& value);
  AIParam& operator=(const char* value);
  AIParam& operator=(const std::vector<int>& value);
  AIParam& operator=(const std::vector<CStr>& value);
  AIParam& operator=(const IntMap& value);
  AIParam& operator=(const StringMap& value);

  // For raw memory: UNDEFINE with zero reserved words; releases nothing, leaves the value word.
  void Init();
  // Releases the payload; UNDEFINE.
  void Clear();

  eAIParamType GetType() const { return static_cast<eAIParamType>(m_type); }

  // Readers: never change the value.
  int GetInt() const;
  float GetFloat() const;
  bool GetBool() const;
  CVector GetVector() const;
  CVector2 GetVector2() const;
  Quaternion GetQuaternion() const;
  CStr ToString() const;
  explicit operator CStr() const { return ToString(); }
  std::vector<int> ToIntList() const;
  std::vector<CStr> ToStringList() const;
  // The map itself for a map kind of that sort, else null.
  const IntMap* GetIntMap() const;
  const StringMap* GetStringMap() const;

  // Replaces the value by its conversion to kind; the map kinds leave it unchanged.
  void ConvertTo(eAIParamType kind);
  // Replaces the value by the kind and value that the text looks like.
  void FromString(const CStr& text);

  bool IsEqual(const AIParam& other) const;
  bool LessThan(const AIParam& other) const;
  bool GreaterThan(const AIParam& other) const;
  bool operator==(const AIParam& other) const { return IsEqual(other); }
  bool operator!=(const AIParam& other) const;
  bool operator<(const AIParam& other) const { return LessThan(other); }
  bool operator>(const AIParam& other) const { return GreaterThan(other); }
  bool operator>=(const AIParam& other) const;
  bool operator<=(const AIParam& other) const;

  // One attribute named after the kind, holding ToString's text. Maps are not saved (logged).
  void SaveToXml(cmn::XmlNode* node) const;
  // Reads the node's first attribute: its name is the kind, its value the text. A node without
  // attributes, or an unknown kind name, gives UNDEFINE.
  void LoadFromXml(cmn::XmlNode* node);

 protected:
  // Releases the payload: value word 0, UNDEFINE.
  void Detach();
  // qsort comparisons: ints, CStr objects (empty sorts first), and a CStr followed by an int.
  static int CompareInt(const void* a, const void* b);
  static int CompareStr(const void* a, const void* b);
  static int CompareRepEl(const void* a, const void* b);

 private:
  // The copy into a value that holds nothing.
  void Assign(const AIParam& other);
  // Reads this value's text as kind (VECTOR, QUATERNION, RANGE, INT, FLOAT, BOOL, STRING, the
  // lists) into out, which is released first.
  void ParseStringAs(eAIParamType kind, AIParam& out) const;
  // Stores a copy of v in a new block under kind, into a value that holds nothing. When the
  // block cannot be had the value stays UNDEFINE: no kind ever carries a null payload.
  template <class T>
  void Put(eAIParamType kind, const T& v);
  template <class T>
  void Drop();
  // Releases this payload and takes other's (other is left UNDEFINE, value word 0). The new
  // value is built completely before the old one goes, so a source inside the old payload is safe.
  void Replace(AIParam& other, bool takeReserved);

  template <class T>
  T* Payload() const {
    return static_cast<T*>(m_value.ptr);
  }

  union Word {
    uintptr_t word;
    void* ptr;
    int32_t i;
    float f;
  };

  Word m_value;       // the payload: int, float, flag, or the owned block
  int32_t m_type;     // eAIParamType
  int32_t m_reserved1;
  int32_t m_reserved2;
};

static_assert(sizeof(void*) != 8 || sizeof(AIParam) == 24, "AIParam layout is shared with the plug-ins");

}  // namespace tln
