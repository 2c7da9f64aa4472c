/*
 * Escapes control bytes so that a name stays on one line; bytes from 0x80 up pass unchanged, which
 * keeps UTF-8 letters whole.
 */
#include "cli/printable_name.h"

namespace zip64mend {

std::string PrintableName(const std::string& name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string printable;
  printable.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      printable += c;
    } else if (c == '\t') {
      printable += "\\t";
    } else if (c == '\n') {
      printable += "\\n";
    } else if (c == '\r') {
      printable += "\\r";
    } else {
      printable += "\\x";
      // High half first: byte 0x1B gives 1, then b.
      printable += kHex[byte >> 4];
      printable += kHex[byte & 0xF];
    }
  }
  return printable;
}

}  // namespace zip64mend
