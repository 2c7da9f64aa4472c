// Standard output as the CLI's report: every write checked, the first
// failure said once on standard error.
#ifndef ZIP64MEND_CLI_REPORT_OUTPUT_H_
#define ZIP64MEND_CLI_REPORT_OUTPUT_H_

#include <string>

namespace zip64mend {

class ReportOutput {
 public:
  // Writes `text` and flushes it, so each line is out as soon as its
  // archive is done.
  void Write(const std::string& text);

  // Flushes and closes standard output; true when everything written
  // reached it. A failure, here or earlier, has been said on standard
  // error ("zip64mend-cli: write error: ...").
  bool Close();

 private:
  void Fail(int error);

  bool failed_ = false;
};

}  // namespace zip64mend

#endif  // ZIP64MEND_CLI_REPORT_OUTPUT_H_
