#pragma once
// The engine door: what the engine's bindings need of the machine beyond the C API of lua.h,
// as functions of the machine, so that no code outside it reads its internal structures.
// Engine tags of full userdata and their blocks, identities of states and functions, raw reads
// with interned keys for the hot paths of the bindings, and the host services (allocator,
// random numbers) the program gives the machine.
#include <atomic>
#include <cstddef>

#include "lua.h"

// ---- engine tags and blocks ----------------------------------------------------------------

// lua_type of the value at idx, except that a full userdata with a non-zero engine tag gives
// that tag.
LUA_API int lua_enginetype(lua_State* L, int idx);
// Writes the 16-bit engine tag of the full userdata at idx and returns 1; 0, with nothing
// changed, for any other value.
LUA_API int lua_setenginetag(lua_State* L, int idx, int tag);
// lua_newuserdata with the engine tag set: pushes a new full userdata of size bytes carrying
// tag and returns its block.
LUA_API void* lua_newenginedata(lua_State* L, size_t size, int tag);
// The block of the full userdata at idx when it carries the engine tag and holds at least size
// bytes; null for anything else (an index without a value included).
LUA_API void* lua_toengineblock(lua_State* L, int idx, int tag, size_t size);

// ---- identities ------------------------------------------------------------------------------

// The same address for every thread of one state, another for every other state.
LUA_API const void* lua_stateid(lua_State* L);
// The main thread of L's state.
LUA_API lua_State* lua_mainthread(lua_State* L);
// The count of holders of the object of the value at idx; 0 for a value that is no object.
LUA_API int lua_getrefcount(lua_State* L, int idx);
// The code of the function running at the activation record ar (filled by lua_getstack or given
// to a hook): a C function's address or a script function's first instruction.
LUA_API const void* lua_getfunccode(lua_State* L, const lua_Debug* ar);
// The number of frames in L's call stack.
LUA_API int lua_getcalldepth(lua_State* L);
// The bytes L's state holds now (lua_getgccount gives KiB, too coarse to see one leak).
LUA_API size_t lua_getgcbytes(lua_State* L);
// fn (null: none) runs whenever a script function's prototype is freed, with the code that
// lua_getfunccode gave for it. Returns the hook it replaces.
typedef void (*lua_FreeCodeHook)(lua_State* L, const void* code);
LUA_API lua_FreeCodeHook lua_setfreecodehook(lua_FreeCodeHook fn);

// ---- interruption ------------------------------------------------------------------------------

// From now on, while *flag reads non-zero, a running script of L's state stops with the
// run-time error "interrupted!" at the next step of a loop or tail call (null: never). The flag
// may be set from a signal handler or another thread; the machine only reads it.
LUA_API void lua_setinterruptflag(lua_State* L, const std::atomic<int>* flag);

// ---- errors ----------------------------------------------------------------------------------

// Raises the memory error (status LUA_ERRMEM, message "not enough memory").
[[noreturn]] LUA_API void lua_memerror(lua_State* L);

// ---- raw reads for bindings --------------------------------------------------------------------

// The string at idx as a key for lua_rawgetkey, or null for any other value. It stays valid
// while the string lives: the caller keeps the string (in the registry, say).
LUA_API const void* lua_tokey(lua_State* L, int idx);
// Reads t[key] raw, for the table t at idx and a key from lua_tokey, into the stack slot dest
// (0: pushed; dest may be idx itself), and returns the type of the value. When the value is nil
// and t has a metatable of its own (not the state's default metatable), or when the value at
// idx is no table, returns LUA_TNONE with nothing written: the caller then reads through the
// general path.
LUA_API int lua_rawgetkey(lua_State* L, int idx, const void* key, int dest);
// Pushes the value reached from the table at idx through the n keys (from lua_tokey), each read
// raw, and returns its type. Returns LUA_TNONE, pushing nothing, when a link on the way is no
// table or a key is absent from a table with a metatable of its own: the general path then.
LUA_API int lua_rawgetpath(lua_State* L, int idx, const void* const* keys, int n);

// Writes the number at idx into *n and returns 1 when the value is a number; 0, with *n
// unchanged, for anything else (a string that reads as a number included).
LUA_API int lua_getnumber(lua_State* L, int idx, lua_Number* n);

