#include "zip/directory_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/memory_budget.h"
#include "platform/seek64.h"
#include "zip/without_zip64.h"
#include "zip/zip_tail.h"

namespace zip64mend {
namespace {

// Room for the longest header: 46 bytes and three fields of up to 65,535.
constexpr size_t kBufferSize = 256 * 1024;

// The directory's bytes in order, `n` at a time: those before the tail's
// window from the archive, those inside it from the window; or all of
// them from the copy already read, where there is one.
class DirectoryBytes {
 public:
  DirectoryBytes(ArchiveReader& reader, uint64_t begin, uint64_t end,
                 const std::vector<uint8_t>* read)
      : reader_(reader), begin_(begin), at_(begin), end_(end), read_(read) {}

  // Copies the next `n` bytes to `out`: 0, or the read's status.
  int Next(uint8_t* out, size_t n) {
    if (read_ != nullptr) {
      if (read_->size() - (at_ - begin_) < n) return kShortTransferStatus;
      std::memcpy(out, read_->data() + (at_ - begin_), n);
      at_ += n;
      return 0;
    }
    while (n > 0) {
      size_t part = n;
      const auto window_start = static_cast<uint64_t>(reader_.window_start());
      if (at_ < window_start) part = static_cast<size_t>(std::min<uint64_t>(n, window_start - at_));
      if (const int status = reader_.Read(at_, out, part)) return status;
      at_ += part;
      out += part;
      n -= part;
    }
    return 0;
  }
  uint64_t left() const { return end_ - at_; }

 private:
  ArchiveReader& reader_;
  uint64_t begin_;
  uint64_t at_;
  uint64_t end_;
  const std::vector<uint8_t>* read_;
};

// A buffered reader of whole headers over DirectoryBytes.
class HeaderReader {
 public:
  explicit HeaderReader(DirectoryBytes& bytes) : bytes_(bytes), buffer_(kBufferSize) {}
  // The next `n` bytes in place, or null when the directory has fewer or
  // a read failed (`status` then says which).
  const uint8_t* Take(size_t n) {
    if (end_ - at_ < n) {
      std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
      end_ -= at_;
      at_ = 0;
      const size_t more = static_cast<size_t>(std::min<uint64_t>(buffer_.size() - end_, bytes_.left()));
      status_ = bytes_.Next(buffer_.data() + end_, more);
      if (status_ != 0) return nullptr;
      end_ += more;
      if (end_ < n) return nullptr;
    }
    const uint8_t* taken = buffer_.data() + at_;
    at_ += n;
    return taken;
  }
  bool empty() const { return at_ == end_ && bytes_.left() == 0; }
  int status() const { return status_; }

