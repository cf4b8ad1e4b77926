#include "file/IFileServer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <type_traits>

#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "tests/support/vtable_slot.h"

namespace {

using tln::fs::FileServer;
using tln::fs::FileStream;
using tln::fs::IFileServer;
using tln::fs::IFileStream;
using tln_test::VtableOffset;

// A member function's type without its class, the engine's stream read as the interface's, so
// that an engine operation and its interface slot compare equal when a plug-in may call one as
// the other.
template <class T> struct AsSeen { using type = T; };
template <> struct AsSeen<FileStream&> { using type = IFileStream&; };
template <> struct AsSeen<FileStream*> { using type = IFileStream*; };

template <class F> struct Shape;
template <class R, class C, class... A> struct Shape<R (C::*)(A...)> {
  using type = typename AsSeen<R>::type(A...);
};

template <class E, class I>
constexpr bool kSameShape = std::is_same_v<typename Shape<E>::type, typename Shape<I>::type>;

// An operation's table entry in the engine class and in the interface.
struct Slot {
  const char* name;
  int slot;
  std::ptrdiff_t engine, seen;
};

// The destructor stands first and takes two table entries: the slot after it is entry 2.
void ExpectSlots(const Slot* slots, size_t count, int firstAfterDestructor) {
  for (size_t i = 0; i < count; ++i) {
    const std::ptrdiff_t entry = std::ptrdiff_t((slots[i].slot - firstAfterDestructor + 2) * sizeof(void*));
    EXPECT_EQ(slots[i].engine, entry) << slots[i].name;
    EXPECT_EQ(slots[i].seen, entry) << slots[i].name;
  }
}

// Each operation's slot, and (at compile time) its arguments and result, in both classes.
#define TLN_SLOT(Engine, Seen, op, n)                                                        \
  [] {                                                                                       \
    static_assert(kSameShape<decltype(&Engine::op), decltype(&Seen::op)>, #op " differs");  \
    return Slot{#op, n, VtableOffset(&Engine::op), VtableOffset(&Seen::op)};                 \
  }()

TEST(FileInterface, StreamSlotsAreTheEngineStreams) {
  const Slot slots[] = {
      TLN_SLOT(FileStream, IFileStream, GetSize, 1),     TLN_SLOT(FileStream, IFileStream, Reserved2, 2),
      TLN_SLOT(FileStream, IFileStream, Read, 3),        TLN_SLOT(FileStream, IFileStream, Peek, 4),
      TLN_SLOT(FileStream, IFileStream, Write, 5),       TLN_SLOT(FileStream, IFileStream, IsEof, 6),
      TLN_SLOT(FileStream, IFileStream, Reserved7, 7),   TLN_SLOT(FileStream, IFileStream, Flush, 8),
      TLN_SLOT(FileStream, IFileStream, SetSize, 9),     TLN_SLOT(FileStream, IFileStream, Tell, 10),
      TLN_SLOT(FileStream, IFileStream, Seek, 11),       TLN_SLOT(FileStream, IFileStream, Open, 12),
      TLN_SLOT(FileStream, IFileStream, IsOpen, 13),     TLN_SLOT(FileStream, IFileStream, ReadFloat, 14),
      TLN_SLOT(FileStream, IFileStream, ReadUInt, 15),   TLN_SLOT(FileStream, IFileStream, ReadInt, 16),
      TLN_SLOT(FileStream, IFileStream, ReadWord, 17),   TLN_SLOT(FileStream, IFileStream, WriteFloat, 18),
      TLN_SLOT(FileStream, IFileStream, WriteUInt, 19),  TLN_SLOT(FileStream, IFileStream, WriteInt, 20),
      TLN_SLOT(FileStream, IFileStream, WriteString, 21), TLN_SLOT(FileStream, IFileStream, ReadLine, 22),
      TLN_SLOT(FileStream, IFileStream, ReadItems, 23),  TLN_SLOT(FileStream, IFileStream, SeekFrom, 24),
      TLN_SLOT(FileStream, IFileStream, TellPos, 25),    TLN_SLOT(FileStream, IFileStream, Close, 26),
  };
  ExpectSlots(slots, std::size(slots), 1);
}

TEST(FileInterface, ServerSlotsAreTheEngineServers) {
  // The server numbers its operations from 0 after the destructor.
  const Slot slots[] = {
      TLN_SLOT(FileServer, IFileServer, FileExists, 0),   TLN_SLOT(FileServer, IFileServer, FindFiles, 1),
      TLN_SLOT(FileServer, IFileServer, CreateStream, 2), TLN_SLOT(FileServer, IFileServer, GetRealPath, 3),
      TLN_SLOT(FileServer, IFileServer, GetAliasedName, 4),
  };
  ExpectSlots(slots, std::size(slots), 0);
}

#undef TLN_SLOT

// A plug-in gets the server as the kernel declares it, by name only, and reads it as the
// interface at the same address.
TEST(FileInterface, TheInterfacesStandAtTheStartOfTheEngineObjects) {
  FileServer server;
  EXPECT_EQ(static_cast<void*>(static_cast<IFileServer*>(&server)), static_cast<void*>(&server));
  FileStream* stream = server.CreateStream();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(static_cast<void*>(static_cast<IFileStream*>(stream)), static_cast<void*>(stream));
  delete stream;
}

}  // namespace
