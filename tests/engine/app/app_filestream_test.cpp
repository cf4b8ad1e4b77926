// The application's script method "CreateFileStream".
#include <gtest/gtest.h>

#include <string>

#include "engine/app/Application.h"
#include "engine/script/LuaFileStream.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"

namespace {

using tln::LuaFileStream;

lua_State* State() { return tln::ScriptServer::GetState(); }

std::string Lua(const std::string& code) { return tln_test::EvalAllOn(State(), code); }

class FileStreamTest : public tln_test::ScriptServerTest {
 protected:
  void TearDown() override {
    // The globals are cleared before the base teardown runs, so the script holds no stream or
    // application object when the fixture takes its own things down.
    Lua("s = nil app = nil");
    ScriptServerTest::TearDown();
  }
};

// The application's script method is the factory; its first argument must be the application.
TEST_F(FileStreamTest, TheApplicationCreatesStreams) {
  const int before = LuaFileStream::GetLiveCount();
  tln::Application app;
  app.PushToScript(State());
  lua_setglobal(State(), "app");
  // Each call makes a stream of its own: the comparison is false, and the second stream adds to
  // the live count although no variable holds it.
  EXPECT_EQ(Lua("s = app:CreateFileStream() return typeTLN(s), s == app:CreateFileStream()"), "LuaFileStream,false");
  EXPECT_EQ(LuaFileStream::GetLiveCount(), before + 2);
  // Lua cuts the first call to exactly one value, so a call that returns nothing shows as nil,
  // while the last call passes on as many values as it has, here none. Hence one "nil" for two
  // refused calls.
  EXPECT_EQ(Lua("return app.CreateFileStream(5), app.CreateFileStream(s)"), "nil");
  EXPECT_EQ(LuaFileStream::GetLiveCount(), before + 2);
  Lua("app = nil");
}

}  // namespace
