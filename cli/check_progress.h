// How far a long --check is, on a terminal: "checking NAME: 45%" on
// standard error, drawn over itself, once a check has taken more than a
// moment, and cleared before the next line is written.
#ifndef ZIP64MEND_CLI_CHECK_PROGRESS_H_
#define ZIP64MEND_CLI_CHECK_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace zip64mend {

class CheckProgress {
 public:
  // Shows nothing unless `stream` is a terminal.
  explicit CheckProgress(FILE* stream);

  // From any thread, as an archive's check reads its directory.
  void Show(const std::string& name, uint64_t done, uint64_t total);
  // Erases what was shown, if anything.
  void Clear();

 private:
  FILE* stream_;
  const bool terminal_;
  std::mutex mutex_;
  std::string current_;  // the archive whose check is shown, or timed
  std::chrono::steady_clock::time_point since_, drawn_;
  size_t shown_ = 0;  // characters on the terminal's line
};

}  // namespace zip64mend

#endif  // ZIP64MEND_CLI_CHECK_PROGRESS_H_