 private:
  DirectoryBytes& bytes_;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0, end_ = 0;
  int status_ = 0;
};

// An entry as the directory gives it, for the look at its local header.
struct Span {
  uint64_t offset;     // of the local header, the bytes in front added
  uint64_t data_size;  // compressed
  uint64_t data_end;   // where its data ends, once its local header is read
  uint64_t name_hash;
  uint64_t index;      // in the directory, from 0
  uint16_t name_length;
};

uint64_t NameHash(const uint8_t* name, size_t length) {
  uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
  for (size_t k = 0; k < length; ++k) hash = (hash ^ name[k]) * 0x100000001b3u;
  return hash;
}

std::string Header(uint64_t index) { return "central header " + std::to_string(index + 1); }
std::string EntryName(uint64_t index) { return "entry " + std::to_string(index + 1); }

// The values a ZIP64 extra field stands in for, in the format's order, each
// present only where its header field holds the placeholder.
struct Zip64Values {
  uint64_t uncompressed, compressed, offset;
  bool found = false;
};

// Reads the extra fields of a central header; empty when well formed.
std::string ReadExtra(const uint8_t* fixed, const uint8_t* extra, uint16_t length, uint64_t index,
                      Zip64Values& values) {
  values = {LoadU32(fixed + 24), LoadU32(fixed + 20), LoadU32(fixed + 42)};
  struct Need {
    bool placeholder;
    uint64_t* value;
    int width;
    const char* what;
  };
  uint64_t disk = 0;
  const Need needs[] = {{values.uncompressed == kNone32, &values.uncompressed, 8, "uncompressed size"},
                        {values.compressed == kNone32, &values.compressed, 8, "compressed size"},
                        {values.offset == kNone32, &values.offset, 8, "local header offset"},
                        {LoadU16(fixed + 34) == kNone16, &disk, 4, "disk number"}};
  // Fewer than 4 bytes left over are no field; readers pass them over.
  for (uint32_t at = 0; at + 4 <= length;) {
    const uint16_t id = LoadU16(extra + at);
    const uint16_t size = LoadU16(extra + at + 2);
    if (at + 4u + size > length) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%04x", id);
      return Header(index) + ": its extra field " + hex + " runs past the header's extra fields";
    }
    if (id == kZip64ExtraId && !values.found) {
      values.found = true;
      uint32_t used = 0;
      for (const Need& need : needs) {
        if (!need.placeholder) continue;
        if (used + need.width > size)
          return Header(index) + ": its ZIP64 extra field lacks the " + need.what;
        *need.value = need.width == 8 ? LoadU64(extra + at + 4 + used) : LoadU32(extra + at + 4 + used);
        used += need.width;
      }
      // The format allows the values of the placeholders alone (7-Zip
      // calls more a headers error).
      if (used != size)
        return Header(index) + ": its ZIP64 extra field holds " + std::to_string(size) +
               " bytes where its placeholders take " + std::to_string(used);
    }
    at += 4u + size;
  }
  if (!values.found)
    for (const Need& need : needs)
      if (need.placeholder)
        return Header(index) + ": its " + need.what +
               " is left to a ZIP64 extra field it does not have";
  return {};
}

// Reads the directory's headers in order, gathering each entry's span;
// empty when they hold together.
std::string ReadHeaders(HeaderReader& reader, const ArchiveEnd& end, std::vector<Span>& spans,
                        int& status, const std::function<void(uint64_t)>& progress) {
  uint64_t consumed = 0, reported = 0;
  uint64_t index = 0;
  for (; !reader.empty(); ++index) {
    const uint8_t* header = reader.Take(kCentralHeaderSize);
    if (header == nullptr) {
      status = reader.status();
      if (status != 0 && status != kShortTransferStatus) return "the central directory";
      return Header(index) + " is cut off: the directory ends " +
             std::to_string(end.directory_size - consumed) + " bytes into it";
    }
    if (std::memcmp(header, CentralHeaderSignature, 4) != 0)
      return Header(index) + " (at directory byte " + std::to_string(consumed) +
             ") has no central header signature: damaged";
    const uint16_t name = LoadU16(header + 28), extra = LoadU16(header + 30),
                   comment = LoadU16(header + 32);
    uint8_t fixed[kCentralHeaderSize];
    std::memcpy(fixed, header, sizeof fixed);  // Take may move the buffer
    const uint8_t* rest = reader.Take(size_t{name} + extra + comment);
    if (rest == nullptr) {
      status = reader.status();
      if (status != 0 && status != kShortTransferStatus) return "the central directory";
      return Header(index) + " is cut off: its name, extra field and comment run past the "
                             "directory's end";
    }
    Zip64Values values;
    std::string problem = ReadExtra(fixed, rest + name, extra, index, values);
    if (!problem.empty()) return problem;
    uint64_t local;
    if (!AddChecked(values.offset, end.prefix, &local) || local >= end.directory_start())
      return Header(index) + " places its entry at or past the directory: damaged";
    spans.push_back({local, values.compressed, 0, NameHash(rest, name), index, name});
    consumed += kCentralHeaderSize + name + extra + comment;
    if (progress && consumed - reported >= (1u << 20)) {
      progress(consumed);
      reported = consumed;
    }
  }
  if (index != end.entries)
    return "the directory holds " + std::to_string(index) + " entries where the records say " +
           std::to_string(end.entries);
  return {};
}

// Local headers in the order of their offsets, read in runs (kSmallGap,
// kRunBytes), so that 70,000 small entries' take tens of reads, not 70,000.

class LocalHeaders {
 public:
  LocalHeaders(ArchiveReader& reader, const std::vector<Span>& spans)
      : reader_(reader), spans_(spans), run_(kRunBytes + kLocalHeaderSize + 0xFFFF) {}

  // The local header of spans[k] with its name, or null (`status` says why:
  // 0 when the file ends before it).
  const uint8_t* At(size_t k, int* status) {
    const Span& span = spans_[k];
    const uint64_t length = kLocalHeaderSize + span.name_length;
    *status = 0;
    if (span.offset < run_start_ || span.offset + length > run_start_ + run_length_) {
      uint64_t end = span.offset + length;
      for (size_t next = k + 1; next < spans_.size(); ++next) {
        const Span& after = spans_[next];
        const uint64_t after_end = after.offset + kLocalHeaderSize + after.name_length;
        if (after.offset < end || after.offset - end > kSmallGap ||
            after_end - span.offset > kRunBytes)
          break;
        end = after_end;
      }
      if (!reader_.Inside(span.offset, end - span.offset))
        end = std::max(span.offset + length, static_cast<uint64_t>(reader_.size()));
      *status = reader_.Read(span.offset, run_.data(), static_cast<size_t>(end - span.offset));
      if (*status != 0) {
        run_length_ = 0;
        return nullptr;
      }
      run_start_ = span.offset;
      run_length_ = end - span.offset;
    }
    return run_.data() + (span.offset - run_start_);
  }

