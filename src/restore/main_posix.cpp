// The restore program on POSIX: its arguments are the system's bytes, read as names are.
#include "restore/restore.h"

#include <cstring>

int main(int argc, char** argv) {
    std::vector<PathText> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back();
        assign_system_text(arguments.back(), argv[i], std::strlen(argv[i]));
    }
    return run_restore(arguments);
}
