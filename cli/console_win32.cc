#include "cli/console.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "patch/utf16_win32.h"

namespace zip64mend {

bool WriteStream(std::FILE* stream, const std::string& utf8) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
    return std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size() &&
           std::fflush(stream) == 0;
  // A console takes wide text and needs no code page of ours.
  std::fflush(stream);
  const std::wstring wide = Widen(utf8);
  DWORD written = 0;
  if (WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written,
                    nullptr) &&
      written == wide.size())
    return true;
  errno = EIO;
  return false;
}

void EndIfReaderGone(std::FILE*) {}

}  // namespace zip64mend
