/*
 * Process entry: hands the command line and the inherited environment to helper_main and returns
 * its exit code.
 */
#include "skw-helper/src/args.h"
#include "skw-helper/src/entry.h"
#include "skw-helper/src/environment.h"

#include <unistd.h>

int main(int argc, char** argv) {
  return skw::helper::helper_main(skw::helper::args_from_argv(argc, argv),
                                  skw::helper::Environment::from_envp(environ));
}