// Looks the key at keyidx up in the tables t[first] .. t[last] in turn, where t is the
// lua_topointer of a table the caller holds alive elsewhere (in the registry, say); each read is
// what a non-raw read sees when it needs no metamethod. Pushes one slot per table read: nil for
// each table that does not hold the key, then the value found. Returns the position of the
// table that held it, or 0 (and a nil for every table) when none did. Returns LUA_TNONE,
// pushing nothing, when some t[i] is no table or a read needs a metamethod (the key absent and
// the table's metatable has an "__index"): the caller then reads through the general path.
// Each value's count is raised before its slot is written, so it stays whatever the release of
// the slot's old content runs.
LUA_API int lua_pushfieldin(lua_State* L, const void* t, int first, int last, int keyidx);
// lua_pcall(L, nargs, nresults, h) of the function below the nargs arguments at the top, where
// the handler h is the global of key (from lua_tokey), read raw, when that is a function: it
// is first stored into the stack slot slot (a positive index below the function), where it
// stays after the call. When the global is no function, or slot is no such index, the call runs
// without a handler and the slot keeps its content.
LUA_API int lua_pcallhandler(lua_State* L, int nargs, int nresults, int slot, const void* key);
// lua_pushfieldin, except that a function found in the last table, t[last], is called at once,
// protected, with one argument (a copy of the value at selfidx, nil when there is none) and one
// result, as lua_pcallhandler calls with key, the slot being the nil pushed for table t[first]
// (no handler when first is last). The result, or the error value, then lies above the nils
// pushed for the tables before t[last]; a failed call returns LUA_TNONE - its status (below
// LUA_TNONE), a call that succeeds returns last.
LUA_API int lua_pushfieldcall(lua_State* L, const void* t, int first, int last, int keyidx, int selfidx,
                              const void* key);
// Returns nresults from the C function fn running in the current frame, whose slots above the
// top hold nothing: the frame is closed at the top, so the return does not clear them again.
// Called from anything but fn's own frame, it only returns nresults.
LUA_API int lua_returnfrom(lua_State* L, lua_CFunction fn, int nresults);

// The class table of an engine block: the lua_topointer of a table the engine holds alive
// (in the registry, say) whose [1] is the methods table and [2] the getters table, or null
// when the block has none. It may run any code (build the table on first use, say), and
// leaves the stack as it found it.
typedef const void* (*lua_EngineClassTable)(lua_State* L, void* block);
// What lua_engineindex reads an engine class's "__index" through.
typedef struct lua_EngineIndex {
  int tag;       // the engine tag of the userdata
  size_t size;   // the least size of their blocks
  lua_EngineClassTable classtable;
  const void* key;        // the getters' handler (as lua_pcallhandler's key); null: no step
  lua_CFunction fn;       // the "__index" handler that runs the step
  lua_CFunction general;  // what answers in its place when the step cannot
  void (*failed)(lua_State* L, int status);  // told of a getter's call that failed
} lua_EngineIndex;
// The "__index"(userdata, key) handler step->fn in one step, returning what fn returns: when
// argument 1 is a full userdata tagged step->tag with a block of at least step->size bytes,
// and step->classtable gives its block a class table t, reads argument 2 as
// lua_pushfieldcall(L, t, 1, 2, 2, 1, step->key) does (the method, else the getter's value, a
// getter function being called at once with argument 1 and the handler of step->key), and
// returns 1 with the value at the top, the frame closed as lua_returnfrom closes it. A getter
// whose call fails is reported to step->failed (the status, the error value at the top),
// and then 0 is returned, the frame closed. Anything else - no such userdata, no step->key, no
// class table, or a read that needs the general path - returns step->general(L), with nothing
// pushed.
LUA_API int lua_engineindex(lua_State* L, const lua_EngineIndex* step);

// ---- the strings of a state --------------------------------------------------------------------

// Calls fn for every string of the state: first those linked with the other objects (interned
// 0), then those of the string table (interned 1).
typedef void (*lua_StringVisitor)(void* ud, const char* s, size_t len, int interned);
LUA_API void lua_forstrings(lua_State* L, lua_StringVisitor fn, void* ud);

#ifdef TLN_LUA_CHECK_COUNTS
// The count checker of test builds: recounts the holders of every object of the state and
// compares with the counts. Returns the number of mismatching objects; the first ones are
// described in report (at most reportsize bytes, zero-terminated) when report is not null.
LUA_API int lua_checkcounts(lua_State* L, char* report, size_t reportsize);
#endif

// ---- host services -----------------------------------------------------------------------------

// What the program gives the machine: every block of every state is taken with realloc (a null
// block allocates; null means refused) and returned with free, and math.random draws from rand
// (0 .. 32767) as math.randomseed seeds it with srand. Members left null, and a host never set,
// use the C library.
typedef struct lua_Host {
  void* (*realloc)(void* block, size_t size);
  void (*free)(void* block);
  int (*rand)(void);
  void (*srand)(unsigned seed);
} lua_Host;
// Set before the first state opens (the members are copied); lua_gethost gives the host in use.
LUA_API void lua_sethost(const lua_Host* host);
LUA_API void lua_gethost(lua_Host* host);
// The host's services as the machine uses them.
LUA_API void* lua_hostrealloc(void* block, size_t size);
LUA_API void lua_hostfree(void* block);
LUA_API int lua_hostrand(void);
LUA_API void lua_hostsrand(unsigned seed);
