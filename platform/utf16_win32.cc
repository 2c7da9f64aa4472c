/*
 * Converts names between WTF-8 and UTF-16, recognises names of devices, and puts long paths into a
 * form the system can open. Both widening functions share one decoder and differ in what they do
 * when it fails: Widen gives up the whole name, while WidenForDisplay substitutes a character and
 * goes on. SystemPath hands a name to LongPath only when it is both absolute and too long. The
 * functions keep no state between calls.
 */
#include "platform/utf16_win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cwctype>

namespace zip64mend {
namespace {

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The lead byte takes the top bits and each following byte six more: U+20AC becomes E2 82 AC.
// Surrogate values are not refused here; they take the three-byte branch, which is how an unpaired
// one survives in WTF-8.
void AppendUtf8(std::string& out, uint32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | point >> 6);
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | point >> 12);
    out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | point >> 18);
    out += static_cast<char>(0x80 | (point >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

// Points past 0xFFFF are split into two ten-bit halves: U+1F600 less 0x10000 is 0xF600, whose
// upper half 0x3D gives D83D and lower half 0x200 gives DE00.
void AppendUtf16(std::wstring& out, uint32_t point) {
  if (point < 0x10000) {
    out += static_cast<wchar_t>(point);
  } else {
    point -= 0x10000;
    out += static_cast<wchar_t>(0xD800 | point >> 10);
    out += static_cast<wchar_t>(0xDC00 | (point & 0x3FF));
  }
}

// Decodes the WTF-8 sequence at `at`: a code point, a lone surrogate among
// them; false for bytes that are no such sequence (or an encoded surrogate
// pair, which WTF-8 writes as one code point).
bool DecodeAt(const std::string& text, size_t& at, uint32_t& point) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  // Length 0 marks a byte that cannot begin a sequence: a continuation byte (80 to BF) or anything
  // from F8 up.
  int length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                             : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return false;
  // The shift leaves just the lead's payload bits: mask 0x1F for two bytes, 0x0F for three, 0x07
  // for four.
  point = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (int k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return false;
    point = point << 6 | (byte(at + k) & 0x3F);
  }
  static constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, so that each point has one spelling: C0 80 would decode to 0, but two
  // bytes must give at least 0x80.
  if (point < kShortest[length] || point > 0x10FFFF) return false;
  // The position moves only on success. WidenForDisplay relies on this to step over a bad byte by
  // itself.
  at += static_cast<size_t>(length);
  return true;
}

}  // namespace

std::wstring Widen(const std::string& wtf8) {
  std::wstring wide;
  wide.reserve(wtf8.size());
  for (size_t at = 0; at < wtf8.size();) {
    uint32_t point;
    // One bad sequence empties the whole result, since a name with a piece left out could match a
    // different file.
    if (!DecodeAt(wtf8, at, point)) return {};
    // A high and a low surrogate written apart would name another file.
    if (IsLowSurrogate(point) && !wide.empty() && IsHighSurrogate(wide.back())) return {};
    AppendUtf16(wide, point);
  }
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  std::string wtf8;
  wtf8.reserve(wide.size());
  for (size_t k = 0; k < wide.size(); ++k) {
    uint32_t unit = static_cast<uint16_t>(wide[k]);
    if (IsHighSurrogate(unit) && k + 1 < wide.size() &&
        IsLowSurrogate(static_cast<uint16_t>(wide[k + 1]))) {
      // Joins the pair and steps past its low half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<uint16_t>(wide[++k]) - 0xDC00);
    }
    AppendUtf8(wtf8, unit);  // a lone surrogate as its own three bytes
  }
  return wtf8;
}

