#pragma once

// The decoder process's side: runs in the helper executable beside the app, serving the decodes
// the app sends over `socket` until the app goes. Before it reads anything from outside it loads
// what decodes need (Qt's image plugins), then limits itself (memory, CPU, open files) and installs
// a syscall filter after which it opens no file, makes no socket and starts no program. Returns
// the process's exit code.
int runDecoderService(int socket);
