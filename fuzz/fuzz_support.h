#pragma once
// What the fuzz targets share: quiet console output and a scratch file of the process's own.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <unistd.h>

namespace qx::fuzz {

// The code under test writes console lines; millions of them would only slow the fuzzer down.
inline void quiet_console() {
    std::cout.rdbuf(nullptr);
    std::cerr.rdbuf(nullptr);
}

// A file in memory-backed /dev/shm when there is one, named after this process.
inline std::filesystem::path scratch_file(const std::string& name) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                                     : std::filesystem::temp_directory_path();
    const auto dir = base / ("qx-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir, ec);
    return dir / name;
}

inline void write_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline std::string text_of(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A fault the fuzzer should stop at: a broken promise of the code under test.
[[noreturn]] inline void fail(const char* what) {
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

}  // namespace qx::fuzz
