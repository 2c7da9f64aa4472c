#include "cli/report_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zip64mend {

void ReportOutput::Write(const std::string& text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
      std::fflush(stdout) != 0)
    Fail(errno);
}

bool ReportOutput::Close() {
  errno = 0;
  if (std::fflush(stdout) != 0) Fail(errno);
  errno = 0;
  if (std::fclose(stdout) != 0) Fail(errno);
  return !failed_;
}

void ReportOutput::Fail(int error) {
  if (failed_) return;  // once: the rest fails for the same reason
  failed_ = true;
  std::fprintf(stderr, "zip64mend-cli: write error: %s\n",
               error != 0 ? std::strerror(error) : "unknown error");
}

}  // namespace zip64mend
