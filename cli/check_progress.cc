/*
 * Times one name at a time under the mutex. Show starts the clock when the name changes and draws
 * only on later calls; Clear forgets the name, so the next Show starts timing again.
 */
#include "cli/check_progress.h"

#ifdef _WIN32
#include <io.h>
#define ZIP64MEND_ISATTY _isatty
#define ZIP64MEND_FILENO _fileno
#else
#include <unistd.h>
#define ZIP64MEND_ISATTY isatty
#define ZIP64MEND_FILENO fileno
#endif

namespace zip64mend {
namespace {

// A check shorter than this shows nothing; then the line is drawn at most
// this often.
constexpr std::chrono::milliseconds kMoment{1000};
constexpr std::chrono::milliseconds kRedraw{200};

}  // namespace

CheckProgress::CheckProgress(FILE* stream)
    : stream_(stream), terminal_(ZIP64MEND_ISATTY(ZIP64MEND_FILENO(stream)) != 0) {}

void CheckProgress::Show(const std::string& name, uint64_t done, uint64_t total) {
  // A total of 0 has no percentage and would divide by zero below.
  if (!terminal_ || total == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // Names that alternate between threads restart the clock at each change, so neither is drawn.
  if (name != current_) {
    current_ = name;
    since_ = now;
    return;
  }
  if (now - since_ < kMoment || now - drawn_ < kRedraw) return;
  drawn_ = now;
  const std::string text = "zip64mend-cli: checking " + name + ": " +
                           std::to_string(done * 100 / total) + "%";
  // Blanks cover the tail of a longer text: 52 characters after 60 get 8 spaces.
  std::fprintf(stream_, "\r%s%*s", text.c_str(),
               static_cast<int>(shown_ > text.size() ? shown_ - text.size() : 0), "");
  std::fflush(stream_);
  shown_ = text.size();
}

void CheckProgress::Clear() {
  if (!terminal_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  current_.clear();
  if (shown_ == 0) return;
  std::fprintf(stream_, "\r%*s\r", static_cast<int>(shown_), "");
  std::fflush(stream_);
  shown_ = 0;
}

}  // namespace zip64mend
