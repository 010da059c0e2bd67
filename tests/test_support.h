// Helpers shared by the unit and end-to-end tests: real temporary directories and files.
#pragma once

#include <string>
#include <vector>

// Creates a fresh directory under the system's temporary directory and returns its path.
std::string make_temp_dir();

// Removes `path` and everything below it (links are removed, never followed).
void remove_tree(const std::string& path);

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

// The SHA-1 of `bytes` as 40 lowercase hexadecimal digits, by a one-shot implementation of
// FIPS 180-4 that shares no code with the program.
std::string reference_sha1(const std::string& bytes);

// The names in `directory` in the order the file system lists them, without "." and "..".
std::vector<std::string> listing_order(const std::string& directory);

// Makes `directory` the working directory and returns the previous one.
std::string enter_directory(const std::string& directory);
