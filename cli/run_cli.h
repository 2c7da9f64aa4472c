// zip64mend-cli: the patch over a list of archives, one result line each.
#ifndef ZIP64MEND_CLI_RUN_CLI_H_
#define ZIP64MEND_CLI_RUN_CLI_H_

namespace zip64mend {

// Exit statuses.
constexpr int kAllPatched = 0;
constexpr int kSomeNotPatched = 1;
constexpr int kUsageError = 2;

// Parses the arguments (names as the system's bytes) and patches each
// archive in order, writing its line to stdout as soon as it is done.
int RunCli(int argc, char** argv);

}  // namespace zip64mend

#endif  // ZIP64MEND_CLI_RUN_CLI_H_
