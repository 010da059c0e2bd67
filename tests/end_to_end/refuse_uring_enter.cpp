// refuse_uring_enter: starts a program in which the system answers every io_uring_enter with one
// error, while io_uring_setup and every other call are allowed, as a container's seccomp
// profile or a security module that lets a ring be made but not used does.
//
//   refuse_uring_enter EPERM|ENOSYS|EINTR PROGRAM [ARGUMENT...]
//
// Exits with 126 when the filter cannot be installed and 127 when PROGRAM cannot be started.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int error_named(const char* name) {
    const struct {
        const char* name;
        int number;
    } errors[] = {{"EPERM", EPERM}, {"ENOSYS", ENOSYS}, {"EINTR", EINTR}};
    for (const auto& error : errors) {
        if (std::strcmp(error.name, name) == 0)
            return error.number;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int error = argc >= 3 ? error_named(argv[1]) : 0;
    if (error == 0) {
        std::fprintf(stderr,
                     "usage: refuse_uring_enter EPERM|ENOSYS|EINTR PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const unsigned answer = SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_enter, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, answer),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof *filter), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("refuse_uring_enter: seccomp");
        return 126;
    }
    execv(argv[2], argv + 2);
    std::perror("refuse_uring_enter: exec");
    return 127;
}
