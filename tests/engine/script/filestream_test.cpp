// Script file streams: the encodings as scripts read and write them, damaged files, streams
// inside packages, and who ends a stream object.
#include "engine/script/LuaFileStream.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/file/FileServer.h"
#include "engine/file/Package.h"
#include "engine/script/LuaAlloc.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "tests/engine/file/file_fixture.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"

namespace {

using tln::LuaFileStream;
using tln::ScriptServer;

lua_State* State() { return ScriptServer::GetState(); }

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

std::string Lua(const std::string& code) { return tln_test::EvalAllOn(State(), code); }

// How many descriptors of this process are open on path.
int OpenDescriptors(const std::string& path) {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
    if (len > 0 && std::string(target, static_cast<size_t>(len)) == path) ++n;
  }
  closedir(d);
  return n;
}

// The factory the application's "CreateFileStream" runs, as a plain global.
int NewStream(lua_State* L) {
  LuaFileStream::PushNew(L);
  return 1;
}

// A data folder on the kernel's file server and the stream factory as the global NewStream.
class FileStreamTest : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(filetest::Configure(*g_Kernel->GetFileServer(), dir,
                                    "<FileServer><Folder name=\"levels\" path=\"" + dir.path() + "/Maps/Levels\" /></FileServer>"));
    Register();
  }
  void TearDown() override {
    Lua("s = nil");
    g_Kernel->GetFileServer()->Reset();
    ScriptServerTest::TearDown();
  }
  static void Register() { lua_register(State(), "NewStream", NewStream); }
  // A stream on the bytes as the global s.
  void OpenOn(const std::string& bytes) {
    dir.Put("In.bin", bytes);
    ASSERT_EQ(Lua("s = NewStream() return s:Open('in.bin', 1)"), "true");
  }
  tln_test::TempFolder dir;
};

// ---- reading ------------------------------------------------------------------------------

TEST_F(FileStreamTest, ReadsEachItemAsEncoded) {
  struct Case {
    std::string bytes;
    const char* code;  // runs after s is open on the bytes
    const char* results;
  } cases[] = {
      // The dictionary, then a typed value naming its entry 0.
      {Bytes({1, 0, 0, 0, 3, 'a', 'b', 'c', 3, 0, 0, 0, 0}), "return s:ReadDictionary(), s:ReadValue()", "1,3,abc"},
      {Bytes({2, 0, 0, 0, 1, 'x', 0, 1, 0, 0, 0, 3, 0, 0, 0, 0}),
       "return s:ReadDictionary(), s:ReadDictString(), s:ReadValue()", "2,,3,x"},
      {Bytes({4}), "return s:ReadValue()", "4,0"},
      {Bytes({2}), "return s:ReadValue()", "2,false"},
      {Bytes({1}), "return s:ReadValue()", "1,true"},
      {Bytes({0, 0, 0, 0xC0, 0x3F}), "return s:ReadValue()", "0,1.5"},
      // No dictionary: id 3 reads no index.
      {Bytes({3, 4}), "local id, v = s:ReadValue() return id, v, s:ReadByte()", "3,,4"},
      {Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0x20, 0xC1, 200}),
       "return s:ReadInt(), s:ReadUInt(), s:ReadFloat(), s:ReadByte()", "-1,4294967294,-10,200"},
      // Past the end: 0, and the position stays at the end.
      {Bytes({7, 0}), "return s:ReadInt(), s:GetPos(), s:ReadByte(), s:ReadFloat()", "0,2,0,0"},
      // Strings: terminated (the end of the file ends one too), counted, by delimiters.
      {std::string("ab\0cd", 5), "return s:ReadString(), s:GetPos(), s:ReadString(), s:ReadString()", "ab,3,cd,"},
      {"abcdef", "return s:ReadString(2), s:ReadString(100), s:GetPos()", "ab,cdef,6"},
      {"abcdef", "return s:ReadString(-5), s:ReadString(0), s:GetPos()", ",,0"},
      {"  ab,cd", "return s:ReadString(', '), s:GetPos(), s:ReadString(','), s:ReadString(',')", "ab,4,cd,"},
      // Before any dictionary nothing is read.
      {Bytes({5, 0, 0, 0}), "return s:ReadDictString(), s:GetPos()", ",0"},
      {"abcdef", "return s:GetSize(), s:SetPos(4), s:ReadString()", "6,4,ef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    OpenOn(c.bytes);
    EXPECT_EQ(Lua(c.code), c.results);
  }
}

