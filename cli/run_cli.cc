#include "cli/run_cli.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/check_progress.h"
#include "cli/console.h"
#include "cli/operands.h"
#include "words/printable_name.h"
#include "words/reason_text.h"
#include "words/tally.h"
#include "cli/report_output.h"
#include "platform/file.h"
#include "words/result_line.h"
#include "repair/zip64_patch.h"
#include "batch/archive_batch.h"

namespace zip64mend {
namespace {

constexpr char kProgram[] = "zip64mend-cli";

// The most -j takes.
constexpr int kMaxJobs = 256;

// --check and --inflate-limit have no short form.
constexpr int kCheckOption = 0x100;
constexpr int kInflateLimitOption = 0x101;

constexpr char kUsage[] =
    "Usage: zip64mend-cli [-n|--dry-run] [-r|--recursive] [-v|--verbose] [-j N]\n"
    "                     [--check] [--inflate-limit=SIZE] [--] PATH...\n"
    "Repairs ZIP archives that strict readers refuse for a known fault in their\n"
    "own metadata, writing only the verified bytes and never an entry's data:\n"
    "one byte in place for a ZIP64 end record giving its size as 56 instead of\n"
    "44 or a ZIP64 locator counting 0 disks instead of 1; the end record's\n"
    "counts, size or offset set to all ones where it holds them modulo 2^16\n"
    "or 2^32 beside ZIP64 records; a new central directory and end records\n"
    "appended after the archive for one written past 4 GiB or 65,535\n"
    "entries without ZIP64.\n"
    "\n"
    "  -n, --dry-run    verify only: report \"Would patch: ARCHIVE\", write nothing\n"
    "  -r, --recursive  walk each folder among the paths and examine every file\n"
    "                   in it whose name ends in .zip (any letter case); links\n"
    "                   below the paths are not followed\n"
    "  -v, --verbose    say on stderr each byte written (or, with -n, that would\n"
    "                   be): its offset, its field, its old and new value\n"
    "  -j, --jobs=N     repair up to N archives at once (default 16; 1: one after\n"
    "                   the other); lines still come in the order of the names\n"
    "      --check      read each archive's central directory whole, as it will be\n"
    "                   after the repair, and say on stderr whether it holds\n"
    "                   together as strict readers need (not the members' data:\n"
    "                   that is unzip -t's test); repair only where it does\n"
    "      --inflate-limit=SIZE\n"
    "                   in an archive written past ZIP64's limits without it,\n"
    "                   inflate its large entries to at most SIZE bytes in all\n"
    "                   (K, M, G, T: KiB to TiB; default 64G) to count their\n"
    "                   sizes; past that the archive is left as it was\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "One result line per archive on standard output, in argument order.\n"
    "Exit status: 0 when every archive was patched (or would be), 1 when any\n"
    "was not or the report could not be written, 2 for a usage error. With\n"
    "-r an archive without the fault is no failure: 1 only when an archive or\n"
    "folder could not be opened, read or written; a count goes to stderr.\n"
    "With --check the status answers the check: 0 when every archive is sound\n"
    "afterwards (repaired, or sound already; with -n, once repaired), else 1.\n";

void Say(const std::string& text) { WriteStream(stderr, std::string(kProgram) + ": " + text + "\n"); }

int UsageError() {
  WriteStream(stderr, std::string("Try '") + kProgram + " --help' for more information.\n");
  return kUsageError;
}

// getopt names a bad short option by one byte; a letter of UTF-8 ("-é")
// has more, and the message names the whole of it, from the argument that
// holds it.
std::string WholeCharacter(char** argv, int option) {
  const auto lead = static_cast<unsigned char>(option);
  const int length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  for (int k : {optind - 1, optind}) {
    if (k < 1 || argv[k] == nullptr || argv[k][0] != '-') continue;
    const std::string given = argv[k];
    const size_t at = given.find(static_cast<char>(option), 1);
    if (at != std::string::npos) return given.substr(at, static_cast<size_t>(length));
  }
  return std::string(1, static_cast<char>(option));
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
    Say("invalid option -- '" + PrintableName(WholeCharacter(argv, optopt)) + "'");
  return UsageError();
}

bool ParseJobs(const char* text, int* jobs) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > kMaxJobs) return false;
  *jobs = static_cast<int>(value);
  return true;
}

// "64G": bytes, or KiB to TiB with K, M, G or T; 1 at least.
bool ParseSize(const char* text, uint64_t* size) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || value == 0) return false;
  int shift = 0;
  if (*end != '\0') {
    const char* const units = "KMGT";
    const char* unit = std::strchr(units, std::toupper(static_cast<unsigned char>(*end)));
    if (unit == nullptr || end[1] != '\0') return false;
    shift = 10 * static_cast<int>(unit - units + 1);
  }
  if (value > (UINT64_MAX >> shift)) return false;
  *size = static_cast<uint64_t>(value) << shift;
  return true;
}

// The status, made 1 when the report did not reach standard output.
int Closed(ReportOutput& output, int status) {
  return output.Close() || status != kAllPatched ? status : kSomeNotPatched;
}

