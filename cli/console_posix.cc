#include "cli/console.h"

#include <poll.h>

#include <csignal>

namespace zip64mend {

bool WriteStream(std::FILE* stream, const std::string& utf8) {
  return std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size() &&
         std::fflush(stream) == 0;
}

void EndIfReaderGone(std::FILE* stream) {
  // A pipe whose read end is closed polls as an error at once.
  pollfd output = {fileno(stream), POLLOUT, 0};
  if (poll(&output, 1, 0) == 1 && (output.revents & POLLERR) != 0) std::raise(SIGPIPE);
}

}  // namespace zip64mend
