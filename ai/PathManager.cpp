/*
 * Hands out reusable sets of search arrays from a global pool and keeps two tables, read from XML,
 * that turn names into block bits and pass masks. GetPathFinderHelpers picks a free set from the
 * pool or makes a new one; sets stay pooled until destroyed singly or all at once. The arrays and
 * the pool's list come from g_Kernel's memory hooks, so the kernel must exist before the first
 * request. LoadBlockBits has to run before LoadPassMasks, which resolves bit names while loading.
 * The pool and the tables are shared without a lock.
 */
#include "ai/PathManager.h"

#include <cctype>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/core/Log.h"
#include "engine/core/StaticInit.h"
#include "engine/file/XmlFile.h"
#include "file/Xml.h"

namespace {

void Say(const char* text, unsigned kind) { tln::KernelLog("PathManager", 0, text, kind); }

void* Allocate(size_t bytes) { return g_Kernel->m_fnAlloc(bytes, nullptr, 0); }
void Release(void* p) { g_Kernel->m_fnFree(p, nullptr, 0); }

// ---- The pool ----

// The list of helpers; its array goes back through the kernel's hooks at exit. The helpers
// themselves are the pool's users' to free (FreeAllPathFinderHelpers).
struct Pool {
  constexpr Pool() = default;
  // A copy would release the same array twice.
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() {
    if (items) Release(items);
  }
  PathFinderHelpers** items = nullptr;
  size_t count = 0;
  size_t capacity = 0;
};

// Constant initialisation makes the pool usable from any other static initialiser, whatever their
// order.
constinit Pool g_pool;

Pool& ThePool() { return g_pool; }

// Doubles the array when full: 8, 16, 32. On false the pool is unchanged and the helpers still
// belong to the caller.
bool Append(Pool& pool, PathFinderHelpers* helpers) {
  if (pool.count == pool.capacity) {
    const size_t capacity = pool.capacity ? pool.capacity * 2 : 8;
    auto* items = static_cast<PathFinderHelpers**>(Allocate(capacity * sizeof(PathFinderHelpers*)));
    if (!items) return false;
    // On the first growth the old array is null, which memcpy must not be given even for zero
    // bytes.
    if (pool.count) std::memcpy(static_cast<void*>(items), pool.items, pool.count * sizeof(PathFinderHelpers*));
    Release(pool.items);
    pool.items = items;
    pool.capacity = capacity;
  }
  pool.items[pool.count++] = helpers;
  return true;
}

// ---- The tables ----

std::map<std::string, unsigned> g_blockBits;
std::map<std::string, unsigned> g_passMasks;

std::map<std::string, unsigned>& BlockBits() { return g_blockBits; }
std::map<std::string, unsigned>& PassMasks() { return g_passMasks; }
TLN_STATIC_ROW(46, "path finding", "two maps and one list of the path manager",
               [] { return BlockBits().empty() && PassMasks().empty() && ThePool().count == 0; });

// atoi's reading: blanks, a sign, decimal digits; out of range saturates.
int ReadDecimal(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  while (*text >= '0' && *text <= '9') {
    value = value * 10 + (*text++ - '0');
    // Holding the value one above INT_MAX keeps long digit strings from overflowing 64 bits and
    // still lets INT_MIN through. "9999999999" is held at 2147483648 and ends as 2147483647; with
    // a minus sign it ends as -2147483648.
    if (value > int64_t{INT_MAX} + 1) value = int64_t{INT_MAX} + 1;
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// "%i": decimal, "0x" hexadecimal or leading-zero octal with an optional sign, taken to 32 bits;
// 0 when the text holds no number.
unsigned ReadInteger(const char* text) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 0);
  // Reading in 64 bits and keeping the low 32 lets "0xFFFFFFFF" through whole; "-1" gives the same
  // bits.
  return end == text ? 0u : static_cast<unsigned>(static_cast<unsigned long long>(value));
}

std::string Key(const CStr& name) { return std::string(name.c_str()); }

// An unknown name gives 0 without a log line and without adding an entry. Names must match
// exactly, case included.
unsigned Lookup(const std::map<std::string, unsigned>& table, const CStr& name) {
  const auto it = table.find(Key(name));
  return it == table.end() ? 0u : it->second;
}

}  // namespace

// ---- PathFinderHelpers ----

