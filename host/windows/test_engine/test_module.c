/* The application module of the host's tests (data\app.so): it prints the arguments it was
   given and takes a moment before its first frame, as the real module's start-up does. */
#include <stdio.h>

__declspec(dllexport) int corvel_module_main(int argc, const char* const* argv) {
  printf("module: %d arguments\n", argc);
  for (int i = 0; i < argc; ++i) printf("module: argument: %s\n", argv[i]);
  fflush(stdout);
  return 300;
}