 private:
  ArchiveReader& reader_;
  const std::vector<Span>& spans_;
  std::vector<uint8_t> run_;
  uint64_t run_start_ = 0;
  uint64_t run_length_ = 0;
};

// Each entry's local header where the directory places it, with the same
// name; then, in the order of their offsets, each entry's data ending
// before the next entry or the directory begins.
std::string ReadLocalHeaders(ArchiveReader& reader, const ArchiveEnd& end, std::vector<Span>& spans,
                             int& status, const std::function<void(uint64_t)>& progress) {
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.index < b.index;
  });
  LocalHeaders headers(reader, spans);
  for (size_t k = 0; k < spans.size(); ++k) {
    Span& span = spans[k];
    const uint64_t length = kLocalHeaderSize + span.name_length;
    const uint8_t* header = headers.At(k, &status);
    if (status != 0 && status != kShortTransferStatus) return EntryName(span.index) + "'s local header";
    if (header == nullptr || std::memcmp(header, LocalHeaderSignature, 4) != 0) {
      status = 0;
      return EntryName(span.index) + " has no local header where the directory places it (byte " +
             std::to_string(span.offset) + "): damaged";
    }
    if (LoadU16(header + 26) != span.name_length ||
        NameHash(header + kLocalHeaderSize, span.name_length) != span.name_hash)
      return EntryName(span.index) + ": its local header names another file than the directory";
    if (!AddChecked(span.offset, length + LoadU16(header + 28), &span.data_end) ||
        !AddChecked(span.data_end, span.data_size, &span.data_end))
      span.data_end = UINT64_MAX;
    if (progress && (k & 0xFFF) == 0) progress(k);
  }
  for (size_t k = 0; k < spans.size(); ++k) {
    const uint64_t next = k + 1 < spans.size() ? spans[k + 1].offset : end.directory_start();
    if (spans[k].data_end > next)
      return EntryName(spans[k].index) +
             (k + 1 < spans.size() ? " overlaps " + EntryName(spans[k + 1].index)
                                   : std::string(" runs into the central directory")) +
             ": damaged";
  }
  return {};
}

}  // namespace

uint64_t CheckMemory(uint64_t directory_size) {
  return (directory_size / kCentralHeaderSize + 1) * sizeof(Span) + kBufferSize + kRunBytes +
         kLocalHeaderSize + 0xFFFF;
}

DirectoryCheck CheckArchive(ArchiveReader& reader, const ArchiveEnd& end,
                            const CheckProgressFn& progress) {
  DirectoryCheck check;
  check.tail = end.verdict;
  check.tail_bytes = end.verdict_bytes;
  check.caveat = end.caveat;
  check.caveat_entry = end.caveat_entry;
  check.system_error = end.system_error;
  check.prefix = end.prefix;
  check.directory_size = end.directory_size;
  const uint64_t window = static_cast<uint64_t>(reader.window_length());
  check.tail_read = check.bytes_read = window + reader.bytes_read();
  check.entries = end.counted;
  check.entries_past = end.entries_past;
  if (!TailHolds(end.verdict)) return check;

  // Two halves of the progress: the directory's bytes, then the entries.
  const uint64_t total = end.directory_size * 2;
  const auto heard = [&](uint64_t done) {
    if (progress) progress(done, total);
  };
  const std::vector<uint8_t>* read =
      end.unwrapped && end.unwrapped->directory.size() == end.directory_size
          ? &end.unwrapped->directory
          : nullptr;
  MemoryReservation memory;
  const uint64_t need = CheckMemory(end.directory_size);
  if (!MemoryBudget::Shared().Reserve(need, &memory)) {
    check.problem = "the central directory would take " + std::to_string(need) +
                    " bytes of memory to check, more than the " +
                    std::to_string(MemoryBudget::Shared().total()) +
                    " that this run's archives may take together";
    return check;
  }
  DirectoryBytes bytes(reader, end.directory_start(), end.directory_start() + end.directory_size,
                       read);
  HeaderReader headers(bytes);
  std::vector<Span> spans;
  // As many as the records say, where the directory has room for them.
  spans.reserve(static_cast<size_t>(
      std::min<uint64_t>(end.entries, end.directory_size / kCentralHeaderSize)));
  int status = 0;
  check.problem = ReadHeaders(headers, end, spans, status, heard);
  // Counted only once every header has been read.
  check.entries = check.problem.empty() ? spans.size() : 0;
  const uint64_t before_locals = reader.bytes_read();
  if (check.problem.empty())
    check.problem = ReadLocalHeaders(reader, end, spans, status, [&](uint64_t done) {
      heard(end.directory_size + (spans.empty() ? 0 : end.directory_size * done / spans.size()));
    });
  check.local_read = reader.bytes_read() - before_locals;
  check.bytes_read = window + reader.bytes_read();
  if (status != 0 && status != kShortTransferStatus) {
    check.system_error = status;
    check.problem += " could not be read: " + SystemErrorText(status);
  }
  check.sound = check.problem.empty();
  return check;
}

}  // namespace zip64mend
