// Zorvane: starts the client beside it with administrator rights through the `security` tool,
// waits for the tool and ends.
#include "clientpath.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

int main(int argc, char **argv)
{
    std::string client;
    try {
        client = clientPath(argc > 0 && argv[0] ? argv[0] : "");
    } catch (const std::bad_alloc &e) {
        std::fprintf(stderr, "Zorvane: out of memory while building the client path (%s)\n", e.what());
        return 1;
    }

    char tool[] = "security";
    char command[] = "execute-with-privileges";
    char *const args[] = {tool, command, client.data(), nullptr};
    pid_t pid = 0;
    // The tool's outcome is its own affair: a failed start or a failed run both end with 0. A
    // failed start is said, though, as nothing else would tell the user why no client came.
    const int error = posix_spawnp(&pid, tool, nullptr, nullptr, args, environ);
    if (error != 0) {
        std::fprintf(stderr, "Zorvane: cannot start %s: %s%s\n", tool, std::strerror(error),
                     error == ENOENT ? " (is it on PATH?)" : "");
        return 0;
    }
    while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
    }
    return 0;
}
