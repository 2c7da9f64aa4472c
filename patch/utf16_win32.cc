/*
 * Converts names by asking the system for the length first and filling a string of that size
 * second. SystemPath decides whether a name needs the long form, and LongPath builds it.
 */
#include "patch/utf16_win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace zip64mend {

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The length is passed explicitly, so no terminating null is counted or stored.
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                         static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                      static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  // Without flags, an unpaired surrogate becomes a replacement character instead of failing the
  // call.
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(),
                      length, nullptr, nullptr);
  return utf8;
}

std::wstring LongPath(const std::wstring& name) {
  if (name.rfind(L"\\\\?\\", 0) == 0) return name;
  // The measuring call counts the terminating null, the filling call does not, so the resize trims
  // it.
  std::wstring full(GetFullPathNameW(name.c_str(), 0, nullptr, nullptr), L'\0');
  full.resize(GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(),
                               nullptr));
  if (full.empty()) return name;
  const bool unc = full.rfind(L"\\\\", 0) == 0;
  // \\server\share becomes \\?\UNC\server\share: substr(1) drops one of the two leading
  // backslashes.
  return unc ? L"\\\\?\\UNC" + full.substr(1) : L"\\\\?\\" + full;
}

std::wstring SystemPath(const std::wstring& name) {
  // MAX_PATH includes the terminating null, so a name of exactly that many characters is already
  // too long.
  if (name.size() < MAX_PATH) return name;
  const bool unc = name.rfind(L"\\\\", 0) == 0 || name.rfind(L"//", 0) == 0;
  const bool drive = name.size() > 2 && name[1] == L':' && (name[2] == L'\\' || name[2] == L'/');
  if (!(unc || drive)) return name;
  return LongPath(name);
}

}  // namespace zip64mend
