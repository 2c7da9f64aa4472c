/*
 * Finds an archive's central directory from the records at its end, walks the headers in order and
 * stops at the first fault, which it puts into words. CheckDirectory reads the tail into a window,
 * FindRecords takes the directory's place, size and entry count from it, and ReadHeaders runs only
 * once these are bounded by where the records begin. Headers come through HeaderReader, which
 * refills its buffer from DirectoryBytes. An empty problem string means success, and FindRecords
 * and DirectoryBytes add to one shared tally of bytes read.
 */
#include "patch/directory_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "patch/seek64.h"
#include "patch/zip_tail.h"

namespace zip64mend {
namespace {

// The fixed part alone; the name, extra field and comment follow it in that order, their lengths
// held at bytes 28, 30 and 32.
constexpr int kCentralHeaderSize = 46;
constexpr uint16_t kZip64ExtraId = 0x0001;
// Room for the longest header: 46 bytes and three fields of up to 65,535.
constexpr size_t kBufferSize = 256 * 1024;

// Where the records place the central directory.
struct Records {
  uint64_t entries = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  FilePosition end = 0;  // where the records begin: the directory ends before
};

// The directory's bytes in order: those before the tail's window from the
// archive, sequentially, those inside it from the window already read, so
// that nothing is read twice.
class DirectoryBytes {
 public:
  DirectoryBytes(File& archive, const uint8_t* window, FilePosition window_start,
                 uint64_t begin, uint64_t end, uint64_t& bytes_read)
      : archive_(archive), window_(window), window_start_(window_start),
        at_(begin), end_(end), bytes_read_(bytes_read) {}

  // Copies the next `n` bytes to `out`; false when the archive refused.
  bool Next(uint8_t* out, size_t n) {
    // Runs at most twice, splitting a request at the window's start. With the window starting at
    // 1000, 300 bytes from 900 on take 100 from the archive and 200 from the window.
    while (n > 0) {
      size_t part;
      if (static_cast<FilePosition>(at_) < window_start_) {
        part = static_cast<size_t>(std::min<uint64_t>(n, window_start_ - static_cast<FilePosition>(at_)));
        // Seeks before the first read only; later reads go on from where the last one stopped, so
        // nothing else may move the archive's position in between.
        if (!seeked_ && SeekHandle64(archive_, static_cast<FilePosition>(at_), FILE_BEGIN) !=
                            static_cast<FilePosition>(at_))
          return false;
        seeked_ = true;
        if (archive_.Read(out, part) != 0) return false;
        // Window bytes were counted when the tail was read, so the other branch adds nothing.
        bytes_read_ += part;
      } else {
        part = n;
        // Has no bound of its own: callers must ask for no more than left(), and the directory
        // must end before the records do.
        std::memcpy(out, window_ + (static_cast<FilePosition>(at_) - window_start_), part);
      }
      at_ += part;
      out += part;
      n -= part;
    }
    return true;
  }
  uint64_t left() const { return end_ - at_; }

 private:
  File& archive_;
  const uint8_t* window_;
  FilePosition window_start_;
  uint64_t at_;
  uint64_t end_;
  uint64_t& bytes_read_;
  bool seeked_ = false;
};

// A buffered reader of whole headers over DirectoryBytes.
class HeaderReader {
 public:
  explicit HeaderReader(DirectoryBytes& bytes) : bytes_(bytes), buffer_(kBufferSize) {}
  // The next `n` bytes in place, or null when the directory or the archive
  // has fewer.
  const uint8_t* Take(size_t n) {
    // Compacting makes pointers from earlier calls stale. The largest request, three fields of
    // 65,535 bytes or 196,605 in all, fits the 262,144-byte buffer, so after a good read only the
    // directory's end can leave it short.
    if (end_ - at_ < n) {
      std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
      end_ -= at_;
      at_ = 0;
      // Limited by left(), so bytes past the directory's stated end are never parsed as headers.
      const size_t more = static_cast<size_t>(std::min<uint64_t>(buffer_.size() - end_, bytes_.left()));
      if (!bytes_.Next(buffer_.data() + end_, more)) return nullptr;
      end_ += more;
      if (end_ < n) return nullptr;
    }
    const uint8_t* taken = buffer_.data() + at_;
    at_ += n;
    return taken;
  }
  // Both must be used up: the last headers can still sit in the buffer when DirectoryBytes has run
  // out.
  bool empty() const { return at_ == end_ && bytes_.left() == 0; }

