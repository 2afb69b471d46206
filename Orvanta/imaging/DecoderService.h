#pragma once

// The decoder process's side: runs in the helper executable beside the app, serving the decodes
// the app sends over its socket (descriptor 3) until the app goes; `argv[1]` is the app's pid. It
// dies with the app. Before it reads anything from outside it loads what decodes need (Qt's image
// plugins), then limits itself (memory, CPU, open files) and installs a syscall filter under which
// nothing but decoding is allowed. Returns the process's exit code.
int runDecoderService(int argc, char **argv);
