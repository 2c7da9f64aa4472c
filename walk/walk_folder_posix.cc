// A walk's folders on POSIX: a descriptor each, opened relative to its
// parent's with O_NOFOLLOW, listed from that descriptor and its entries
// examined with AT_SYMLINK_NOFOLLOW, so that a folder swapped for a link
// while it is walked is refused rather than followed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/file_posix.h"
#include "walk/walk_folder.h"

namespace zip64mend {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

class PosixWalkFolder : public WalkFolder {
 public:
  explicit PosixWalkFolder(int fd, const struct stat& st)
      : fd_(fd), device_(st.st_dev), inode_(st.st_ino) {}
  ~PosixWalkFolder() override { close(fd_); }

  static std::unique_ptr<WalkFolder> Adopt(int fd) {
    struct stat st;
    if (fd < 0) return nullptr;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
      close(fd);
      return nullptr;
    }
    return std::make_unique<PosixWalkFolder>(fd, st);
  }

  bool List(std::vector<Entry>& entries) const override {
    // fdopendir takes over the descriptor it is given: a duplicate, read
    // from its start, keeps ours for the entries' opens.
    const int listing = openat(fd_, ".", kFolderFlags);
    if (listing < 0) return false;
    DIR* folder = fdopendir(listing);
    if (!folder) {
      close(listing);
      return false;
    }
    bool listed = true;
    for (;;) {
      errno = 0;
      const dirent* item = readdir(folder);
      if (!item) {
        listed = errno == 0;
        break;
      }
      if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0)
        continue;
      struct stat st;
      if (fstatat(fd_, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) st.st_mode = 0;
      entries.push_back({item->d_name, KindOf(st),
                         std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)});
    }
    closedir(folder);
    return listed;
  }

  std::unique_ptr<WalkFolder> OpenSubfolder(const std::string& entry) const override {
    return Adopt(openat(fd_, entry.c_str(), kFolderFlags | O_NOFOLLOW));
  }

  bool SameFolder(const WalkFolder& other) const override {
    const auto& that = static_cast<const PosixWalkFolder&>(other);
    return device_ == that.device_ && inode_ == that.inode_;
  }

  std::unique_ptr<File> OpenExisting(const std::string& name, Access access) override {
    return OpenEntryAt(fd_, name, access);
  }

  std::string FileKey(const std::string& name) override {
    return FileKeyAt(fd_, name, AT_SYMLINK_NOFOLLOW);
  }

 private:
  static Kind KindOf(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return Kind::kFolder;
    return S_ISREG(st.st_mode) ? Kind::kRegularFile : Kind::kOther;
  }

  int fd_;
  dev_t device_;
  ino_t inode_;
};

}  // namespace

const char kFolderSeparator = '/';

std::unique_ptr<WalkFolder> OpenWalkFolder(const std::string& name) {
  return PosixWalkFolder::Adopt(open(name.c_str(), kFolderFlags));
}

}  // namespace zip64mend
