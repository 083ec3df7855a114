// security: `security execute-with-privileges PATH` runs the program PATH with administrator
// rights, directly when already root, else through pkexec with the caller's session kept.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What the started program needs to open its window on the caller's display and to find the
// caller's data folder and keyring; pkexec clears the environment.
constexpr const char *keptVariables[] = {
    "DISPLAY", "XAUTHORITY",    "WAYLAND_DISPLAY",          "XDG_RUNTIME_DIR",
    "HOME",    "XDG_DATA_HOME", "DBUS_SESSION_BUS_ADDRESS",
};

int usage()
{
    std::fputs("usage: security execute-with-privileges PATH\n"
               "Runs the program PATH, without arguments, with administrator rights.\n",
               stderr);
    return 2;
}

int failure(const std::string &what)
{
    std::fprintf(stderr, "security: %s\n", what.c_str());
    return 1;
}

int runAsRoot(char *program)
{
    char *const args[] = {program, nullptr};
    execv(program, args);
    return failure("cannot run " + std::string(program) + ": " + std::strerror(errno));
}

// pkexec also moves to root's home, so the folder and a relative PATH are passed on resolved.
int runThroughPkexec(const char *program)
{
    std::error_code error;
    const std::string cwd = std::filesystem::current_path(error).string();
    if (error)
        return failure("cannot determine the current folder: " + error.message());
    const std::string target = program[0] == '/' ? std::string(program) : cwd + '/' + program;
    // env would take such a word for a variable assignment instead of the program.
    if (target.find('=') != std::string::npos)
        return failure("cannot run " + target + " through pkexec: its path holds '='");

    std::vector<std::string> words{"pkexec", "/usr/bin/env", "--chdir=" + cwd};
    for (const char *name : keptVariables) {
        if (const char *value = std::getenv(name))
            words.push_back(std::string(name) + '=' + value);
    }
    words.push_back(target);

    std::vector<char *> args;
    for (std::string &word : words)
        args.push_back(word.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    return failure(std::string("cannot start pkexec: ") + std::strerror(errno));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || std::strcmp(argv[1], "execute-with-privileges") != 0 || argv[2][0] == '\0')
        return usage();
    return geteuid() == 0 ? runAsRoot(argv[2]) : runThroughPkexec(argv[2]);
}
