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
#include "zip/headers.h"
#include "zip/local_runs.h"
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
  // The bytes from here on, at least `n` of them unless the directory has
  // fewer (*available says how many); null where a read failed (`status`
  // says which). Valid until the next call.
  const uint8_t* Peek(size_t n, size_t* available) {
    if (end_ - at_ < n && bytes_.left() > 0) {
      std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
      end_ -= at_;
      at_ = 0;
      const size_t more = static_cast<size_t>(std::min<uint64_t>(buffer_.size() - end_, bytes_.left()));
      status_ = bytes_.Next(buffer_.data() + end_, more);
      if (status_ != 0) return nullptr;
      end_ += more;
    }
    *available = end_ - at_;
    return buffer_.data() + at_;
  }
  void Skip(size_t n) { at_ += n; }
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
  uint64_t offset;        // of the local header, the bytes in front added
  uint64_t data_size;     // compressed
  uint64_t uncompressed;
  uint64_t data_end;      // where its data ends, once its local header is read
  uint64_t name_hash;
  uint64_t index;         // in the directory, from 0
  uint32_t crc;
  uint32_t named;         // its local header's 30 bytes and name, as expected
  uint16_t flags;
};

uint64_t NameHash(const uint8_t* name, size_t length) {
  uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
  for (size_t k = 0; k < length; ++k) hash = (hash ^ name[k]) * 0x100000001b3u;
  return hash;
}

std::string Header(uint64_t index) { return "central header " + std::to_string(index + 1); }
std::string EntryName(uint64_t index) { return "entry " + std::to_string(index + 1); }

// Keeps the caveat of entry `index` (from 0): a refusal over a warning,
// else the first.
void Note(DirectoryCheck& check, Caveat caveat, uint64_t index) {
  if (caveat == Caveat::kNone) return;
  if (check.caveat != Caveat::kNone && !(IsWarning(check.caveat) && !IsWarning(caveat))) return;
  check.caveat = caveat;
  check.caveat_entry = index + 1;
}

// The value a placeholder leaves to ZIP64, by its bit, for the words.
const char* ValueName(uint8_t bits) {
  if (bits & kZip64Uncompressed) return "uncompressed size";
  if (bits & kZip64Compressed) return "compressed size";
  if (bits & kZip64Offset) return "local header offset";
  return "disk number";
}

// Whether a central header's extra fields hold together, and each value
// it leaves to its ZIP64 field is there; empty when so.
std::string ExtraProblem(const CentralHeader& header, uint64_t index) {
  if (header.fields.overruns) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04x", header.fields.overrun_id);
    return Header(index) + ": its extra field " + hex + " runs past the header's extra fields";
  }
  const uint8_t missing = header.zip64.missing();
  if (missing == 0) return {};
  if (!header.zip64.found)
    return Header(index) + ": its " + ValueName(missing) +
           " is left to a ZIP64 extra field it does not have";
  return Header(index) + ": its ZIP64 extra field lacks the " + ValueName(missing);
}

