#include "cli/run_cli.h"

int main(int argc, char** argv) { return zip64mend::RunCli(argc, argv); }
