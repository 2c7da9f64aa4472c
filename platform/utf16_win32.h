// Windows names between the wide API (UTF-16) and the rest of the program,
// which holds them as UTF-8, and in the form the system opens them.
#ifndef ZIP64MEND_PLATFORM_UTF16_WIN32_H_
#define ZIP64MEND_PLATFORM_UTF16_WIN32_H_

#include <string>

namespace zip64mend {

// Windows names inside the program are WTF-8: UTF-8 that also carries the
// unpaired surrogates NTFS allows in names, so that every name the system
// gives back opens again. Text that is no WTF-8 widens to empty.
std::wstring Widen(const std::string& wtf8);
std::string Utf8(const std::wstring& wide);

// For display only: invalid bytes and unpaired surrogates become U+FFFD,
// never nothing.
std::wstring WidenForDisplay(const std::string& text);
std::string Utf8ForDisplay(const std::string& wtf8);

// Whether a name names a device rather than a file, by its form alone, so
// that it is refused before any open a driver could see: the \\.\ and
// \\?\GLOBALROOT namespaces, pipes and mailslots, and a last component
// that Windows reads as CON, PRN, AUX, NUL, COM1-9 or LPT1-9 (also with
// superscript digits, an extension, or trailing dots and spaces).
bool IsDeviceName(std::wstring name);

// A name as the system is to open it: an absolute name too long for the
// plain API (MAX_PATH) goes through the \\?\ form, normalised first as
// that form takes the path literally; anything else as given.
std::wstring SystemPath(const std::wstring& name);

// The \\?\ form of a name made absolute, whatever its length: a name that
// stays valid with any number of components appended.
std::wstring LongPath(const std::wstring& name);

}  // namespace zip64mend

#endif  // ZIP64MEND_PLATFORM_UTF16_WIN32_H_
