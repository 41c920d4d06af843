/*
 * Gives each test its own scratch folder, built from the suite and test names, and reads and
 * writes whole files in binary mode so that line ends stay untouched.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

// Scratch files under the test folder's own directory, one subfolder per test.
inline std::string scratchPath(const std::string& name)
{
    // This is null outside a running test, so call it only from a test or its fixture.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path dir = std::filesystem::path(SPH_TEST_TMP) / info->test_suite_name() / info->name();
    std::filesystem::create_directories(dir);
    std::filesystem::path path = dir / name;
    std::filesystem::create_directories(path.parent_path());
    return path.string();
}

inline std::string writeScratchFile(const std::string& name, const std::string& content)
{
    std::string path = scratchPath(name);
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

inline std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