TEST_F(FileStreamTest, UnknownTypeIdsAreLoggedAndReadAsZero) {
  OpenOn(Bytes({9, 4}));
  tln_test::LogTail log;
  EXPECT_EQ(Lua("return s:ReadValue()"), "9,0");
  EXPECT_TRUE(log.Has("Error: Unknown type id ")) << log.Text();
  EXPECT_EQ(Lua("return s:ReadValue()"), "4,0");
}

// The vectors come back as engine values whose blocks hold the floats read.
TEST_F(FileStreamTest, VectorsAndQuaternionsBecomeEngineValues) {
  const float v[] = {1.0f, -2.0f, 0.5f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f};
  std::string bytes(reinterpret_cast<const char*>(v), 3 * sizeof(float));
  bytes += Bytes({6});
  bytes.append(reinterpret_cast<const char*>(v + 3), 4 * sizeof(float));
  bytes.append(reinterpret_cast<const char*>(v + 7), 2 * sizeof(float));  // short
  OpenOn(bytes);
  lua_State* L = State();
  const int top = lua_gettop(L);
  const std::string code = "local v = s:ReadCVector() local id, q = s:ReadValue() return v, id, q, s:ReadQuaternion()";
  ASSERT_EQ(luaL_loadbuffer(L, code.data(), code.size(), "=t"), 0);
  ASSERT_EQ(lua_pcall(L, 0, 4, 0), 0);
  struct Expect {
    int index;
    int tag;
    std::vector<float> floats;
  } expects[] = {
      {-4, tln::kTagVector, {1.0f, -2.0f, 0.5f}},
      {-2, tln::kTagQuaternion, {3.0f, 4.0f, 5.0f, 6.0f}},
      {-1, tln::kTagQuaternion, {0.0f, 0.0f, 0.0f, 0.0f}},  // 8 of 16 bytes: nothing taken
  };
  EXPECT_EQ(lua_tonumber(L, -3), 6);
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.index);
    EXPECT_EQ(tln::ext_type(L, e.index), e.tag);
    if (tln::ext_type(L, e.index) != e.tag) continue;
    const float* block = static_cast<const float*>(lua_touserdata(L, e.index));
    EXPECT_EQ(std::vector<float>(block, block + e.floats.size()), e.floats);
  }
  lua_settop(L, top);
}

// Counts and indices in the file are not trusted.
TEST_F(FileStreamTest, DamagedDictionariesStayWithinTheFile) {
  struct Case {
    std::string bytes;
    const char* code;
    const char* results;
    const char* logged;  // "" for none
  } cases[] = {
      // A count far beyond the file: only what the bytes hold.
      {Bytes({0xFF, 0xFF, 0xFF, 0x7F, 1, 'a', 2, 'b'}), "return s:ReadDictionary(), s:GetPos()", "2,8",
       "Error: dictionary count 2147483647 exceeds the 4 bytes left"},
      // An entry longer than the rest keeps what there is.
      {Bytes({1, 0, 0, 0, 9, 'a', 'b'}), "s:ReadDictionary() s:SetPos(0) return s:ReadDictionary()", "1", ""},
      {Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}), "return s:ReadDictionary(), s:ReadDictString(), s:GetPos()",
       "-2,,8", "Error: dictionary index 0 out of range (0 entries)"},
      {Bytes({1, 0, 0, 0, 1, 'a', 1, 0, 0, 0}), "s:ReadDictionary() return s:ReadDictString()", "",
       "Error: dictionary index 1 out of range (1 entries)"},
      {Bytes({1, 0, 0, 0, 1, 'a', 3, 0xFF, 0xFF, 0xFF, 0xFF}), "s:ReadDictionary() return s:ReadValue()", "3,",
       "Error: dictionary index -1 out of range (1 entries)"},
      // A new dictionary replaces the old one.
      {Bytes({1, 0, 0, 0, 1, 'a', 1, 0, 0, 0, 1, 'b', 0, 0, 0, 0}),
       "s:ReadDictionary() s:ReadDictionary() return s:ReadDictString()", "b", ""},
      {Bytes({1, 0}), "return s:ReadDictionary(), s:ReadDictString(), s:GetPos()", "0,,2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    OpenOn(c.bytes);
    tln_test::LogTail log;
    EXPECT_EQ(Lua(c.code), c.results);
    if (*c.logged) {
      EXPECT_TRUE(log.Has(c.logged)) << log.Text();
    } else {
      EXPECT_EQ(log.Count(), 0) << log.Text();
    }
  }
  // The C++ side sees the entries a short read left.
  OpenOn(Bytes({2, 0, 0, 0, 2, 'a', 'b', 5, 'c'}));
  lua_getglobal(State(), "s");
  LuaFileStream* s = static_cast<LuaFileStream*>(tln::GetScriptObject(State(), -1, &LuaFileStream::StaticClass()));
  lua_pop(State(), 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->ReadDictionary(), 2);
  ASSERT_EQ(s->GetDictionary().size(), 2u);
  EXPECT_STREQ(s->GetDictionary()[0].c_str(), "ab");
  EXPECT_STREQ(s->GetDictionary()[1].c_str(), "c");
}

