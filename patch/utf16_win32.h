// Windows names between the wide API (UTF-16) and the rest of the program,
// which holds them as UTF-8, and in the form the system opens them.
#ifndef ZIP64MEND_PATCH_UTF16_WIN32_H_
#define ZIP64MEND_PATCH_UTF16_WIN32_H_

#include <string>

namespace zip64mend {

// UTF-8 to UTF-16; empty for text that is not valid UTF-8.
std::wstring Widen(const std::string& utf8);

// UTF-16 to UTF-8.
std::string Utf8(const std::wstring& wide);

// A name as the system is to open it: an absolute name too long for the
// plain API (MAX_PATH) goes through the \\?\ form, normalised first as
// that form takes the path literally; anything else as given.
std::wstring SystemPath(const std::wstring& name);

// The \\?\ form of a name made absolute, whatever its length: a name that
// stays valid with any number of components appended.
std::wstring LongPath(const std::wstring& name);

}  // namespace zip64mend

#endif  // ZIP64MEND_PATCH_UTF16_WIN32_H_
