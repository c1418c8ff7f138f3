// Runs one command as a user would start it and prints "SECONDS PEAK-KB EXIT-STATUS": the wall
// time from its start to its end, its peak memory (resident set) and how it ended. Standard
// input, output and errors go to /dev/null. bench/cobol/run times both run-times through it, so
// that the two are started and timed the same way.
//
//   timed_run DIR COMMAND [ARGUMENTS...]     (COMMAND runs in DIR)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: timed_run DIR COMMAND [ARGUMENTS...]\n");
        return 64;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || ::chdir(argv[1]) != 0) ::_exit(127);
        for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
        ::execvp(argv[2], argv + 2);
        ::_exit(127);
    }
    if (child < 0) return 1;
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) return 1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.6f %ld %d\n", seconds, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    return 0;
}