PathFinderHelpers::PathFinderHelpers(unsigned maxSize) {
  // Only a notice: the size is still allocated.
  if (maxSize > kLargestQuietSize) {
    char text[80];
    std::snprintf(text, sizeof text, " m_MaxSize too large in PathFinderHelpers %u", maxSize);
    Say(text, tln::kLogInfo);
  }
  // A size whose arrays an int cannot index is refused like a failed allocation.
  const bool fits = maxSize <= static_cast<unsigned>(INT_MAX);
  const size_t bytes = static_cast<size_t>(maxSize) * sizeof(uint32_t);
  // Size 0 still asks for one element, so that a null pointer can only mean failure.
  const size_t asked = bytes ? bytes : sizeof(uint32_t);
  m_costs = fits ? static_cast<uint32_t*>(Allocate(asked)) : nullptr;
  m_second = fits ? static_cast<int*>(Allocate(asked)) : nullptr;
  m_heapNodes = fits ? static_cast<int*>(Allocate(asked)) : nullptr;
  m_positions = fits ? static_cast<int*>(Allocate(asked)) : nullptr;
  if (m_costs && m_second && m_heapNodes && m_positions) {
    // The heap works directly on the cost, node and position arrays instead of holding its own, so
    // they must outlive it.
    m_heap = new (std::nothrow) IndexedHeap(m_costs, m_heapNodes, m_positions, static_cast<int>(maxSize), 2);
  }
  // One test covers every failure: a refused size, a missing array or a missing heap. m_MaxSize
  // then stays 0.
  if (!m_heap) {
    // The address of a block that could not be had is 0.
    char text[96];
    std::snprintf(text, sizeof text, "Bad ptr:%" PRIuPTR "%zu", uintptr_t{0}, bytes);
    Say(text, tln::kLogInfo);
    FreeArrays();
    return;
  }
  m_MaxSize = static_cast<int>(maxSize);
  // Bytes of 0xFF make every position -1 and every cost 0xFFFFFFFF, the largest value. This
  // happens only here: a set taken again from the pool comes as its last user left it.
  std::memset(m_positions, 0xFF, bytes);
  std::memset(m_costs, 0xFF, bytes);
}

PathFinderHelpers::~PathFinderHelpers() { FreeArrays(); }

// After a failed constructor this runs again from the destructor; clearing the pointers keeps any
// block from being freed twice.
void PathFinderHelpers::FreeArrays() {
  delete m_heap;
  m_heap = nullptr;
  // The heap's keys are the cost array: freed once, here.
  for (void* p : {static_cast<void*>(m_costs), static_cast<void*>(m_second), static_cast<void*>(m_heapNodes),
                  static_cast<void*>(m_positions)}) {
    Release(p);
  }
  m_costs = nullptr;
  m_second = nullptr;
  m_heapNodes = nullptr;
  m_positions = nullptr;
  m_MaxSize = 0;
}

// Best fit: with free sets of 100, 500 and 200, a request for 150 gets the 200, which leaves the
// large one for large searches. Null means that no memory could be had.
PathFinderHelpers* GetPathFinderHelpers(unsigned size) {
  Pool& pool = ThePool();
  PathFinderHelpers* best = nullptr;
  for (size_t i = 0; i < pool.count; ++i) {
    PathFinderHelpers* h = pool.items[i];
    if (h->m_inUse || static_cast<unsigned>(h->GetMaxSize()) < size) continue;
    if (!best || h->GetMaxSize() < best->GetMaxSize()) best = h;
  }
  if (!best) {
    best = new (std::nothrow) PathFinderHelpers(size);
    // Append comes last, so only a valid set enters the pool; one that cannot be listed is deleted
    // here.
    if (!best || !best->IsValid() || !Append(pool, best)) {
      delete best;
      return nullptr;
    }
  }
  // The set is passed over by further calls until this flag is cleared.
  best->m_inUse = true;
  return best;
}

// Closes the gap and keeps the order, so later sets move down one index: of A, B, C without B, C
// moves from 2 to 1. The set is deleted even if it is in use or was not in the pool.
void DestroyPathFinderHelpers(PathFinderHelpers* helpers) {
  if (!helpers) return;
  Pool& pool = ThePool();
  size_t kept = 0;
  for (size_t i = 0; i < pool.count; ++i) {
    if (pool.items[i] != helpers) pool.items[kept++] = pool.items[i];
  }
  pool.count = kept;
  delete helpers;
}

