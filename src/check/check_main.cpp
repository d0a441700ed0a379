// swipedrag-check: prints, one line per step, whether swipedrag can drag in
// the session it runs in, and what to do where it can not. The launcher runs
// it for `swipedrag-session --check` and gives it the installed udev rule's
// path.
//   swipedrag-check UDEV_RULE

#include <iostream>

#include "path_check.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: swipedrag-check UDEV_RULE\n";
    return 2;
  }
  return swipedrag::print_path_check(argv[1], std::cout);
}
