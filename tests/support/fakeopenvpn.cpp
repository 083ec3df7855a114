// A stand-in for the OpenVPN daemon. Beside the path it was started under it records its argument
// vector and environment (NUL-separated), its working directory, its ids, the descriptors it was
// given, what it reads from the handed profile (fd 3) and password (fd 5) through /dev/fd as the
// daemon does, and what writing to the profile gives; it writes a log line through /dev/fd/4 as the
// daemon opens its log. Then it detaches a child that keeps the same command line (and so the daemon
// name) for at most 30 s, and ends 300 ms later.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/fsuid.h>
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

// What opening /dev/fd/<fd> and reading it gives; nothing recorded when it cannot be opened.
void recordHanded(const char *name, int fd)
{
    const int copy = open(("/dev/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (copy < 0)
        return;
    std::string data;
    char buffer[65536];
    for (ssize_t n; (n = read(copy, buffer, sizeof buffer)) > 0;)
        data.append(buffer, size_t(n));
    close(copy);
    record(name, data);
}

std::string openDescriptors()
{
    std::string list;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return list;
    for (dirent *entry; (entry = readdir(dir));)
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(dir))
            list += std::string(entry->d_name) + '\0';
    closedir(dir);
    return list;
}

std::string errorOf(int result)
{
    return result < 0 ? std::to_string(errno) : "0";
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
    record("fds", openDescriptors());
    // uid, euid and the file-system uid (setfsuid with an invalid id only reports it).
    record("ids", std::to_string(getuid()) + '\0' + std::to_string(geteuid()) + '\0' +
                      std::to_string(setfsuid(uid_t(-1))) + '\0');
    recordHanded("profile", 3);
    recordHanded("password", 5);
    // The errno of a write, a truncation and a growth of the handed profile, each "0" when it worked.
    record("profile-changes", errorOf(int(write(3, "x", 1))) + '\0' + errorOf(ftruncate(3, 0)) + '\0' +
                                  errorOf(ftruncate(3, 1 << 20)) + '\0');
    const int log = open("/dev/fd/4", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log >= 0) {
        const std::string line = "fake daemon log line\n";
        if (write(log, line.data(), line.size()) != ssize_t(line.size()))
            return 4;
        close(log);
    }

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
