// Any bytes as a triangle-list file, read through a libbinio memory stream: a refused file
// appends nothing; a loaded one saves again into exactly the bytes it was read from, and a
// stream one byte too small refuses the save.
//
// The seeds are in tests/data/fuzz/fuzz_triangle_list_file: files of no list, of an empty
// list, of 2 lists of 3 and 0 triangles and of 3 lists with awkward floats (NaN, infinities,
// denormals, negative zero), and cut copies of the last.
#include <libbinio/binstr.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "geometry/TriangleList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<unsigned char> bytes(data, data + size);
  bytes.push_back(0);  // a stream needs a buffer, also for no bytes
  binisstream in(bytes.data(), size);
  aTriangleListList lists;
  lists.lists.emplace_back();
  lists.lists[0].triangles.emplace_back();
  if (!lists.Load(in)) {
    if (lists.GetCount() != 1 || lists.lists[0].GetCount() != 1) std::abort();
    return 0;
  }
  lists.lists.erase(lists.lists.begin());
  size_t length = 4;
  for (const aTriangleList& l : lists.lists) length += 4 + 84 * static_cast<size_t>(l.GetCount());
  if (length != static_cast<size_t>(in.pos())) std::abort();

  std::vector<unsigned char> out(length + 1);
  binosstream whole(out.data(), length);
  if (!lists.Save(whole) || std::memcmp(out.data(), data, length) != 0) std::abort();
  binosstream cut(out.data(), length - 1);
  if (lists.Save(cut)) std::abort();
  return 0;
}
