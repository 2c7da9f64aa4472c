/*
 * Lays out archives larger than 4 GiB as a list of written extents, and turns that list into a
 * file with one hole when Data is called. The constructor places each member, then the central
 * directory and the end record, and keeps their true offsets, since the stored ones are cut to 32
 * bits. Tests then write over chosen places; Data replays the extents in order, so such later
 * writes replace what the constructor wrote.
 */
#include "testing/test_without_zip64.h"

#include <algorithm>
#include <stdexcept>

namespace zip64mend {
namespace {

constexpr uint64_t k4GiB = uint64_t{1} << 32;
constexpr uint64_t kLeftAsZeros = uint64_t{1} << 20;  // data this long is a hole
constexpr uint64_t kLongestBytes = uint64_t{256} << 20;

// Inside SparseArchive's methods the member Put hides the free Put of test_archive.h, so fields
// are built with this function.
void Add(Bytes& out, uint64_t value, int width) {
  for (int k = 0; k < width; ++k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

Bytes LocalHeader(const TestMember& m) {
  Bytes out;
  // A size of 5 GiB is stored as 1 GiB, 0x40000000. With a descriptor the field is 0 whatever the
  // size.
  const uint64_t sizes = m.descriptor ? 0 : m.size % k4GiB;
  Add(out, 0x04034B50, 4), Add(out, m.version_needed, 2), Add(out, m.descriptor ? 8 : 0, 2);
  Add(out, 0, 2), Add(out, 0, 4);  // method (stored), time and date
  Add(out, m.descriptor ? 0 : kTestCrc, 4), Add(out, sizes, 4), Add(out, sizes, 4);
  Add(out, m.name.size(), 2), Add(out, 0, 2);
  out.insert(out.end(), m.name.begin(), m.name.end());
  return out;
}

// Unlike the local header, this one carries the CRC and sizes with or without a descriptor.
// `offset` is the true one and is cut to 32 bits here.
Bytes CentralHeader(const TestMember& m, uint64_t offset) {
  Bytes out;
  Add(out, 0x02014B50, 4), Add(out, 0x0314, 2), Add(out, m.version_needed, 2);
  Add(out, m.descriptor ? 8 : 0, 2), Add(out, 0, 2), Add(out, 0, 4), Add(out, kTestCrc, 4);
  Add(out, m.size % k4GiB, 4), Add(out, m.size % k4GiB, 4);
  Add(out, m.name.size(), 2), Add(out, m.central_extra.size(), 2), Add(out, m.comment.size(), 2);
  Add(out, 0, 2), Add(out, 0, 2), Add(out, 0x81A40000u, 4), Add(out, offset % k4GiB, 4);
  out.insert(out.end(), m.name.begin(), m.name.end());
  out.insert(out.end(), m.central_extra.begin(), m.central_extra.end());
  out.insert(out.end(), m.comment.begin(), m.comment.end());
  return out;
}

}  // namespace

SparseArchive::SparseArchive(const std::vector<TestMember>& members, const std::string& comment) {
  uint64_t at = 0;
  for (const TestMember& m : members) {
    PlacedMember place;
    place.local = at;
    const Bytes header = LocalHeader(m);
    Put(at, header);
    // Moves on past the header and records where the data starts in one step; the descriptor's
    // place is found the same way below.
    place.data = at += header.size();
    // Longer data is not written at all. `at` still moves over it, and the gap between extents
    // reads as zeros.
    if (m.size < kLeftAsZeros) Put(at, Bytes(static_cast<size_t>(m.size), 'x'));
    place.descriptor = at += m.size;
    if (m.descriptor) {
      Bytes descriptor;
      Add(descriptor, 0x08074B50, 4), Add(descriptor, kTestCrc, 4);
      Add(descriptor, m.size % k4GiB, 4), Add(descriptor, m.size % k4GiB, 4);
      Put(at, descriptor);
      at += descriptor.size();
    }
    placed_.push_back(place);
  }
  directory_ = at;
  Bytes directory;
  // A second pass, because the directory follows all members and needs their final offsets.
  for (size_t k = 0; k < members.size(); ++k) {
    placed_[k].central = directory_ + directory.size();
    const Bytes header = CentralHeader(members[k], placed_[k].local);
    directory.insert(directory.end(), header.begin(), header.end());
  }
  Put(directory_, directory);
  end_record_ = directory_ + directory.size();
  Bytes end;
  Add(end, 0x06054B50, 4), Add(end, 0, 4);
  // The count wraps as well: 65,537 members are stored as 1.
  Add(end, members.size() % 65536, 2), Add(end, members.size() % 65536, 2);
  Add(end, directory.size(), 4), Add(end, directory_ % k4GiB, 4), Add(end, comment.size(), 2);
  end.insert(end.end(), comment.begin(), comment.end());
  Put(end_record_, end);
}

void SparseArchive::Put(uint64_t at, const Bytes& bytes) {
  extents_.push_back({at, bytes});
  size_ = std::max(size_, at + bytes.size());
}

void SparseArchive::Put16(uint64_t at, uint64_t value) {
  Bytes bytes;
  Add(bytes, value, 2);
  Put(at, bytes);
}

void SparseArchive::Put32(uint64_t at, uint64_t value) {
  Bytes bytes;
  Add(bytes, value, 4);
  Put(at, bytes);
}

void SparseArchive::CopyLocalHeader(size_t member, uint64_t at) {
  const uint64_t from = placed_[member].local;
  // The bytes are copied before Put is called: Put appends to `extents_`, which may move its
  // elements, and reads the size of its argument afterwards.
  for (const Extent& e : extents_)
    if (e.at == from) return Put(at, Bytes(e.bytes.begin(), e.bytes.end()));
  throw std::logic_error("no local header written there");
}

FakeFileData SparseArchive::Data() const {
  // The longest stretch no extent covers becomes the hole.
  std::vector<std::pair<uint64_t, uint64_t>> covered;
  for (const Extent& e : extents_)
    if (!e.bytes.empty()) covered.push_back({e.at, e.at + e.bytes.size()});
  std::sort(covered.begin(), covered.end());
  // `reached` is the furthest end seen so far, so overlapping extents open no false gap. Extents
  // 0-40, 30-60 and 1000-1100 give a hole from 60 to 1000, a head of 60 bytes and 100 bytes after
  // the hole.
  uint64_t hole_start = size_, hole_end = size_, reached = 0;
  for (const auto& [from, to] : covered) {
    if (from > reached && from - reached > hole_end - hole_start) {
      hole_start = reached;
      hole_end = from;
    }
    reached = std::max(reached, to);
  }
  // Checked before the buffers are sized, so a layout with two huge gaps fails with a message
  // instead of filling memory.
  if (size_ - (hole_end - hole_start) > kLongestBytes)
    throw std::logic_error("too many bytes outside the hole for memory");
  FakeFileData file;
  // Without a gap both hole ends still equal `size_`; the head is then empty, the origin 0, and
  // the whole file lies in `bytes`.
  file.head.resize(static_cast<size_t>(hole_start == size_ ? 0 : hole_start));
  file.origin = static_cast<FilePosition>(hole_start == size_ ? 0 : hole_end);
  file.bytes.resize(static_cast<size_t>(size_ - static_cast<uint64_t>(file.origin)));
  for (const Extent& e : extents_) {
    for (size_t k = 0; k < e.bytes.size(); ++k) {
      const uint64_t at = e.at + k;
      // No extent reaches into the hole, so a byte outside the head lies at or after the origin.
      if (at < file.head.size())
        file.head[static_cast<size_t>(at)] = e.bytes[k];
      else
        file.bytes[static_cast<size_t>(at - static_cast<uint64_t>(file.origin))] = e.bytes[k];
    }
  }
  return file;
}

// The length field has two bytes, so `data` must stay below 65,536 bytes to be described
// correctly.
Bytes ExtraField(uint16_t id, const Bytes& data) {
  Bytes out;
  Add(out, id, 2), Add(out, data.size(), 2);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes BytesFrom(const FakeFileData& file, FilePosition from) {
  Bytes out;
  for (FilePosition k = from; k < file.size(); ++k) out.push_back(file.At(k));
  return out;
}

}  // namespace zip64mend
