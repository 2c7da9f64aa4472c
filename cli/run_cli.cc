#include "cli/run_cli.h"

#include <getopt.h>

#include <cstdio>
#include <string>

#include "cli/console.h"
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
    "Usage: zip64mend-cli [-n|--dry-run] [-r|--recursive] [-v|--verbose] [--] PATH...\n"
    "Repairs ZIP64 archives that strict readers refuse for one faulty byte in\n"
    "their tail, in place: a ZIP64 end record giving its size as 56 instead\n"
    "of 44, and a ZIP64 locator counting 0 disks instead of 1.\n"
    "\n"
    "  -n, --dry-run    verify only: report \"Would patch: ARCHIVE\", write nothing\n"
    "  -r, --recursive  walk each folder among the paths and examine every file\n"
    "                   in it whose name ends in .zip (any letter case); links\n"
    "                   below the paths are not followed\n"
    "  -v, --verbose    say on stderr each byte written (or, with -n, that would\n"
    "                   be): its offset, its field, its old and new value\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "One result line per archive on standard output, in argument order.\n"
    "Exit status: 0 when every archive was patched (or would be), 1 when any\n"
    "was not or the report could not be written, 2 for a usage error. With\n"
    "-r an archive without the fault is no failure: 1 only when an archive or\n"
    "folder could not be opened, read or written; a count goes to stderr.\n";

void Say(const std::string& text) { WriteStream(stderr, std::string(kProgram) + ": " + text + "\n"); }

int UsageError() {
  WriteStream(stderr, std::string("Try '") + kProgram + " --help' for more information.\n");
  return kUsageError;
}

// getopt_long's complaint in GNU's words, said here so that it reads the
// same on every platform (MinGW's getopt names the program by its path).
// A long option always moves optind past itself; a bad letter inside a
// cluster of short options may not, so only optopt names that one.
int OptionError(char** argv) {
  const std::string given = argv[optind - 1];
  const bool long_with_argument =
      given.rfind("--", 0) == 0 && given.find('=') != std::string::npos;
  if (optopt == 0)
    Say("unrecognized option '" + PrintableName(given) + "'");
  else if (long_with_argument)
    Say("option '" + PrintableName(given.substr(0, given.find('='))) +
        "' doesn't allow an argument");
  else
    Say("invalid option -- '" + PrintableName(std::string(1, static_cast<char>(optopt))) + "'");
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
      {"verbose", no_argument, nullptr, 'v'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // OptionError says what was wrong
  ReportOutput output;
  PatchMode mode = PatchMode::kWrite;
  bool recursive = false;
  bool verbose = false;
  for (int option; (option = getopt_long(argc, argv, "nrvhV", kOptions,
                                         nullptr)) != -1;) {
    switch (option) {
      case 'n':
        mode = PatchMode::kDryRun;
        break;
      case 'r':
        recursive = true;
        break;
      case 'v':
        verbose = true;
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
    Say("no archive given");
    return UsageError();
  }

  // The repair does not depend on the report: a failed write of a line
  // does not stop the archives after it.
  Tally tally;
  const auto examine = [&](FileSystem& where, const std::string& opened_as,
                           const std::string& name) {
    // A reader that has gone wants no more: stop before the repair, not
    // after it, so no archive is repaired without its line.
    EndIfReaderGone(stdout);
    const PatchOutcome outcome = PatchArchive(where, opened_as, mode);
    tally.Count(outcome);
    if (verbose)
      for (int k = 0; k < outcome.repair_count; ++k)
        Say(PrintableName(name) + ": " + RepairText(outcome.repairs[k]));
    output.Write(ResultLine(outcome, PrintableName(name)) + "\n");
  };
  const ArchiveWalkVisitor walk = {
      [&](const FoundArchive& archive) {
        examine(*archive.folder, archive.entry, archive.name);
      },
      [&](const std::string& folder) {
        ++tally.failed;
        output.Write(ResultLine({PatchResult::kCouldNotOpen}, PrintableName(folder)) + "\n");
      }};
  for (int i = optind; i < argc; ++i) {
    const std::string name = argv[i];
    if (recursive && IsFolder(name))
      WalkArchives(name, walk);
    else
      examine(PlatformFileSystem(), name, name);
  }
  if (!recursive)
    return Closed(output, tally.patched == argc - optind ? kAllPatched : kSomeNotPatched);
  Say(std::to_string(tally.patched) +
      (mode == PatchMode::kDryRun ? " would be patched, " : " patched, ") +
      std::to_string(tally.without_fault) + " without the fault, " +
      std::to_string(tally.failed) + " failed");
  return Closed(output, tally.failed == 0 ? kAllPatched : kSomeNotPatched);
}

}  // namespace zip64mend
