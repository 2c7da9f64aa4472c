// The page's file layer, in WebAssembly on the page's worker: the files are
// the browser's File objects the page was given, held by the worker's
// script under their number (the name the core is given). Reads take one
// slice each, so only the bytes asked for are read: through FileReaderSync
// where the worker may read the file, else from the page's thread (WebKit
// refuses a worker made from a page opened from disk), which the core
// waits for as it waits for a write.
// Writes are kept until Flush, which hands them to the page in one step:
// written in place through the file's handle, or made into a repaired copy
// (the page's choice; see web/page.js). Flush waits for the page's answer,
// so "Patch OK" still promises what was done.
#include <emscripten.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"

// The worker's script (web/worker.js) answers these through
// self.zip64mendFiles.
EM_JS(double, BrowserFileSize, (int id), {
  return self.zip64mendFiles.size(id);
});
EM_ASYNC_JS(int, BrowserFileRead, (int id, double position, uint8_t* buffer, int n), {
  const {status, bytes} = await self.zip64mendFiles.read(id, position, n);
  if (bytes) HEAPU8.set(bytes, buffer);
  return status;
});
// The writes, as runs of bytes in a row ({offset, bytes}): each run's
// offset and length, and all their bytes one after another; the page's
// status, 0 for done.
EM_ASYNC_JS(int, BrowserFileCommit, (int id, const double* offsets, const double* lengths,
                                     const uint8_t* bytes, int runs), {
  const writes = [];
  for (let k = 0, at = bytes; k < runs; ++k) {
    const n = HEAPF64[(lengths >> 3) + k];
    writes.push({offset: HEAPF64[(offsets >> 3) + k], bytes: HEAPU8.slice(at, at + n)});
    at += n;
  }
  return await self.zip64mendFiles.commit(id, writes);
});

namespace zip64mend {
namespace {

// Codes the worker's script gives, numbered as Linux numbers them.
constexpr int kNotFoundCode = 2;
constexpr int kInputOutputCode = 5;
constexpr int kPermissionCode = 13;
constexpr int kBusyCode = 16;
constexpr int kInvalidCode = 22;
constexpr int kNoSpaceCode = 28;
constexpr int kChangedCode = 116;

class BrowserFile : public File {
 public:
  BrowserFile(int id, FilePosition size) : id_(id), size_(size) {}

  uint32_t Seek(FilePosition distance, MoveMethod method,
                FilePosition* new_position) override {
    const FilePosition from = method == FILE_BEGIN     ? 0
                              : method == FILE_CURRENT ? position_
                                                       : size_;
    const FilePosition target = from + distance;
    if (target < 0) return kInvalidCode;
    position_ = target;
    *new_position = target;
    return 0;
  }

  int Read(void* buffer, size_t n) override {
    if (n == 0) return 0;
    const int status = BrowserFileRead(id_, static_cast<double>(position_),
                                       static_cast<uint8_t*>(buffer), static_cast<int>(n));
    if (status == 0) position_ += static_cast<FilePosition>(n);
    return status;
  }

  int Write(const void* buffer, size_t n) override {
    const auto* at = static_cast<const uint8_t*>(buffer);
    const auto position = static_cast<double>(position_);
    // A write that goes on where the last one ended extends its run.
    if (offsets_.empty() || offsets_.back() + lengths_.back() != position) {
      offsets_.push_back(position);
      lengths_.push_back(0);
    }
    lengths_.back() += static_cast<double>(n);
    bytes_.insert(bytes_.end(), at, at + n);
    position_ += static_cast<FilePosition>(n);
    written_end_ = std::max(written_end_, position_);
    return 0;
  }

  int Flush() override {
    if (bytes_.empty()) return 0;
    const int status = BrowserFileCommit(id_, offsets_.data(), lengths_.data(), bytes_.data(),
                                         static_cast<int>(offsets_.size()));
    if (status == 0) size_ = std::max(size_, written_end_);
    Forget();
    return status;
  }

  // The page's commit checks itself that the file is as it was read (116);
  // its size is the one the writes held for it make.
  int State(FileState* state) override {
    state->size = std::max(size_, written_end_);
    state->stamp = 0;
    return 0;
  }

  // The page writes a flush's bytes in one step, into a copy of the file
  // that the browser puts in its place, or into a copy of the page's own.
  bool FlushesWhole() const override { return true; }

  // A write the page takes back is never made: the page writes nothing
  // until the flush, and a copy is the page's own.
  int Truncate(FilePosition size) override {
    if (size != size_) return kShortTransferStatus;
    Forget();
    return 0;
  }

 private:
  int id_;
  FilePosition size_;
  FilePosition position_ = 0;
  FilePosition written_end_ = 0;  // of the writes held, as the file will be
  void Forget() {
    written_end_ = 0;
    offsets_.clear();
    lengths_.clear();
    bytes_.clear();
  }

  // The runs written since the last flush: exact as doubles, a File is far
  // below 2^53 bytes.
  std::vector<double> offsets_;
  std::vector<double> lengths_;
  std::vector<uint8_t> bytes_;
};

class BrowserFileSystem : public FileSystem {
 public:
  // The name is the file's number; both accesses open, as the page decides
  // at the flush how a repair is written.
  std::unique_ptr<File> OpenExisting(const std::string& name, Access) override {
    const int id = std::atoi(name.c_str());
    const double size = BrowserFileSize(id);
    if (size < 0) {
      LastOpenFailure = {OpenFailure::kNotFound, kNotFoundCode};
      return nullptr;
    }
    LastOpenFailure = {};
    return std::make_unique<BrowserFile>(id, static_cast<FilePosition>(size));
  }

  std::string FileKey(const std::string& name) override { return name; }
};

}  // namespace

std::string SystemErrorText(int code) {
  switch (code) {
    case kShortTransferStatus: return "fewer bytes moved than asked";
    case kNotFoundCode: return "No such file or directory";
    case kInputOutputCode: return "Input/output error";
    case kPermissionCode: return "Permission denied (the browser may not write this file)";
    case kBusyCode: return "Device or resource busy (another program or tab is writing it)";
    case kInvalidCode: return "Invalid argument";
    case kNoSpaceCode: return "No space left on device";
    case kChangedCode: return "the file changed after it was chosen: choose it again";
  }
  return "error " + std::to_string(code);
}

FileSystem& PlatformFileSystem() {
  static BrowserFileSystem file_system;
  return file_system;
}

}  // namespace zip64mend
