// dde_echo TOPIC: the echo server of the test client library, as a program
// that the benchmark starts in the monitor's place.
#include "tests/client/echo.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  return monclient::run_echo_server(argv[1]);
}