// ---- writing ------------------------------------------------------------------------------

TEST_F(FileStreamTest, WritesReadBackByteForByte) {
  tln_test::LogTail log;
  EXPECT_EQ(Lua("s = NewStream() local ok = s:Open('out/written.bin', 2)\n"
                "return ok, s:WriteInt(-2.9), s:WriteUInt(-1), s:WriteUInt(4294967298), s:WriteFloat(0.5),\n"
                "  s:WriteByte(257.7), s:WriteString('hi', true), s:WriteString('', true), s:WriteString('yo'),\n"
                "  s:WriteTableOfString({'a', 'b', 3, 'c'}), s:WriteTableOfString(5), s:WriteFloat(1e300)"),
            "true,4,4,4,4,1,3,1,2,1,1,4");
  EXPECT_TRUE(log.Has("Error: Can't construct table from number")) << log.Text();
  Lua("s:Close()");
  const std::string expected = Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0, 0, 0, 0x3F, 1,
                                      'h', 'i', 0, 0, 'y', 'o', 'a', 'b', 0, 0, 0x80, 0x7F});
  EXPECT_EQ(tln_test::ReadFile(dir / "out/written.bin"), expected);
  // What was written with its terminator reads back; the stream opens again after Close.
  EXPECT_EQ(Lua("s:Open('out/written.bin', 1) s:SetPos(17) return s:ReadString(), s:ReadString(), s:ReadString(2)"),
            "hi,,yo");
}

// ---- opening ------------------------------------------------------------------------------

TEST_F(FileStreamTest, OpensThroughTheFileServerAndInsidePackages) {
  dir.Put("Maps/Levels/One.bin", "disk");
  {
    // A package made with the engine's writer, in the data folder.
    dir.Put("pack/readme.txt", "");
    ref_ptr<tln::fs::Package> pack(new tln::fs::Package(g_Kernel->GetFileServer()));
    CStr error;
    ASSERT_TRUE(pack->Open(CStr("pack/test.gdp"), 2, 1, &error)) << error.c_str();
    const std::string dictionary = Bytes({1, 0, 0, 0, 3, 'a', 'b', 'c', 3, 0, 0, 0, 0});
    tln::fs::Package::PackFile* f = pack->FindFile("Data/Dict.bin", nullptr, true);
    ASSERT_NE(f, nullptr);
    f->SetData(pack.get(), dictionary.data(), static_cast<unsigned>(dictionary.size()), 1, 9, -1, nullptr);
    pack->Close();
  }
  struct Case {
    const char* code;
    const char* results;
  } cases[] = {
      {"return s:Open('%levels%/one.bin', 1), s:ReadString()", "true,disk"},
      {"return s:Open('missing.bin', 1)", "false"},
      {"return s:OpenOnPackage('pack/test.gdp', 'data/dict.bin', 1), s:ReadDictionary(), s:ReadValue()", "true,1,3,abc"},
      {"return s:OpenOnPackage('pack/test.gdp', 'data/none.bin', 1)", "false"},
      {"return s:OpenOnPackage('pack/missing.gdp', 'data/dict.bin', 1)", "false"},
      {"return s:OpenOnPackageById(pid, 'DATA\\\\dict.bin', 1), s:ReadInt()", "true,1"},
      {"return s:OpenOnPackageById(pid + 100, 'data/dict.bin', 1), s:GetSize()", "false,0"},
      // Closed: reads give nothing.
      {"s:Open('%levels%/one.bin', 1) s:Close() return s:ReadString(), s:ReadInt(), s:GetSize()", ",0,0"},
  };
  Lua("s = NewStream()");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    tln::fs::Package* attached = g_Kernel->GetFileServer()->FindPackage(CStr("pack/test.gdp"));
    lua_pushnumber(State(), attached ? attached->GetId() : 0);
    lua_setglobal(State(), "pid");
    EXPECT_EQ(Lua(c.code), c.results);
  }
}