 private:
  DirectoryBytes& bytes_;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0, end_ = 0;
};

std::string Entry(uint64_t index) { return "central header " + std::to_string(index + 1); }

// The local header's offset of a central header, from its ZIP64 extra
// field where the 32-bit one is full; false when that field lacks it.
bool LocalOffset(const uint8_t* header, const uint8_t* extra, uint16_t extra_length,
                 uint64_t* offset) {
  *offset = LoadU32(header + 42);
  if (*offset != 0xFFFFFFFF) return true;
  // Each extra field is an id and a size of 2 bytes each, then its data; a tail shorter than 4
  // bytes is ignored.
  for (uint32_t at = 0; at + 4 <= extra_length;) {
    const uint16_t id = LoadU16(extra + at);
    const uint16_t size = LoadU16(extra + at + 2);
    if (id == kZip64ExtraId) {
      // In order, each only where its 32-bit field is full.
      uint32_t skip = 0;
      if (LoadU32(header + 24) == 0xFFFFFFFF) skip += 8;  // uncompressed size
      if (LoadU32(header + 20) == 0xFFFFFFFF) skip += 8;  // compressed size
      // Checked against the field's own size and the whole extra area, since a stored size may
      // overstate what is there. With both sizes full, skip is 16 and the field needs at least 24
      // bytes.
      if (skip + 8 > size || at + 4 + skip + 8 > extra_length) return false;
      *offset = LoadU64(extra + at + 4 + skip);
      return true;
    }
    at += 4u + size;
  }
  return false;
}

// Finds the records in the window; empty `problem` when found.
std::string FindRecords(File& archive, const uint8_t* window, int length,
                        FilePosition window_start, Records& records, uint64_t& bytes_read) {
  // A comment's length has 16 bits, which bounds how far back the record can start. In a window
  // shorter than the fixed part, i begins below lowest and nothing is found.
  const int lowest = std::max(0, length - (kEocdFixedSize + 0xFFFF));
  int i = length - kEocdFixedSize;
  // Searches backwards so that the last fitting record wins. A signature whose comment would run
  // past the window is passed over; spare bytes after a comment are accepted.
  for (; i >= lowest; --i)
    if (window[i] == EocdSignature[0] && std::memcmp(window + i, EocdSignature, 4) == 0 &&
        i + kEocdFixedSize + LoadU16(window + i + kEocdCommentLengthOffset) <= length)
      break;
  if (i < lowest) return "no end record: not a ZIP archive, or one cut short";
  const uint8_t* end = window + i;
  // These values stand only without a ZIP64 locator; with one, all four are replaced below.
  records = {LoadU16(end + kEocdEntriesOffset), LoadU32(end + kEocdDirectorySizeOffset),
             LoadU32(end + kEocdDirectoryOffset), window_start + i};
  const uint8_t* locator = end - kLocatorSize;
  if (i < kLocatorSize || std::memcmp(locator, Zip64LocatorSignature, 4) != 0) {
    if (records.entries == 0xFFFF || records.size == 0xFFFFFFFF || records.offset == 0xFFFFFFFF)
      return "the ZIP64 records are missing";
    return {};
  }
  // An offset too large for the signed type turns negative here and is refused before the seek.
  const auto record = static_cast<FilePosition>(LoadU64(locator + kLocatorRecordOffset));
  uint8_t whole[kZip64EndRecordSize];
  if (record >= window_start && record + kZip64EndRecordSize <= window_start + i - kLocatorSize) {
    std::memcpy(whole, window + (record - window_start), sizeof whole);
  } else {
    if (record < 0 || SeekHandle64(archive, record, FILE_BEGIN) != record ||
        archive.Read(whole, sizeof whole) != 0)
      return "the ZIP64 locator points past the end: cut short or damaged";
    bytes_read += sizeof whole;
  }
  if (std::memcmp(whole, Zip64EndSignature, 4) != 0)
    return "no ZIP64 end record where the locator points: damaged";
  // The end moves back to the ZIP64 record, because the directory must stop before that one, not
  // merely before the end record.
  records = {LoadU64(whole + kZip64EndEntriesOffset), LoadU64(whole + kZip64EndDirectorySizeOffset),
             LoadU64(whole + kZip64EndDirectoryOffset), record};
  return {};
}

// Reads the directory's headers in order; empty when they hold together.
std::string ReadHeaders(HeaderReader& reader, const Records& records, uint64_t& entries,
                        const std::function<void(uint64_t)>& progress) {
  uint64_t consumed = 0, reported = 0;
  // Ends only when the headers fill the stated size exactly, since leftover bytes are taken as
  // another header and fail a check. An empty directory skips the loop and passes if the records
  // also say 0 entries.
  while (!reader.empty()) {
    const uint8_t* header = reader.Take(kCentralHeaderSize);
    if (header == nullptr)
      return Entry(entries) + " is cut off: the directory ends " +
             std::to_string(records.size - consumed) + " bytes into it";
    if (std::memcmp(header, CentralHeaderSignature, 4) != 0)
      return Entry(entries) + " (at directory byte " + std::to_string(consumed) +
             ") has no central header signature: damaged";
    const uint16_t name = LoadU16(header + 28), extra = LoadU16(header + 30),
                   comment = LoadU16(header + 32);
    uint8_t fixed[kCentralHeaderSize];
    std::memcpy(fixed, header, sizeof fixed);  // Take may move the buffer
    // With all three lengths zero this still returns a non-null pointer, so a bare header at the
    // directory's end is accepted.
    const uint8_t* rest = reader.Take(size_t{name} + extra + comment);
    if (rest == nullptr)
      return Entry(entries) + " is cut off: its name, extra field and comment run past the "
                              "directory's end";
    uint64_t local = 0;
    if (!LocalOffset(fixed, rest + name, extra, &local))
      return Entry(entries) + " lacks its ZIP64 local header offset";
    // Equality fails too: with the directory at 500, a local header at 499 passes and one at 500
    // does not.
    if (local >= records.offset)
      return Entry(entries) + " places its entry at or past the directory: damaged";
    consumed += kCentralHeaderSize + name + extra + comment;
    ++entries;
    // Reports after at least 1 MiB more of headers, with no closing call, so a smaller directory
    // reports nothing.
    if (progress && consumed - reported >= (1u << 20)) {
      progress(consumed);
      reported = consumed;
    }
  }
  if (entries != records.entries)
    return "the directory holds " + std::to_string(entries) + " entries where the records say " +
           std::to_string(records.entries);
  return {};
}

}  // namespace

DirectoryCheck CheckDirectory(FileSystem& file_system, const std::string& name,
                              const std::function<void(uint64_t, uint64_t)>& progress) {
  DirectoryCheck check;
  std::unique_ptr<File> archive = file_system.OpenExisting(name, Access::kReadOnly);
  if (!archive) {
    check.problem = "could not be opened";
    return check;
  }
  const FilePosition size = GetHandleSize64(*archive);
  // A negative size is clamped so that the window can be allocated; the test of size below then
  // rejects it.
  const int length = static_cast<int>(std::min<FilePosition>(std::max<FilePosition>(size, 0), TailWindowSize));
  const FilePosition window_start = size - length;
  std::vector<uint8_t> window(static_cast<size_t>(length));
  if (size < 0 || SeekHandle64(*archive, window_start, FILE_BEGIN) != window_start ||
      archive->Read(window.data(), window.size()) != 0) {
    check.problem = "its end could not be read";
    return check;
  }
  check.bytes_read = window.size();
  Records records;
  check.problem = FindRecords(*archive, window.data(), length, window_start, records, check.bytes_read);
  // Taken before any header is read, while the tally holds just the tail and a separately read
  // ZIP64 record.
  check.tail_read = check.bytes_read;
  if (!check.problem.empty()) return check;
  check.directory_size = records.size;
  // Compares the offset first so that the subtraction cannot wrap. With the records at 1000 and
  // the offset at 600, a size of 400 passes and 401 fails; a gap before the records is allowed.
  // Passing also keeps offset + size from overflowing.
  if (records.offset > static_cast<uint64_t>(records.end) ||
      records.size > static_cast<uint64_t>(records.end) - records.offset) {
    check.problem = "the records place the directory past their own start: cut short or damaged";
    return check;
  }
  DirectoryBytes bytes(*archive, window.data(), window_start, records.offset,
                       records.offset + records.size, check.bytes_read);
  HeaderReader reader(bytes);
  const auto heard = [&](uint64_t done) {
    if (progress) progress(done, records.size);
  };
  // The count goes straight into check.entries, so a failure still shows how many headers were
  // good.
  check.problem = ReadHeaders(reader, records, check.entries, heard);
  check.sound = check.problem.empty();
  return check;
}

std::string DirectoryCheckText(const DirectoryCheck& check) {
  // Failures found before a directory size is known get the short form; a sound empty archive
  // still gets the full one.
  if (!check.sound && check.directory_size == 0 && check.entries == 0)
    return "checked: " + check.problem;
  char size[32];
  // Decimal megabytes: 5,600,000 bytes give "5.6 MB", and 49,000 give "0.0 MB".
  std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(check.directory_size) / 1e6);
  return "checked: " + std::to_string(check.entries) +
         (check.entries == 1 ? " entry" : " entries") + " in a directory of " + size +
         ": " + (check.sound ? std::string("sound") : check.problem);
}

}  // namespace zip64mend