std::wstring WidenForDisplay(const std::string& text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    uint32_t point;
    if (!DecodeAt(text, at, point)) {
      point = 0xFFFD;
      // Only one byte is skipped, so the text after it is kept: in "caf\xE9.zip" the E9 announces
      // three bytes, fails at the dot, and decoding resumes at that dot.
      ++at;
    }
    if (IsHighSurrogate(point) || IsLowSurrogate(point)) point = 0xFFFD;
    AppendUtf16(wide, point);
  }
  return wide;
}

// Going through UTF-16 and back leaves valid UTF-8, as the replacements have already been made on
// the way.
std::string Utf8ForDisplay(const std::string& wtf8) { return Utf8(WidenForDisplay(wtf8)); }

bool IsDeviceName(std::wstring name) {
  // Windows accepts either slash, so folding them lets one set of comparisons also catch //./ and
  // //server/pipe/.
  std::replace(name.begin(), name.end(), L'/', L'\\');
  std::wstring upper = name;
  CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  // The device namespaces, and pipes and mailslots on any machine.
  if (upper.rfind(L"\\\\.\\", 0) == 0 || upper.rfind(L"\\\\?\\GLOBALROOT", 0) == 0) return true;
  if (upper.rfind(L"\\\\", 0) == 0) {
    // The search starts after the two leading backslashes and finds the one that ends the server
    // name: index 8 in \\server\pipe\x.
    const size_t share = upper.find(L'\\', 2);
    if (share != std::wstring::npos &&
        (upper.compare(share, 6, L"\\PIPE\\") == 0 || upper.compare(share, 10, L"\\MAILSLOT\\") == 0))
      return true;
  }
  // A last component that Windows reads as a DOS device, as it reads it:
  // before its extension, without trailing dots and spaces.
  std::wstring last = upper.substr(upper.find_last_of(L"\\:") == std::wstring::npos
                                       ? 0
                                       : upper.find_last_of(L"\\:") + 1);
  // Cuts at the first dot, not the last, so NUL.tar.gz is still seen as NUL.
  last = last.substr(0, last.find(L'.'));
  while (!last.empty() && (last.back() == L' ' || last.back() == L'.')) last.pop_back();
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
    if (last == device) return true;
  // The exact length matters: COM1 is a device, while COM10 is an ordinary name.
  if (last.size() == 4 && (last.compare(0, 3, L"COM") == 0 || last.compare(0, 3, L"LPT") == 0)) {
    const wchar_t digit = last[3];
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
           digit == L'\u00B3';
  }
  return false;
}

std::wstring LongPath(const std::wstring& name) {
  if (name.rfind(L"\\\\?\\", 0) == 0 || name.rfind(L"\\\\.\\", 0) == 0) return name;
  // With no buffer the call returns the size needed including the terminator; the second call
  // returns the length without it, so the resize drops the trailing null. For C:\a these are 5 and
  // 4. A failure returns 0, which leaves the string empty.
  std::wstring full(GetFullPathNameW(name.c_str(), 0, nullptr, nullptr), L'\0');
  full.resize(GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(),
                               nullptr));
  if (full.empty()) return name;
  // Only a real \\server\share name is UNC.
  const bool unc = full.rfind(L"\\\\", 0) == 0;
  // One of the two leading backslashes is dropped, so \\server\share becomes \\?\UNC\server\share.
  return unc ? L"\\\\?\\UNC" + full.substr(1) : L"\\\\?\\" + full;
}

std::wstring SystemPath(const std::wstring& name) {
  // MAX_PATH counts the terminating null, so a name of MAX_PATH - 1 characters still fits the
  // plain form.
  if (name.size() < MAX_PATH) return name;
  const bool unc = name.rfind(L"\\\\", 0) == 0 || name.rfind(L"//", 0) == 0;
  // A letter and colon without a slash, as in C:name, is relative to that drive's current folder
  // and does not count as absolute.
  const bool drive = name.size() > 2 && name[1] == L':' && (name[2] == L'\\' || name[2] == L'/');
  if (!(unc || drive)) return name;
  return LongPath(name);
}

}  // namespace zip64mend
