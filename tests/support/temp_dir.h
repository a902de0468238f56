#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace test_support {

// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes. File tests work in it instead of anywhere shared.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // The directory as the string the commands take as `app_data_dir`.
    std::string str() const { return m_path.string(); }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Whole-file helpers for arranging and inspecting the files the commands use.
void write_file(const std::filesystem::path&, std::string_view content);
std::string read_file(const std::filesystem::path&);
// The names directly in a directory; temporary files left behind by a write would show up here.
std::set<std::string> entries_of(const std::filesystem::path& directory);
// The permission bits of a file (e.g. 0600).
unsigned mode_of(const std::filesystem::path&);

}
