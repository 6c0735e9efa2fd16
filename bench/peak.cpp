// Runs a command and reports, on its last line of standard error, the command's wall time and
// CPU time (user + system) in seconds and its peak resident memory in KiB:
//
//   bench_peak COMMAND [ARGUMENT...]      ->   "peak: WALL CPU MAXRSS_KIB"
//
// Why not measure from the benchmark's Python directly: Linux keeps a process's peak resident
// memory across exec, and a child started from Python (fork or vfork) begins with Python's
// own peak, some 14 MiB, so every smaller figure would read as 14 MiB. Started from this small
// program, a command's figure is its own (this program's resident size, about 1 MiB at the
// fork, is the only lower bound). The exit status is the command's.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 2;
    }
    if (child == 0) {
        execv(argv[1], argv + 1);
        std::perror(argv[1]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        std::perror("wait4");
        return 2;
    }
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double wall = static_cast<double>(end.tv_sec - start.tv_sec) +
                        static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::fprintf(stderr, "peak: %.6f %.6f %ld\n", wall, cpu, usage.ru_maxrss);
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
