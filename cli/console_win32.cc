#include "cli/console.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "platform/utf16_win32.h"

namespace zip64mend {

bool WriteStream(std::FILE* stream, const std::string& utf8) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode;
  // Names may hold what is no text (WTF-8's unpaired surrogates, stray
  // bytes): shown as U+FFFD, never dropped.
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
    const std::string text = Utf8ForDisplay(utf8);
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
           std::fflush(stream) == 0;
  }
  // A console takes wide text and needs no code page of ours.
  std::fflush(stream);
  const std::wstring wide = WidenForDisplay(utf8);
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
