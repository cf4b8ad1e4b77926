// Arbitrary text into the variant's text readers: FromString, every conversion, ToString and
// the comparisons. None may crash, hang, leak or read outside the text.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/stringtln.h"
#include "script/AIParam.h"

using tln::AIParam;
using tln::eAIParamType;

namespace {

void Exercise(const AIParam& value) {
  for (int kind = tln::UNDEFINE; kind <= tln::STRING_MAP + 1; ++kind) {
    AIParam converted(value);
    converted.ConvertTo(static_cast<eAIParamType>(kind));
    const CStr text = converted.ToString();
    (void)converted.GetInt();
    (void)converted.GetFloat();
    (void)converted.GetBool();
    (void)converted.GetVector();
    (void)converted.GetVector2();
    (void)converted.GetQuaternion();
    (void)converted.ToIntList();
    (void)converted.ToStringList();
    (void)(converted == value);
    (void)(converted < value);
    (void)(converted > value);
    (void)(value < converted);
    (void)(value > converted);

    AIParam again;
    again.FromString(text);
    // An int's text reads back as that int.
    if (converted.GetType() == tln::INT && !(again.GetType() == tln::INT && again.GetInt() == converted.GetInt())) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  // A zero-terminated copy of exactly the text (an embedded zero ends it early).
  char* text = new char[size + 1];
  if (size) std::memcpy(text, bytes, size);
  text[size] = 0;

  const AIParam asText{CStr(text)};
  AIParam guessed(CVector(1, 2, 3));
  guessed.FromString(CStr(text));
  if (guessed.GetType() == tln::STRING && guessed.ToString().Length() == 0) __builtin_trap();

  Exercise(asText);
  Exercise(guessed);

  // The two as entries of a map, copied and compared.
  AIParam::StringMap entries{{CStr(text), guessed}, {CStr("t"), asText}};
  const AIParam map(entries);
  const AIParam copy(map);
  if (copy.GetStringMap()->size() != map.GetStringMap()->size()) __builtin_trap();
  (void)(copy == map);
  Exercise(map);

  delete[] text;
  return 0;
}
