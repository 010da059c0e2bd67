// Starts a Windows program with some of its standard handles missing, as Windows can start a
// process (from a service, a scheduled task or a program without a console), waits for it and
// ends with its exit status. The end-to-end tests run it under Wine, where closing a descriptor
// on the Linux side does not leave a handle missing: Wine puts one of its own in its place.
//
// Usage: start_without_handles MISSING PROGRAM [ARGUMENT...]. MISSING holds a letter for each
// handle to leave out (i: input, o: output, e: error) or is "-"; the others are this process's.
#include <string>
#include <windows.h>

namespace {

// Quotes each word for the child's command line; the tests' words hold no quote.
std::wstring command_line(int count, wchar_t** words) {
    std::wstring line;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            line += L' ';
        line += L'"';
        line += words[i];
        line += L'"';
    }
    return line;
}

// An inheritable copy of this process's standard handle `id`, or none.
HANDLE inherited(DWORD id) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(id), GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3)
        return 125;
    const std::wstring missing = argv[1];
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE* slots[] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
    for (int i = 0; i < 3; ++i)
        *slots[i] = missing.find(L"ioe"[i]) == std::wstring::npos ? inherited(ids[i]) : nullptr;
    std::wstring line = command_line(argc - 2, argv + 2);
    PROCESS_INFORMATION process;
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return 126;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 127;
    GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
}
