#pragma once

// The decoders' side, run by the helper executable beside the app: a fork server that serves the
// app's requests over its socket (descriptor 3) until the app goes, `argv[1]` being the app's pid.
// It dies with the app. It holds the format libraries and no toolkit, builds the syscall filter
// once, then reads nothing but the app's fixed-size requests: for each picture it forks a
// child, which before it reads a byte keeps only its channel and output, limits itself (memory,
// CPU, open files) and loads the filter, under which nothing but decoding is allowed (no thread, no
// process); the child serves one request and ends. Returns the server's exit code.
int runDecoderService(int argc, char **argv);
