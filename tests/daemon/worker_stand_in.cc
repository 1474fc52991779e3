// A stand-in for the background worker in tests of stopping it, run with the worker's argument
// (--daemon-run) so that it counts as one: it waits until a signal ends it. A SIGTERM that its
// starter left ignored does not.
#include <unistd.h>

int main() {
  for (;;) ::pause();
}
