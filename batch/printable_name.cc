#include "batch/printable_name.h"

namespace zip64mend {
namespace {

void AppendHexEscape(std::string& printable, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  printable += "\\x";
  printable += kHex[byte >> 4];
  printable += kHex[byte & 0xF];
}

// U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F in UTF-8;
// terminals that honour 8-bit controls act on them (9B is CSI).
bool IsC1Control(const std::string& name, size_t i) {
  return static_cast<unsigned char>(name[i]) == 0xC2 && i + 1 < name.size() &&
         (static_cast<unsigned char>(name[i + 1]) & 0xE0) == 0x80;
}

}  // namespace

std::string PrintableName(const std::string& name) {
  std::string printable;
  printable.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const auto byte = static_cast<unsigned char>(c);
    if (IsC1Control(name, i)) {
      AppendHexEscape(printable, byte);
      AppendHexEscape(printable, static_cast<unsigned char>(name[++i]));
    } else if (byte >= 0x20 && byte != 0x7F) {
      printable += c;
    } else if (c == '\t') {
      printable += "\\t";
    } else if (c == '\n') {
      printable += "\\n";
    } else if (c == '\r') {
      printable += "\\r";
    } else {
      AppendHexEscape(printable, byte);
    }
  }
  return printable;
}

}  // namespace zip64mend
