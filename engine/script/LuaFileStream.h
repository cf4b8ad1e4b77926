#pragma once
// Binary file access for scripts: a stream on a file of the data folder or inside a package,
// read and written as little-endian ints, floats, bytes, strings, vectors, quaternions, a
// string dictionary and self-describing typed values.
//
// Scripts get a stream only from the application's "CreateFileStream". Its one userdata is
// script-owned and held in the registry until the state closes; collecting it then closes
// the stream and deletes the object.
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/script/Scriptable.h"

namespace tln {

namespace fs {
class FileStream;
}

class LuaFileStream : public IScriptable {
 public:
  // Ids of the typed values.
  enum ValueType : int {
    kValueFloat = 0,
    kValueTrue = 1,
    kValueFalse = 2,
    kValueDictString = 3,
    kValueZero = 4,
    kValueVector = 5,
    kValueQuaternion = 6,
  };

  // The stream comes from the kernel's file server; without one the object has no stream and
  // every operation does nothing (see HasStream).
  LuaFileStream();
  LuaFileStream(const LuaFileStream&) = delete;
  LuaFileStream& operator=(const LuaFileStream&) = delete;
  ~LuaFileStream() override;
  TLN_DECLARE_CLASS()

  // The collection of the stream's userdata ends the object.
  void OnScriptGC() override;
  // The object has at most one userdata per state, and it is script-owned: the first push
  // makes it, every later push (or CreateScriptObject) hands back the same one.
  void EnsureScriptObject(lua_State* L = nullptr) override;
  void CreateScriptObject(bool scriptOwned, lua_State* L = nullptr) override;

  // A new stream object pushed onto L, or nil when it cannot be made or shown in L.
  static void PushNew(lua_State* L);
  // Objects alive now (for leak and double-delete checks).
  static int GetLiveCount();

  bool HasStream() const { return m_stream != nullptr; }
  fs::FileStream* GetStream() const { return m_stream; }

  // Opens name through the file server with the stream open mode (1 read, 2 write, ...).
  bool Open(const CStr& name, unsigned mode);
  // Attaches the package (writable; created when mode has the write bit) and opens the file
  // inside it.
  bool OpenOnPackage(const CStr& packagePath, const CStr& fileName, unsigned mode);
  // Closes, then opens the file inside the attached package of that id.
  bool OpenOnPackageById(int packageId, const CStr& fileName, unsigned mode);
  void Close();
  unsigned GetSize();
  unsigned GetPos();
  unsigned SetPos(unsigned position);
  // Bytes between the position and the end; 0 at or past it.
  unsigned GetBytesLeft();

  // Each gives 0 (the vectors: all zeros, false) when the bytes are not all there.
  int ReadInt();
  unsigned ReadUInt();
  float ReadFloat();
  unsigned ReadByte();
  bool ReadVector(CVector& out);
  bool ReadQuaternion(Quaternion& out);

  // Truncated toward zero: the int through the machine's number-to-int, the unsigned as the
  // low 32 bits of the 64-bit integer, the byte as the low 8 bits. Return the bytes written.
  unsigned WriteInt(double value);
  unsigned WriteUInt(double value);
  unsigned WriteFloat(double value);
  unsigned WriteByte(double value);
  unsigned WriteBytes(const void* data, unsigned count);

  // Reads the dictionary: int32 count, then entries of {uint8 length, characters}. The
  // count is capped by the bytes left; returns the number of entries read (a count below 1
  // as read).
  int ReadDictionary();
  // Reads an int32 index (only when a dictionary was read) and gives that entry; "" and a log
  // line for an index out of range.
  CStr ReadDictString();
  bool IsDictionaryLoaded() const { return m_dictionaryLoaded; }
  const std::vector<CStr>& GetDictionary() const { return m_dictionary; }

 private:
  bool ReadExact(void* out, unsigned count);
  CStr DictionaryEntry(int index);

  fs::FileStream* m_stream = nullptr;
  std::vector<CStr> m_dictionary;
  bool m_dictionaryLoaded = false;
  // Set while EnsureScriptObject makes the userdata, so CreateScriptObject knows it is asked
  // for the first one.
  bool m_makingUserdata = false;
  // The block of the userdata, so its collection can empty it before the object goes.
  void* m_userdataBlock = nullptr;
};

}  // namespace tln
