/*
 * Write and Close both report through Fail, whose flag stays set, so one failed write makes Close
 * return false even when its own flush succeeds.
 */
#include "cli/report_output.h"

#include "cli/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace zip64mend {

void ReportOutput::Write(const std::string& text) {
  // Cleared so that a stale code is not reported as this failure's reason.
  errno = 0;
  if (!WriteStream(stdout, text)) Fail(errno);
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
  WriteStream(stderr, std::string("zip64mend-cli: write error: ") +
                          (error != 0 ? std::strerror(error) : "unknown error") + "\n");
}

}  // namespace zip64mend
