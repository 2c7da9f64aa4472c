/*
 * Joins result lines into one text and writes it out in a single call.
 */
#include "window/report.h"

#include <filesystem>
#include <fstream>

namespace zip64mend {

std::string ReportText(const std::vector<std::string>& lines, const std::string& line_end) {
  std::string text;
  for (const std::string& line : lines) text += line + line_end;
  return text;
}

bool SaveReport(const std::string& path, const std::vector<std::string>& lines) {
#ifdef _WIN32
  // Binary mode keeps "\r\n" as it is; text mode would write "\r\r\n".
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
  const std::string text = ReportText(lines, "\r\n");
#else
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string text = ReportText(lines, "\n");
#endif
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so a write error that shows only then still makes the result
  // false.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace zip64mend