// ---- objects and their end ----------------------------------------------------------------

TEST_F(FileStreamTest, EachStreamHasOneUserdataAndOneEnd) {
  const int before = LuaFileStream::GetLiveCount();
  lua_State* L = State();
  ASSERT_EQ(Lua("s = NewStream() return typeTLN(s)"), "LuaFileStream");
  EXPECT_EQ(LuaFileStream::GetLiveCount(), before + 1);

  // Every further push hands back the same userdata.
  lua_getglobal(L, "s");
  auto* stream = static_cast<LuaFileStream*>(tln::GetScriptObject(L, -1, &LuaFileStream::StaticClass()));
  ASSERT_NE(stream, nullptr);
  stream->PushToScript(L);
  stream->CreateScriptObject(false, L);
  EXPECT_TRUE(lua_rawequal(L, -3, -2));
  EXPECT_TRUE(lua_rawequal(L, -3, -1));
  lua_pop(L, 3);

  // Methods on another first argument do nothing; dropping the script's reference ends
  // nothing.
  EXPECT_EQ(Lua("return s.ReadInt(5), s.GetSize({})"), "nil");
  EXPECT_EQ(Lua("s = nil collectgarbage() return 1"), "1");
  EXPECT_EQ(LuaFileStream::GetLiveCount(), before + 1);

  // Closing the state with streams still open closes and deletes each once.
  dir.Put("Open.bin", "x");
  ASSERT_EQ(Lua("s = NewStream() return s:Open('open.bin', 3)"), "true");
  EXPECT_EQ(LuaFileStream::GetLiveCount(), before + 2);
  EXPECT_EQ(OpenDescriptors(dir / "Open.bin"), 1);
  Server()->Shutdown();
  EXPECT_EQ(LuaFileStream::GetLiveCount(), 0);
  EXPECT_EQ(OpenDescriptors(dir / "Open.bin"), 0);

  // The next state builds its own class tables.
  ASSERT_EQ(Server()->Init(true), 0);
  Register();
  EXPECT_EQ(Lua("s = NewStream() return s:Open('open.bin', 1), s:ReadString()"), "true,x");
  EXPECT_EQ(LuaFileStream::GetLiveCount(), 1);
}

// A refused allocation anywhere on the way raises the memory error and leaves no object.
TEST_F(FileStreamTest, RefusedAllocationsLeaveNoStreamBehind) {
  lua_State* L = State();
  const std::string code = "return NewStream()";
  int refused = 0;
  bool made = false;
  for (long n = 1; n < 500 && !made; ++n) {
    SCOPED_TRACE(n);
    const int before = LuaFileStream::GetLiveCount();
    ASSERT_EQ(luaL_loadbuffer(L, code.data(), code.size(), "=t"), 0);
    LuaAllocFailAfter(n);
    const int status = lua_pcall(L, 0, 1, 0);
    LuaAllocFailAfter(0);
    if (status == 0) {
      made = tln::ext_type(L, -1) == tln::kTagObject;
      EXPECT_TRUE(made);
    } else {
      ++refused;
      EXPECT_STREQ(lua_tostring(L, -1), "not enough memory");
    }
    lua_pop(L, 1);
    EXPECT_EQ(LuaFileStream::GetLiveCount(), before + (made ? 1 : 0));
  }
  EXPECT_TRUE(made);
  EXPECT_GT(refused, 0);
}

// Engine code that deletes a stream leaves scripts a userdata without object.
TEST_F(FileStreamTest, DeletedByTheEngineTheUserdataShowsNoObject) {
  const int before = LuaFileStream::GetLiveCount();
  auto* stream = new LuaFileStream();
  stream->PushToScript(State());
  lua_setglobal(State(), "s");
  delete stream;
  EXPECT_EQ(Lua("return s.GetSize == nil"), "true");
  EXPECT_EQ(Lua("s = nil return 1"), "1");
  EXPECT_EQ(LuaFileStream::GetLiveCount(), before);
}

}  // namespace
