// skw-sandbox-exec: runs a program under a sandbox profile, as /usr/bin/sandbox-exec does on macOS.

#include "tools/skw-sandbox-exec/src/cli.h"

int main(int argc, char** argv) { return skw::sandbox_exec::run_cli(argc, argv); }
