// The test helpers that differ between systems, for POSIX: mkdtemp, lstat, symlink.
#include "test_support.h"

#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

std::string make_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/imgrecover-test-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void remove_tree(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        return;
    if (S_ISDIR(status.st_mode)) {
        chmod(path.c_str(), 0700);
        for (const std::string& name : listing_order(path))
            remove_tree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

int make_directory(const std::string& path) {
    return mkdir(path.c_str(), 0700);
}

int make_symlink(const std::string& target, const std::string& path) {
    return symlink(target.c_str(), path.c_str());
}

std::string enter_directory(const std::string& directory) {
    char previous[4096];
    if (getcwd(previous, sizeof previous) == nullptr || chdir(directory.c_str()) != 0)
        throw std::runtime_error("cannot enter " + directory);
    return previous;
}