// Whether a checked archive is sound once this run is over: its check held
// (of the archive as the repair leaves it), no strict reader refuses it (a
// warning is no refusal), and the repair, if any, was made, or would be
// without -n.
bool SoundAfter(const BatchLine& line, PatchMode mode) {
  if (!line.checked || !line.check.sound || IsRefusal(line.check.caveat)) return false;
  switch (line.outcome.result) {
    case PatchResult::kPatchOk:
    case PatchResult::kSignatureNotFound:
    case PatchResult::kSignature2NotFound:
      return true;
    case PatchResult::kWouldPatch:
      return mode == PatchMode::kDryRun;
    default:
      return false;
  }
}

}  // namespace

int RunCli(int argc, char** argv) {
  static const option kOptions[] = {
      {"dry-run", no_argument, nullptr, 'n'},
      {"recursive", no_argument, nullptr, 'r'},
      {"verbose", no_argument, nullptr, 'v'},
      {"jobs", required_argument, nullptr, 'j'},
      {"check", no_argument, nullptr, kCheckOption},
      {"inflate-limit", required_argument, nullptr, kInflateLimitOption},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // OptionError says what was wrong
  ReportOutput output;
  PatchMode mode = PatchMode::kWrite;
  bool recursive = false;
  bool verbose = false;
  bool check = false;
  int jobs = kDefaultJobs;
  uint64_t inflate_limit = kDefaultInflateLimit;
  for (int option; (option = getopt_long(argc, argv, ":nrvj:hV", kOptions,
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
      case kCheckOption:
        check = true;
        break;
      case kInflateLimitOption:
        if (!ParseSize(optarg, &inflate_limit)) {
          Say("invalid inflate limit '" + PrintableName(optarg) +
              "': a number of bytes, or of KiB to TiB with K, M, G or T (64G)");
          return UsageError();
        }
        break;
      case 'j':
        if (!ParseJobs(optarg, &jobs)) {
          Say("invalid number of jobs '" + PrintableName(optarg) + "': 1 to " +
              std::to_string(kMaxJobs));
          return UsageError();
        }
        break;
      case 'h':
        output.Write(kUsage);
        return Closed(output, kAllPatched);
      case 'V':
        output.Write(std::string(kProgram) + " " ZIP64MEND_VERSION "\n");
        return Closed(output, kAllPatched);
      case ':': {  // the leading ':' of the option string tells this apart
        const std::string given = argv[optind - 1];
        // BSD's and MinGW's getopt_long also answer ':' for an argument
        // given to a long option that takes none.
        if (given.rfind("--", 0) == 0 && given.find('=') != std::string::npos)
          return OptionError(argv);
        if (given.rfind("--", 0) == 0)
          Say("option '" + PrintableName(argv[optind - 1]) + "' requires an argument");
        else
          Say("option requires an argument -- '" +
              PrintableName(std::string(1, static_cast<char>(optopt))) + "'");
        return UsageError();
      }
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
  BatchOptions options;
  options.mode = mode;
  options.jobs = jobs;
  options.walk_folders = recursive;
  options.check = check;
  options.inflate_limit = inflate_limit;
  // With --check: every archive named is sound after this run (with -n,
  // after the run without it).
  bool all_sound = true;
  CheckProgress progress(stderr);
  BatchCallbacks callbacks;
  callbacks.line = [&](const BatchLine& line) {
    tally.Count(line.outcome.result);
    if (verbose)
      for (const FieldRepair& repair : line.outcome.repairs)
        Say(PrintableName(line.name) + ": " + RepairText(repair));
    progress.Clear();
    output.Write(ResultLine(line.outcome, PrintableName(line.name)) + "\n");
    // Why, right after the line, for people; standard output stays as
    // scripts read it.
    const std::string reason = ReasonText(line.outcome);
    if (!reason.empty()) Say(PrintableName(line.name) + ": " + reason);
    if (line.checked) Say(PrintableName(line.name) + ": " + CheckText(line.check));
    all_sound &= SoundAfter(line, mode);
  };
  // A reader that has gone wants no more: stop before a repair, not after
  // it, so no archive is started once nobody reads its line.
  callbacks.before_archive = [] { EndIfReaderGone(stdout); };
  callbacks.check_progress = [&progress](const std::string& name, uint64_t done, uint64_t total) {
    progress.Show(PrintableName(name), done, total);
  };
  try {
    RunArchiveBatch(
        BatchNames(ExpandOperands(std::vector<std::string>(argv + optind, argv + argc), recursive)),
        options, callbacks);
  } catch (const BatchFailed& failure) {
    // After the lines it gave: the archives before, and those in hand.
    Say(FailureText(failure));
    return Closed(output, kSomeNotPatched);
  }
  progress.Clear();
  if (recursive) Say(tally.Text(mode == PatchMode::kDryRun));
  if (check) return Closed(output, all_sound ? kAllPatched : kSomeNotPatched);
  if (!recursive)
    return Closed(output, tally.failed == 0 && tally.without_fault == 0 ? kAllPatched
                                                                         : kSomeNotPatched);
  return Closed(output, tally.failed == 0 ? kAllPatched : kSomeNotPatched);
}

}  // namespace zip64mend