// Reads the directory's headers in order, gathering each entry's span;
// empty when they hold together.
std::string ReadHeaders(HeaderReader& reader, const ArchiveEnd& end, std::vector<Span>& spans,
                        int& status, DirectoryCheck& check,
                        const std::function<void(uint64_t)>& progress) {
  uint64_t consumed = 0, reported = 0;
  uint64_t index = 0;
  for (; !reader.empty(); ++index) {
    size_t available = 0;
    const uint8_t* bytes = reader.Peek(kCentralHeaderSize, &available);
    CentralHeader header;
    Decoded decoded = bytes == nullptr ? Decoded::kShort : DecodeCentral(bytes, available, &header);
    if (decoded == Decoded::kFixed) {
      const uint64_t length = header.length();
      bytes = reader.Peek(static_cast<size_t>(length), &available);
      if (bytes != nullptr) decoded = DecodeCentral(bytes, available, &header);
    }
    if (bytes == nullptr && (status = reader.status()) != kShortTransferStatus)
      return "the central directory";
    if (decoded == Decoded::kShort)
      return Header(index) + " is cut off: the directory ends " +
             std::to_string(end.directory_size - consumed) + " bytes into it";
    if (decoded == Decoded::kNoSignature)
      return Header(index) + " (at directory byte " + std::to_string(consumed) +
             ") has no central header signature: damaged";
    if (decoded == Decoded::kFixed)
      return Header(index) + " is cut off: its name, extra field and comment run past the "
                             "directory's end";
    std::string problem = ExtraProblem(header, index);
    if (!problem.empty()) return problem;
    // Readers read a ZIP64 field with values no placeholder asks for;
    // 7-Zip warns.
    if (header.zip64.surplus != 0) Note(check, Caveat::kSurplusZip64Extra, index);
    if (HeldBeside(header) != 0)
      check.held.push_back({end.directory_start() + consumed,
                            static_cast<uint32_t>(kCentralHeaderSize + header.name_length +
                                                  header.zip64.at + header.zip64.size)});
    if (header.method == kDeflate64Method) Note(check, Caveat::kDeflate64, index);
    uint64_t local;
    if (!AddChecked(header.offset, end.prefix, &local) || local >= end.directory_start())
      return Header(index) + " places its entry at or past the directory: damaged";
    spans.push_back({local, header.compressed, header.uncompressed, 0,
                     NameHash(header.name, header.name_length), index, header.crc,
                     static_cast<uint32_t>(header.local_named_length()), header.flags});
    reader.Skip(static_cast<size_t>(header.length()));
    consumed += header.length();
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

// Local headers in the order of their offsets, read in runs (RunPlan).
class LocalHeaders {
 public:
  LocalHeaders(ArchiveReader& reader, const std::vector<Span>& spans)
      : blocks_(reader), spans_(spans) {}

  // The local header of spans[k], decoded with its name (and its extra
  // fields where `whole`), or null (`status` says why: 0 or a short read
  // when the file ends before it).
  const LocalHeader* At(size_t k, bool whole, int* status) {
    const Span& span = spans_[k];
    uint64_t length = span.named;
    if (whole) length = header_.length();
    uint64_t run = 0;
    if (!whole && !blocks_.Holds(span.offset, static_cast<size_t>(length))) {
      RunPlan plan(length);
      for (size_t next = k + 1; next < spans_.size(); ++next)
        if (!plan.Join(spans_[next].offset - span.offset, spans_[next].named))
          break;
      run = plan.length();
    }
    bytes_.resize(static_cast<size_t>(length));
    *status = blocks_.Read(span.offset, bytes_.data(), bytes_.size(), run);
    if (*status != 0) return nullptr;
    const Decoded decoded = DecodeLocal(bytes_.data(), length, &header_);
    return decoded == Decoded::kWhole || decoded == Decoded::kFixed ? &header_ : nullptr;
  }

 private:
  BlockReader blocks_;
  const std::vector<Span>& spans_;
  std::vector<uint8_t> bytes_;
  LocalHeader header_;
};

// With bit 3 set, what bsdtar makes of a local header's placeholder
// sizes: a ZIP64 field with a guess (zip.js 2.8.11 writes 4 GiB) or none
// at all (a streaming Python writer before mid-2023) it takes for the
// entry's sizes, and refuses; zeros, or the true values, it reads.
Caveat StreamedSizes(const LocalHeader& local, const Span& span) {
  const bool placeholder = local.stored_compressed == kNone32 || local.stored_uncompressed == kNone32;
  if (!placeholder || local.extra == nullptr) return Caveat::kNone;
  if (!local.zip64.found) return Caveat::kStreamedPlaceholder;
  const auto guessed = [&](uint8_t bit, uint64_t value, uint64_t central) {
    return (local.zip64.resolved & bit) != 0 && value != 0 && value != central;
  };
  return guessed(kZip64Uncompressed, local.uncompressed, span.uncompressed) ||
                 guessed(kZip64Compressed, local.compressed, span.data_size)
             ? Caveat::kStreamedGuess
             : Caveat::kNone;
}

// What readers that take a local header's CRC and sizes (bsdtar, 7-Zip,
// unzip) make of it against its central header's. With bit 3 set the
// local values may be zeros, the data descriptor holding them.
Caveat LocalCaveat(const LocalHeader& local, const Span& span) {
  const bool descriptor = (local.flags & kDescriptorFlag) != 0;
  if (descriptor != ((span.flags & kDescriptorFlag) != 0)) return Caveat::kDescriptorFlagDiffers;
  const auto differs = [](uint32_t stored, uint64_t central) {
    return stored != 0 && stored != kNone32 && stored != static_cast<uint32_t>(central);
  };
  if (descriptor) {
    if (differs(local.crc, span.crc) || differs(local.stored_compressed, span.data_size) ||
        differs(local.stored_uncompressed, span.uncompressed))
      return Caveat::kDescriptorValuesDiffer;
    return StreamedSizes(local, span);
  }
  if (local.zip64.missing() != 0) return Caveat::kLocalPlaceholder;
  if (local.crc != span.crc) return Caveat::kLocalDiffers;
  if (local.compressed == span.data_size && local.uncompressed == span.uncompressed)
    return Caveat::kNone;
  // A writer without ZIP64 stores a size past 4 GiB modulo 2^32; a new
  // tail gives the directory the true one, but not the local header.
  const bool wrapped = span.data_size >= k4GiB || span.uncompressed >= k4GiB;
  return wrapped && local.compressed == static_cast<uint32_t>(span.data_size) &&
                 local.uncompressed == static_cast<uint32_t>(span.uncompressed)
             ? Caveat::kLocalSizeWrapped
             : Caveat::kLocalDiffers;
}

// Whether the local header's sizes need its extra fields: placeholders
// with bit 3 clear, or with bit 3 set where it has extra fields, which may
// hold a streaming writer's guess.
bool NeedsExtra(const LocalHeader& local) {
  return (!(local.flags & kDescriptorFlag) || local.extra_length > 0) && local.extra == nullptr &&
         (local.stored_compressed == kNone32 || local.stored_uncompressed == kNone32);
}

// The bytes of a streamed local header a repair rests on: to its ZIP64
// field's end, or its name's.
uint32_t StreamedLength(const LocalHeader& local) {
  return static_cast<uint32_t>(local.named_length() +
                               (local.zip64.found ? local.zip64.at + local.zip64.size : 0));
}

// Each entry's local header where the directory places it, with the same
// name; then, in the order of their offsets, each entry's data ending
// before the next entry or the directory begins.
std::string ReadLocalHeaders(ArchiveReader& reader, const ArchiveEnd& end, std::vector<Span>& spans,
                             int& status, DirectoryCheck& check,
                             const std::function<void(uint64_t)>& progress) {
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.index < b.index;
  });
  LocalHeaders headers(reader, spans);
  for (size_t k = 0; k < spans.size(); ++k) {
    Span& span = spans[k];
    const LocalHeader* local = headers.At(k, false, &status);
    if (local != nullptr && NeedsExtra(*local)) local = headers.At(k, true, &status);
    if (status != 0 && status != kShortTransferStatus) return EntryName(span.index) + "'s local header";
    if (local == nullptr) {
      status = 0;
      return EntryName(span.index) + " has no local header where the directory places it (byte " +
             std::to_string(span.offset) + "): damaged";
    }
    if (local->named_length() != span.named ||
        NameHash(local->name, local->name_length) != span.name_hash)
      return EntryName(span.index) + ": its local header names another file than the directory";
    const Caveat caveat = LocalCaveat(*local, span);
    Note(check, caveat, span.index);
    if (caveat == Caveat::kStreamedPlaceholder || caveat == Caveat::kStreamedGuess)
      check.streamed.push_back({span.offset, StreamedLength(*local)});
    if (!AddChecked(span.offset, local->length(), &span.data_end) ||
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
  return (directory_size / kCentralHeaderSize + 1) * (sizeof(Span) + 2 * sizeof(HeldHeader)) +
         kBufferSize + kRunBytes +
         kLocalHeaderSize + 2 * 0xFFFF;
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
  check.problem = ReadHeaders(headers, end, spans, status, check, heard);
  // Counted only once every header has been read.
  check.entries = check.problem.empty() ? spans.size() : 0;
  const uint64_t before_locals = reader.bytes_read();
  if (check.problem.empty())
    check.problem = ReadLocalHeaders(reader, end, spans, status, check, [&](uint64_t done) {
      heard(end.directory_size + (spans.empty() ? 0 : end.directory_size * done / spans.size()));
    });
  check.local_read = reader.bytes_read() - before_locals;
  check.bytes_read = window + reader.bytes_read();
  if (status != 0 && status != kShortTransferStatus) {
    check.system_error = status;
    check.problem += " could not be read: " + SystemErrorText(status);
  }
  // The words of a caveat are words/' own; a refusal leaves the archive
  // unsound, a warning does not.
  if (!check.problem.empty()) check.caveat = Caveat::kNone, check.caveat_entry = 0;
  // A directory rebuilt in memory has no headers in the file to mend.
  if (!check.problem.empty() || read != nullptr) {
    check.held.clear();
    check.streamed.clear();
  }
  check.sound = check.problem.empty() && (check.caveat == Caveat::kNone || IsWarning(check.caveat));
  return check;
}

}  // namespace zip64mend
