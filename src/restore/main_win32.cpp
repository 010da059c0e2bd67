// The restore program on Windows: its arguments come as the system's UTF-16 text.
#include "restore/restore.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<PathText> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return run_restore(arguments);
}
