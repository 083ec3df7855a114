// A stand-in for the OpenVPN daemon. Beside the path it was started under it records its argument
// vector and environment (NUL-separated) and its working directory, then detaches a child that keeps
// the same command line (and so the daemon name) for at most 30 s, and ends 300 ms later.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

extern char **environ;

namespace {

std::string g_folder;

void record(const char *name, const std::string &data)
{
    const std::string path = g_folder + "/" + name;
    const std::string part = path + ".part";
    FILE *file = std::fopen(part.c_str(), "wb");
    if (!file)
        std::exit(2);
    std::fwrite(data.data(), 1, data.size(), file);
    std::fclose(file);
    std::rename(part.c_str(), path.c_str());
}

std::string joined(char **list)
{
    std::string text;
    for (; *list; ++list) {
        text += *list;
        text += '\0';
    }
    return text;
}

void pause(long ms)
{
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) < 0 && errno == EINTR) {
    }
}

} // namespace

int main(int, char **argv)
{
    const std::string self = argv[0];
    const auto slash = self.rfind('/');
    g_folder = slash == std::string::npos ? std::string(".") : self.substr(0, slash);

    record("argv", joined(argv));
    record("environ", joined(environ));
    char cwd[4096];
    record("cwd", std::string(getcwd(cwd, sizeof cwd) ? cwd : "") + '\0');

    const pid_t child = fork();
    if (child < 0)
        return 3;
    if (child == 0) {
        setsid();
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        pause(30000);
        _exit(0);
    }
    record("child", std::to_string(child));
    pause(300);
    record("done", "");
    return 0;
}
