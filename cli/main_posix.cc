#include <csignal>

#include "cli/run_cli.h"

int main(int argc, char** argv) {
  // A write past the file-size limit (ulimit -f) would end the process
  // with no line for that archive and none for the rest; ignored, the
  // write fails with EFBIG instead, the archive gets its write error, and
  // the batch goes on.
  std::signal(SIGXFSZ, SIG_IGN);
  return zip64mend::RunCli(argc, argv);
}
