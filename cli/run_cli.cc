#include "cli/run_cli.h"

#include <getopt.h>

#include <cstdio>
#include <string>

#include "cli/printable_name.h"
#include "cli/report_output.h"
#include "patch/file.h"
#include "patch/result_line.h"
#include "patch/zip64_patch.h"
#include "walk/archive_walk.h"

namespace zip64mend {
namespace {

constexpr char kProgram[] = "zip64mend-cli";

constexpr char kUsage[] =
    "Usage: zip64mend-cli [-n|--dry-run] [-r|--recursive] [--] PATH...\n"
    "Repairs ZIP64 archives whose ZIP64 end record gives its size as 56\n"
    "instead of 44, by rewriting that one byte in place.\n"
    "\n"
    "  -n, --dry-run    verify only: report \"Would patch: ARCHIVE\", write nothing\n"
    "  -r, --recursive  walk each folder among the paths and examine every file\n"
    "                   in it whose name ends in .zip (any letter case)\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "One result line per archive on standard output, in argument order.\n"
    "Exit status: 0 when every archive was patched (or would be), 1 when any\n"
    "was not or the report could not be written, 2 for a usage error. With\n"
    "-r an archive without the fault is no failure: 1 only when an archive or\n"
    "folder could not be opened, read or written; a count goes to stderr.\n";

int UsageError() {
  std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
  return kUsageError;
}

// getopt_long's complaint in GNU's words, said here so that it reads the
// same on every platform (MinGW's getopt names the program by its path).
int OptionError(char** argv) {
  const std::string given = argv[optind - 1];
  if (given.rfind("--", 0) == 0 && optopt == 0)
    std::fprintf(stderr, "%s: unrecognized option '%s'\n", kProgram, given.c_str());
  else if (given.rfind("--", 0) == 0)
    std::fprintf(stderr, "%s: option '%s' doesn't allow an argument\n", kProgram,
                 given.substr(0, given.find('=')).c_str());
  else
    std::fprintf(stderr, "%s: invalid option -- '%c'\n", kProgram, optopt);
  return UsageError();
}

// What a run came to, for its status and, with -r, its count.
struct Tally {
  int patched = 0;
  int without_fault = 0;
  int failed = 0;

  void Count(const PatchOutcome& outcome) {
    if (Succeeded(outcome))
      ++patched;
    else if (outcome.result == PatchResult::kSignatureNotFound ||
             outcome.result == PatchResult::kSignature2NotFound)
      ++without_fault;
    else
      ++failed;
  }
};

// The status, made 1 when the report did not reach standard output.
int Closed(ReportOutput& output, int status) {
  return output.Close() || status != kAllPatched ? status : kSomeNotPatched;
}

}  // namespace

int RunCli(int argc, char** argv) {
  static const option kOptions[] = {
      {"dry-run", no_argument, nullptr, 'n'},
      {"recursive", no_argument, nullptr, 'r'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // OptionError says what was wrong
  ReportOutput output;
  PatchMode mode = PatchMode::kWrite;
  bool recursive = false;
  for (int option; (option = getopt_long(argc, argv, "nrhV", kOptions,
                                         nullptr)) != -1;) {
    switch (option) {
      case 'n':
        mode = PatchMode::kDryRun;
        break;
      case 'r':
        recursive = true;
        break;
      case 'h':
        output.Write(kUsage);
        return Closed(output, kAllPatched);
      case 'V':
        output.Write(std::string(kProgram) + " " ZIP64MEND_VERSION "\n");
        return Closed(output, kAllPatched);
      default:
        return OptionError(argv);
    }
  }
  if (optind >= argc) {
    std::fprintf(stderr, "%s: no archive given\n", kProgram);
    return UsageError();
  }

  // The repair does not depend on the report: a failed write of a line
  // does not stop the archives after it.
  Tally tally;
  const auto examine = [&](const std::string& name) {
    const PatchOutcome outcome = PatchArchive(PlatformFileSystem(), name, mode);
    tally.Count(outcome);
    output.Write(ResultLine(outcome, PrintableName(name)) + "\n");
  };
  const ArchiveWalkVisitor walk = {
      examine, [&](const std::string& folder) {
        ++tally.failed;
        output.Write(ResultLine({PatchResult::kCouldNotOpen}, PrintableName(folder)) + "\n");
      }};
  for (int i = optind; i < argc; ++i) {
    const std::string name = argv[i];
    if (recursive && IsFolder(name))
      WalkArchives(name, walk);
    else
      examine(name);
  }
  if (!recursive)
    return Closed(output, tally.patched == argc - optind ? kAllPatched : kSomeNotPatched);
  std::fprintf(stderr, "%s: %d %s, %d without the fault, %d failed\n", kProgram,
               tally.patched, mode == PatchMode::kDryRun ? "would be patched" : "patched",
               tally.without_fault, tally.failed);
  return Closed(output, tally.failed == 0 ? kAllPatched : kSomeNotPatched);
}

}  // namespace zip64mend
