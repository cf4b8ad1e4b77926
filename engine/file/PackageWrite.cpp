// Changing a writable package in place: placing records and data in free space, the free
// list kept in the file, entry contents written through streams, and compression.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/Kernel.h"
#include "engine/core/BlockFields.h"
#include "engine/file/Crc16.h"
#include "engine/file/Package.h"
#include "engine/file/PackageCodec.h"

namespace tln::fs {


namespace {

// Appends collect in pieces of at least this many bytes.
constexpr unsigned kPieceSize = 65000;
// A record block keeps a surplus up to this size; a larger one is split off.
constexpr unsigned kRecordSlack = 10;
// A data block's surplus of this size or more is split off.
constexpr unsigned kDataSplit = 8;

}  // namespace

// ---------------------------------------------------------------------------------------
// Header and free space

void Package::WriteHeader() {
  if (!IsWritable()) return;
  block::PutU32(m_header, 12, m_root.m_first ? m_root.m_first->m_position : 0);
  block::PutU32(m_header, 16, m_freeHead ? m_freeHead->position : 0);
  const FileTime now = CurrentFileTime(true);
  block::PutU32(m_header, 4, static_cast<unsigned>(now));
  block::PutU32(m_header, 8, static_cast<unsigned>(now >> 32));
  const uint16_t crc = Crc16Update(0, m_header, 37);
  m_header[37] = static_cast<unsigned char>(crc);
  m_header[38] = static_cast<unsigned char>(crc >> 8);
  WriteBytes(0, m_header, kHeaderSize);
}

void Package::SetCompressionThreshold(unsigned percent) {
  if (!IsWritable()) return;
  m_header[20] = static_cast<unsigned char>(std::min(percent, 100u));
  WriteHeader();
}

void Package::WriteFreeRecord(const FreeNode* node) {
  unsigned char record[kFreeRecordSize];
  block::PutU32(record, 0, node->size);
  block::PutU32(record, 4, node->next ? node->next->position : 0);
  WriteBytes(node->position, record, sizeof record);
}

void Package::UnlinkFreeNode(FreeNode* node) {
  FreeNode* prev = node->prev;
  FreeNode* next = node->next;
  if (next) {
    next->prev = prev;
  } else {
    m_freeTail = prev;
  }
  if (prev) {
    prev->next = next;
    prev->nextPosition = next ? next->position : 0;
    WriteFreeRecord(prev);
  } else {
    m_freeHead = next;
    WriteHeader();
  }
  node->next = node->prev = nullptr;
}

bool Package::AllocBlock(unsigned size, unsigned* position, unsigned* blockSize) {
  if (!IsWritable() || size == 0) return false;
  FreeNode* best = nullptr;
  for (FreeNode* n = m_freeHead; n; n = n->next) {
    if (n->size == size) {
      best = n;
      break;
    }
    if (n->size > size && (!best || n->size < best->size)) best = n;
  }
  if (best) {
    UnlinkFreeNode(best);
    *position = best->position;
    *blockSize = best->size;
    delete best;
    return true;
  }
  if (m_fileSize + size > kMaxFileSize) {
    CStr text;
    text.Format("Package \"%s\": %u more bytes would take it past 4 GiB", m_name.c_str(), size);
    LogLine(__LINE__, text);
    return false;
  }
  *position = static_cast<unsigned>(m_fileSize);
  *blockSize = size;
  m_fileSize += size;
  return true;
}

void Package::UndoAlloc(unsigned position, unsigned size) {
  if (uint64_t(position) + size == m_fileSize) {
    // The file's tail (grown for it, or a free block there): the file ends before it again,
    // dropping whatever part of a failed write reached the disk.
    m_fileSize = position;
    if (::ftruncate(m_file, off_t(position)) != 0) {
      // The bytes past the end stay unused; the next block at the end writes over them.
    }
  } else {
    FreeBlock(position, size);
  }
}

void Package::FreeBlock(unsigned position, unsigned size) {
  // Only blocks inside the file, past the header: a bad record never frees the header.
  if (!IsWritable() || size == 0 || position < kHeaderSize || uint64_t(position) + size > m_fileSize) return;
  const uint64_t end = uint64_t(position) + size;
  FreeNode* before = nullptr;
  FreeNode* after = nullptr;
  for (FreeNode* n = m_freeHead; n; n = n->next) {
    const uint64_t nodeEnd = uint64_t(n->position) + n->size;
    // Bytes already free: a damaged file's overlapping blocks never enter the list twice.
    if (n->position < end && nodeEnd > position) return;
    if (nodeEnd == position) before = n;
    if (n->position == end) after = n;
  }
  if (before && after) {
    before->size += size + after->size;
    UnlinkFreeNode(after);
    delete after;
    WriteFreeRecord(before);
  } else if (before) {
    before->size += size;
    WriteFreeRecord(before);
  } else if (after) {
    after->position = position;
    after->size += size;
    WriteFreeRecord(after);
    if (after->prev) {
      after->prev->nextPosition = position;
      WriteFreeRecord(after->prev);
    } else {
      WriteHeader();
    }
  } else {
    // Too small to hold its own record: left out of the list.
    if (size < kFreeRecordSize) return;
    FreeNode* node = new FreeNode{size, 0, position, nullptr, m_freeTail};
    if (m_freeTail) {
      m_freeTail->next = node;
      m_freeTail->nextPosition = position;
      m_freeTail = node;
      WriteFreeRecord(node->prev);
      WriteFreeRecord(node);
    } else {
      m_freeHead = m_freeTail = node;
      WriteFreeRecord(node);
      WriteHeader();
    }
  }
}

// ---------------------------------------------------------------------------------------
// Records

bool Package::PackElement::Write(Package* package, int flags) {
  if (!package || !package->IsWritable()) return false;
  if (IsRoot()) {
    package->WriteHeader();
    return true;
  }
  // Iterative: chains and trees may be long.
  bool ok = true;
  std::vector<std::pair<PackElement*, int>> pending{{this, flags}};
  while (!pending.empty()) {
    const auto [element, f] = pending.back();
    pending.pop_back();
    ok = element->WriteOwn(package, f) && ok;
    if ((f & kWriteSiblings) && element->m_next) pending.push_back({element->m_next, f});
    if (element->IsFolder() && (f & kWriteChildren)) {
      PackElement* first = static_cast<PackFolder*>(element)->m_first;
      if (first) pending.push_back({first, f | kWriteSiblings});
    }
  }
  return ok;
}

bool Package::PackElement::WriteOwn(Package* package, int flags) {
  return (flags & kWriteRecord) ? WriteRecord(package) : true;
}

bool Package::PackFolder::WriteOwn(Package* package, int flags) {
  if (IsRoot()) {
    package->WriteHeader();
    return true;
  }
  return PackElement::WriteOwn(package, flags);
}

bool Package::PackElement::WriteRecord(Package* package) {
  if (IsRoot()) {
    package->WriteHeader();
    return true;
  }
  if (!package->IsWritable()) return false;
  SetField(5, m_next ? m_next->m_position : 0);
  if (IsFolder()) {
    const PackElement* first = static_cast<PackFolder*>(this)->m_first;
    SetField(9, first ? first->m_position : 0);
  }
  const unsigned recordSize = RecordSize();
  const unsigned nameLength = static_cast<unsigned>(m_name.Length());
  const unsigned need = recordSize + nameLength + 1;
  bool moved = false;
  if (GetBlockSize() < need) {
    if (m_position != 0) package->FreeBlock(m_position, GetBlockSize());
    m_position = 0;
    SetField(1, 0);
    unsigned position = 0;
    unsigned size = 0;
    if (!package->AllocBlock(need, &position, &size)) return false;
    if (size > need + kRecordSlack) {
      package->FreeBlock(position + need, size - need);
      size = need;
    }
    m_position = position;
    SetField(1, size);
    moved = true;
  }
  unsigned char bytes[kFileRecordSize + kMaxNameLength + 1];
  std::memcpy(bytes, m_record, recordSize);
  bytes[0] &= static_cast<unsigned char>(~(kFlagLoaded | kFlagMapped));
  std::memcpy(bytes + recordSize, m_name.c_str(), nameLength);
  bytes[recordSize + nameLength] = 0;
  const bool ok = package->WriteBytes(m_position, bytes, need);
  if (moved) {
    // Whoever points at the element: the previous sibling, the parent, or the header.
    if (m_prev) {
      m_prev->WriteRecord(package);
    } else if (m_parent) {
      m_parent->WriteRecord(package);
    }
  }
  return ok;
}

bool Package::PackFolder::AddChild(Package* package, PackElement* element) {
  Link(element);
  if (element->Write(package, kWriteRecord)) return true;
  // Not placed: the tree keeps only what the file holds.
  if (element->m_position != 0) {
    package->FreeBlock(element->m_position, element->GetBlockSize());
    element->m_position = 0;
  }
  m_last = element->m_prev;
  if (m_last) {
    m_last->m_next = nullptr;
  } else {
    m_first = nullptr;
  }
  element->m_parent = nullptr;
  element->m_prev = nullptr;
  if (m_last) {
    m_last->WriteRecord(package);
  } else {
    WriteRecord(package);
  }
  return false;
}

void Package::PackFolder::RemoveChild(Package* package, PackElement* element) {
  if (!element || element->m_parent != this) return;
  PackElement* prev = element->m_prev;
  PackElement* next = element->m_next;
  if (prev) {
    prev->m_next = next;
  } else {
    m_first = next;
  }
  if (next) {
    next->m_prev = prev;
  } else {
    m_last = prev;
  }
  element->m_parent = nullptr;
  element->m_prev = element->m_next = nullptr;

  const std::string_view key(element->m_key.c_str());
  bool mapped = false;
  if (element->IsFolder()) {
    const auto it = m_folders.find(key);
    if (it != m_folders.end() && it->second == element) {
      m_folders.erase(it);
      mapped = true;
    }
  } else {
    const auto it = m_files.find(key);
    if (it != m_files.end() && it->second == element) {
      m_files.erase(it);
      mapped = true;
    }
  }
  if (mapped && m_hasDuplicates) {
    // An earlier sibling of the same name becomes the one found.
    PackElement* found = nullptr;
    for (PackElement* e = m_first; e; e = e->m_next) {
      if (e->IsFolder() == element->IsFolder() && e->m_key == element->m_key) found = e;
    }
    if (found) EnterInMap(found);
  }

  if (prev) {
    prev->WriteRecord(package);
  } else {
    WriteRecord(package);
  }
}

void Package::PackElement::Remove(Package* package, bool unlink) {
  if (IsRoot()) return;
  if (unlink && m_parent) m_parent->RemoveChild(package, this);
  if (m_position != 0) package->FreeBlock(m_position, GetBlockSize());
  m_position = 0;
  SetField(1, 0);
}

void Package::PackFolder::Remove(Package* package, bool unlink) {
  if (IsRoot()) return;
  // Unlinked first, so the file never reaches blocks being freed.
  if (unlink && m_parent) m_parent->RemoveChild(package, this);
  // The whole subtree goes; its chains need no rewriting.
  std::vector<PackElement*> pending;
  for (PackElement* e = m_first; e; e = e->m_next) pending.push_back(e);
  m_first = m_last = nullptr;
  m_folders.clear();
  m_files.clear();
  m_hasDuplicates = false;
  while (!pending.empty()) {
    PackElement* e = pending.back();
    pending.pop_back();
    if (e->IsFolder()) {
      PackFolder* folder = static_cast<PackFolder*>(e);
      for (PackElement* c = folder->m_first; c; c = c->m_next) pending.push_back(c);
      folder->m_first = folder->m_last = nullptr;
    } else {
      static_cast<PackFile*>(e)->FreeDataBlock(package);
    }
    if (e->m_position != 0) package->FreeBlock(e->m_position, e->GetBlockSize());
    delete e;
  }
  PackElement::Remove(package, false);
}

void Package::RemoveElement(PackElement* element) {
  if (!element || element->IsRoot() || !IsWritable()) return;
  element->Remove(this, true);
  delete element;
}

// ---------------------------------------------------------------------------------------
// File contents

void Package::PackFile::FreeDataBlock(Package* package) {
  // A block the record places outside the file is not handed back: it was never real space.
  if (GetStoredSize() != 0 && HasValidDataBlock(package->m_fileSize)) {
    package->FreeBlock(GetDataPosition(), GetStoredSize());
  }
  SetField(9, 0);
  SetField(13, 0);
}

void Package::PackFile::Remove(Package* package, bool unlink) {
  PackElement::Remove(package, unlink);
  FreeDataBlock(package);
}

bool Package::PackFile::WriteOwn(Package* package, int flags) {
  // The content writes the record itself.
  if (flags & kWriteData) return WriteContent(package);
  return PackElement::WriteOwn(package, flags);
}

bool Package::PackFile::WriteContent(Package* package) {
  JoinPieces(package);
  const unsigned size = m_dataSize;
  const int threshold = m_threshold >= 0 ? m_threshold : package->m_header[20];
  unsigned char flags = m_record[0] & static_cast<unsigned char>(~(kFlagLoaded | kFlagMapped));
  if (threshold == 0 || m_level == 0) flags = kStored;

  unsigned char* encoded = nullptr;
  size_t length = 0;
  if ((flags & 15) == kCompressed && size > 0) {
    const unsigned method = flags & 0xC0;
    size_t capacity = 0;
    if (method == 0) {
      capacity = pkg::ZlibBufferSize(size);
    } else if (method == kMethodLzo) {
      capacity = pkg::LzoBufferSize(size);
    } else if (method == kMethodFastLz && size > 16) {
      capacity = pkg::FastLzBufferSize(size);
    }
    if (capacity) encoded = static_cast<unsigned char*>(g_Kernel->m_fnAlloc(capacity, __FILE__, __LINE__));
    if (encoded) {
      if (method == 0) {
        length = pkg::EncodeZlib(m_data, size, encoded, capacity, m_level >= -1 && m_level <= 9 ? m_level : -1);
      } else if (method == kMethodLzo) {
        length = pkg::EncodeLzo(m_data, size, encoded, capacity);
      } else {
        length = pkg::EncodeFastLz(m_data, size, encoded, capacity);
      }
    }
    if (length == 0 || double(length) > double(size) * double(threshold) / 100.0) length = 0;
  }
  if (length == 0) {
    if (encoded) g_Kernel->m_fnFree(encoded, __FILE__, __LINE__);
    encoded = nullptr;
    flags = kStored;
    length = size;
  }
  const unsigned n = static_cast<unsigned>(length);
  const unsigned char* bytes = encoded ? encoded : m_data;

  // A block the record places outside the file is no block at all.
  const bool hasBlock = GetStoredSize() != 0 && HasValidDataBlock(package->m_fileSize);
  const unsigned oldPosition = hasBlock ? GetDataPosition() : 0;
  const unsigned oldSize = hasBlock ? GetStoredSize() : 0;
  // Bytes that outgrow the old block go to a new one, and the old block is given back only
  // once the record points away from it: until then the file keeps the previous content.
  unsigned position = n == 0 ? 0 : oldPosition;
  unsigned blockSize = oldSize;
  const bool fresh = n > oldSize;
  bool ok = !fresh || package->AllocBlock(n, &position, &blockSize);
  const bool placed = ok;
  if (ok && n) ok = package->WriteBytes(position, bytes, n);
  if (encoded) g_Kernel->m_fnFree(encoded, __FILE__, __LINE__);

  const unsigned char oldFlags = m_record[0];
  const unsigned oldData[3] = {Field(9), Field(13), Field(26)};
  if (ok) {
    SetField(9, position);
    SetField(13, n);
    SetField(26, size);
    m_record[0] = static_cast<unsigned char>(flags | (m_record[0] & (kFlagLoaded | kFlagMapped)));
    ok = WriteRecord(package);
  }
  if (!ok) {
    // The record keeps describing what the file holds; the caller's bytes stay in memory,
    // still marked changed, for a later flush.
    m_record[0] = oldFlags;
    SetField(9, oldData[0]);
    SetField(13, oldData[1]);
    SetField(26, oldData[2]);
    if (fresh && placed) package->UndoAlloc(position, blockSize);
    CStr text;
    text.Format(fresh || n == 0 ? "Package \"%s\": the data of \"%s\" (%u bytes) could not be written; the entry "
                                  "keeps its previous content"
                                : "Package \"%s\": the data of \"%s\" (%u bytes) could not be written over its "
                                  "old data; the entry may be damaged",
                package->m_name.c_str(), m_name.c_str(), size);
    package->LogLine(__LINE__, text);
    return false;
  }
  if (fresh) {
    if (hasBlock) package->FreeBlock(oldPosition, oldSize);
    if (blockSize - n >= kDataSplit) package->FreeBlock(position + n, blockSize - n);
  } else if (n == 0) {
    if (hasBlock) package->FreeBlock(oldPosition, oldSize);
  } else if (oldSize - n >= kDataSplit) {
    package->FreeBlock(oldPosition + n, oldSize - n);
  }
  m_changed = false;
  m_unreadable = false;
  return true;
}

unsigned Package::PackFile::WriteAt(Package* package, const void* data, unsigned position, unsigned count) {
  // A read-only package's content may be its mapped view: it is never written.
  if (!package || !package->IsWritable() || !data) return 0;
  if (!IsLoaded()) LoadData(package);
  const unsigned size = GetSize();
  if (position > size) position = size;
  if (count > kMaxContentSize - position) count = position < kMaxContentSize ? kMaxContentSize - position : 0;
  if (count == 0) return 0;
  m_changed = true;
  const unsigned char* src = static_cast<const unsigned char*>(data);
  unsigned done = 0;
  if (position < m_dataSize) {
    const unsigned n = std::min(count, m_dataSize - position);
    std::memcpy(m_data + position, src, n);
    done += n;
    position += n;
  }
  unsigned offset = m_dataSize;
  for (Piece& piece : m_pieces) {
    if (done == count) break;
    if (position < offset + piece.length) {
      const unsigned within = position - offset;
      const unsigned n = std::min(count - done, piece.length - within);
      std::memcpy(piece.data + within, src + done, n);
      done += n;
      position += n;
    }
    offset += piece.length;
  }
  while (done < count) {
    if (m_pieces.empty() || m_pieces.back().length == m_pieces.back().capacity) {
      const unsigned capacity = std::max(count - done, kPieceSize);
      unsigned char* block = static_cast<unsigned char*>(g_Kernel->m_fnAlloc(capacity, __FILE__, __LINE__));
      if (!block) break;
      m_pieces.push_back({block, 0, capacity});
    }
    Piece& last = m_pieces.back();
    const unsigned n = std::min(count - done, last.capacity - last.length);
    std::memcpy(last.data + last.length, src + done, n);
    last.length += n;
    m_pieceBytes += n;
    done += n;
  }
  return done;
}

bool Package::PackFile::Flush(Package* package) {
  if (!m_changed) return true;
  return package && package->IsWritable() && Write(package, kWriteRecord | kWriteData);
}

void Package::PackFile::SetCompression(int level, int threshold) {
  m_level = std::clamp(level, -1, 9);
  m_threshold = threshold < 0 ? -1 : threshold;
}

void Package::PackFile::SetData(Package* package, const void* data, unsigned size, int kind, int level,
                                int threshold, const FileTime* time) {
  if (!package || !package->IsWritable()) return;
  // The old data block stays until the new content is written (WriteContent gives it back).
  ReleaseData();
  const unsigned char oldFlags = m_record[0];
  if (size > kMaxContentSize || (size && !data)) size = 0;
  unsigned char* copy = nullptr;
  if (size) {
    copy = static_cast<unsigned char*>(g_Kernel->m_fnAlloc(size, __FILE__, __LINE__));
    if (copy) {
      std::memcpy(copy, data, size);
    } else {
      size = 0;
    }
  }
  m_data = copy;
  m_dataSize = size;
  m_record[0] |= kFlagLoaded;
  SetCompression(level, threshold);
  switch (kind) {
    case 0:
      m_record[0] = kStored | kFlagLoaded;
      m_level = 0;
      break;
    case 1:
      m_record[0] = static_cast<unsigned char>((m_level != 0 ? kCompressed : kStored) | kFlagLoaded);
      break;
    case 10:
      m_record[0] = kCompressed | kMethodLzo | kFlagLoaded;
      m_level = 115;
      break;
    case 11:
      m_record[0] = kCompressed | kMethodFastLz | kFlagLoaded;
      m_level = 982;
      break;
    default:
      break;
  }
  SetTime(time ? *time : CurrentFileTime(false));
  m_changed = true;
  if (!Write(package, kWriteRecord | kWriteData)) {
    // The flag byte must still describe the stored bytes, should the content be read again
    // from the file; a later flush stores the new bytes by it.
    m_record[0] = static_cast<unsigned char>((oldFlags & ~(kFlagLoaded | kFlagMapped)) | kFlagLoaded);
  }
}

void Package::PackFile::FreeData(Package* package, bool rewrite) {
  if (!package || !package->IsWritable()) return;
  ReleaseData();
  FreeDataBlock(package);
  SetField(26, 0);
  m_unreadable = false;
  if (rewrite) WriteRecord(package);
}

}  // namespace tln::fs
