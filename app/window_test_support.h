// Archives on disk for the window's tests: copies of a real writer's ZIP64
// archive with the faulty size field, in a scratch folder.
#ifndef ZIP64MEND_APP_WINDOW_TEST_SUPPORT_H_
#define ZIP64MEND_APP_WINDOW_TEST_SUPPORT_H_

#include <QStringList>
#include <filesystem>
#include <string>

class QListWidget;

// A fresh folder, made the current directory for the test's life.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

// Writes a faulty archive at `path` (a std::string for names that are not
// UTF-8); returns it.
std::string MakeFaultyArchive(const std::string& path);

// Whether the archive now holds exactly what its writer wrote.
bool IsRepaired(const std::string& path);

QStringList Lines(const QListWidget* list);

#endif  // ZIP64MEND_APP_WINDOW_TEST_SUPPORT_H_
