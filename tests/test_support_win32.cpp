// The test helpers that differ between systems, for Windows: directories under GetTempPathA,
// the runtime's one-argument _mkdir, and removal that tells directories from links by their
// attributes.
#include "test_support.h"

#include <cerrno>
#include <direct.h>
#include <process.h>
#include <stdexcept>
#include <windows.h>

std::string make_temp_dir() {
    char base[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof base, base);
    if (length == 0 || length > MAX_PATH)
        throw std::runtime_error("GetTempPathA failed");
    // The process and a count make the name unique among this run's directories; a name left
    // by an earlier run is passed over.
    static unsigned count = 0;
    std::string prefix = std::string(base, length) + "imgrecover-test-" + std::to_string(_getpid());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string path = prefix + "-" + std::to_string(count++);
        if (_mkdir(path.c_str()) == 0)
            return path;
        if (errno != EEXIST)
            break;
    }
    throw std::runtime_error("cannot create a directory in " + std::string(base, length));
}

void remove_tree(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    // A read-only file or directory could not be removed.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (directory && !link) {
        for (const std::string& name : listing_order(path))
            remove_tree(path + "\\" + name);
    }
    if (directory)
        RemoveDirectoryA(path.c_str());
    else
        DeleteFileA(path.c_str());
}

int make_directory(const std::string& path) {
    return _mkdir(path.c_str());
}

int make_symlink(const std::string&, const std::string&) {
    errno = ENOSYS;
    return -1;
}

bool make_fifo(const std::string&) {
    return false;
}

bool held_open(const std::string& path) {
    HANDLE handle = CreateFileW(wide_path(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

std::string enter_directory(const std::string& directory) {
    char previous[MAX_PATH + 1];
    if (_getcwd(previous, sizeof previous) == nullptr || _chdir(directory.c_str()) != 0)
        throw std::runtime_error("cannot enter " + directory);
    return previous;
}

std::wstring wide_path(const std::string& path) {
    if (path.empty())
        return std::wstring();
    int size = static_cast<int>(path.size());
    int length = MultiByteToWideChar(CP_ACP, 0, path.data(), size, nullptr, 0);
    if (length <= 0)
        throw std::runtime_error("cannot widen " + path);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.data(), size, &wide[0], length);
    return wide;
}
