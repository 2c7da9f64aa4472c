#include "cli/run_cli.h"

#include <getopt.h>

#include <cstdio>
#include <string>

#include "cli/printable_name.h"
#include "patch/file.h"
#include "patch/result_line.h"
#include "patch/zip64_patch.h"

namespace zip64mend {
namespace {

constexpr char kUsage[] =
    "Usage: zip64mend-cli [-n|--dry-run] [--] ARCHIVE...\n"
    "Repairs ZIP64 archives whose ZIP64 end record gives its size as 56\n"
    "instead of 44, by rewriting that one byte in place.\n"
    "\n"
    "  -n, --dry-run  verify only: report \"Would patch: ARCHIVE\", write nothing\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "One result line per archive on standard output, in argument order.\n"
    "Exit status: 0 when every archive was patched (or would be), 1 when any\n"
    "was not, 2 for a usage error.\n";

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);  // each line as soon as its archive is done
}

}  // namespace

int RunCli(int argc, char** argv) {
  static const option kOptions[] = {
      {"dry-run", no_argument, nullptr, 'n'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  PatchMode mode = PatchMode::kWrite;
  for (int option; (option = getopt_long(argc, argv, "nhV", kOptions,
                                         nullptr)) != -1;) {
    switch (option) {
      case 'n':
        mode = PatchMode::kDryRun;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        return kAllPatched;
      case 'V':
        std::puts("zip64mend-cli " ZIP64MEND_VERSION);
        return kAllPatched;
      default:  // getopt_long has said what was wrong
        std::fputs(kUsage, stderr);
        return kUsageError;
    }
  }
  if (optind >= argc) {
    std::fputs("zip64mend-cli: no archive given\n", stderr);
    std::fputs(kUsage, stderr);
    return kUsageError;
  }

  int status = kAllPatched;
  for (int i = optind; i < argc; ++i) {
    const std::string name = argv[i];
    const PatchOutcome outcome = PatchArchive(PlatformFileSystem(), name, mode);
    if (!Succeeded(outcome)) status = kSomeNotPatched;
    PrintLine(ResultLine(outcome, PrintableName(name)));
  }
  return status;
}

}  // namespace zip64mend