// Sets in use go too, which leaves their holders with dangling pointers. The list's array is kept
// for later sets.
void FreeAllPathFinderHelpers() {
  Pool& pool = ThePool();
  for (size_t i = 0; i < pool.count; ++i) delete pool.items[i];
  pool.count = 0;
}

size_t GetPathFinderHelpersCount() { return ThePool().count; }

PathFinderHelpers* GetPathFinderHelpersAt(size_t index) {
  const Pool& pool = ThePool();
  return index < pool.count ? pool.items[index] : nullptr;
}

// ---- Block bits and pass masks ----

namespace {

// The parent's child element name, or null after the error line for a missing one.
ref_ptr<tln::cmn::XmlNode> FindSection(tln::cmn::XmlFile* file, tln::cmn::XmlNode* parent, const char* name,
                                       const char* missing) {
  // The missing-tag line is also logged when the file or parent is null or no node can be made.
  ref_ptr<tln::cmn::XmlNode> section(file ? file->CreateNode(0, nullptr) : nullptr);
  if (section && parent && parent->FirstChild(section.get(), name)) return section;
  Say(missing, tln::kLogError);
  return ref_ptr<tln::cmn::XmlNode>();
}

}  // namespace

void LoadBlockBits(tln::cmn::XmlFile* file, tln::cmn::XmlNode* parent) {
  ref_ptr<tln::cmn::XmlNode> section = FindSection(file, parent, "BlockBits", "Error: Tag <BlockBits> not found.");
  if (!section) return;
  ref_ptr<tln::cmn::XmlNode> bit(file->CreateNode(0, nullptr));
  if (!bit) return;
  // The same node serves as current position and as output. A skipped entry still advances,
  // because continue runs the loop's step. Earlier entries stay in the table, and a repeated name
  // takes the later value.
  for (bool more = section->FirstChild(bit.get(), "BlockBit"); more; more = bit->NextSibling(bit.get(), "BlockBit")) {
    CStr name;
    const char* value = bit->GetAttribute("Value");
    if (!ReadXmlString(&name, bit.get(), "Name") || !value) continue;
    // The remainder is taken non-negative: a shift by a negative count means nothing.
    const int shift = ((ReadDecimal(value) % 32) + 32) % 32;
    // Value -1 gives shift 31 and the bit 0x80000000; 33 gives shift 1 and so shares its bit with
    // Value 1.
    BlockBits()[Key(name)] = 1u << shift;
  }
}

void LoadPassMasks(tln::cmn::XmlFile* file, tln::cmn::XmlNode* parent) {
  ref_ptr<tln::cmn::XmlNode> section = FindSection(file, parent, "PassMasks", "Error: Tag <PassMasks> not found.");
  if (!section) return;
  ref_ptr<tln::cmn::XmlNode> mask(file->CreateNode(0, nullptr));
  ref_ptr<tln::cmn::XmlNode> part(file->CreateNode(0, nullptr));
  if (!mask || !part) return;
  for (bool more = section->FirstChild(mask.get(), "PassMask"); more; more = mask->NextSibling(mask.get(), "PassMask")) {
    CStr name;
    if (!ReadXmlString(&name, mask.get(), "Name")) continue;
    unsigned bits = 0;
    // Each name adds its bit from the table filled by LoadBlockBits; a name not loaded yet adds
    // nothing.
    for (bool p = mask->FirstChild(part.get(), "PassableBlockBit"); p; p = part->NextSibling(part.get(), "PassableBlockBit")) {
      CStr bit;
      if (ReadXmlString(&bit, part.get(), "Name")) bits |= GetBlockBit(bit);
    }
    // Raw masks are added to the named bits: "0x30" sets bits 4 and 5.
    for (bool p = mask->FirstChild(part.get(), "PassableMask"); p; p = part->NextSibling(part.get(), "PassableMask")) {
      if (const char* value = part->GetAttribute("Value")) bits |= ReadInteger(value);
    }
    // A mask without usable parts is stored as 0, which GetPassMask also returns for an unknown
    // name.
    PassMasks()[Key(name)] = bits;
  }
}

// 0 can only mean an unknown name here, since a loaded block bit always has one bit set.
unsigned GetBlockBit(const CStr& name) { return Lookup(BlockBits(), name); }
unsigned GetPassMask(const CStr& name) { return Lookup(PassMasks(), name); }
