/*
 * Rewrites a name so that it stays on one line and shows what it holds, escaping control and
 * invisible characters. PrintableName walks the bytes once; from 0x80 up it asks DecodeUtf8 for a
 * whole character and HidesOrBreaks whether to escape it. Bytes that do not decode are copied
 * unchanged.
 */
#include "words/printable_name.h"

#include <cstdint>
#include <cstdio>

namespace zip64mend {
namespace {

void AppendHexEscape(std::string& printable, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  printable += "\\x";
  printable += kHex[byte >> 4];
  printable += kHex[byte & 0xF];
}

// Characters that show nothing, break the line or reorder the text around
// them: Unicode's format characters (category Cf) and the line and
// paragraph separators.
bool HidesOrBreaks(uint32_t c) {
  struct Range {
    uint32_t first, last;
  };
  static constexpr Range kRanges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  for (const Range& range : kRanges)
    if (c >= range.first && c <= range.last) return true;
  return false;
}

// The character of the well-formed UTF-8 sequence of 2 to 4 bytes at `i`,
// and its length; 0 when the bytes there are no such sequence.
int DecodeUtf8(const std::string& name, size_t i, uint32_t* c) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(name[k]); };
  const unsigned char lead = byte(i);
  // Leads 0x80 to 0xC1 get 0: they are continuation bytes or could only start an overlong form.
  // Leads above 0xF4 come out as 3 here, so the next line has to turn them away.
  const int length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || i + length > name.size()) return 0;
  // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For E2 80
  // AE the value goes 0x2, 0x80, 0x202E.
  uint32_t value = lead & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = value << 6 | (byte(i + k) & 0x3F);
  }
  // Rejects overlong forms, such as E0 80 AF for 0x2F, and values past U+10FFFF. Two bytes need no
  // check, since the lead is at least 0xC2.
  const bool shortest = length == 2 || (length == 3 && value >= 0x800) ||
                        (length == 4 && value >= 0x10000 && value <= 0x10FFFF);
  if (!shortest || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *c = value;
  return length;
}

}  // namespace

std::string PrintableName(const std::string& name) {
  std::string printable;
  printable.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const auto byte = static_cast<unsigned char>(c);
    uint32_t character = 0;
    const int length = byte >= 0x80 ? DecodeUtf8(name, i, &character) : 0;
    if (length == 2 && character <= 0x9F) {  // a C1 control
      AppendHexEscape(printable, byte);
      // The increment consumes the second byte, which would otherwise be copied raw on the next
      // pass.
      AppendHexEscape(printable, static_cast<unsigned char>(name[++i]));
    } else if (length > 0 && HidesOrBreaks(character)) {
      char escape[16];
      std::snprintf(escape, sizeof escape, character > 0xFFFF ? "\\U%08x" : "\\u%04x",
                    static_cast<unsigned>(character));
      printable += escape;
      i += static_cast<size_t>(length) - 1;
    } else if (byte >= 0x20 && byte != 0x7F) {
      // A visible multi-byte character is copied one byte per pass: its continuation bytes decode
      // to length 0 and arrive here too.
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
