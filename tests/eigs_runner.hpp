// Running varnel-eigs (or another program) as a whole process from the tests,
// each test in a scratch directory of its own.
#ifndef VARNEL_TESTS_EIGS_RUNNER_HPP
#define VARNEL_TESTS_EIGS_RUNNER_HPP

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace eigs_runner {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/// This process's scratch area, so that two test runs on one machine never
/// share files; removed when the tests end.
inline fs::path process_scratch()
{
    return fs::path(::testing::TempDir()) / ("varnel_eigs." + std::to_string(getpid()));
}

struct scratch_cleanup : ::testing::Environment {
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(process_scratch(), ignored);
    }
};
inline auto* const cleanup = ::testing::AddGlobalTestEnvironment(new scratch_cleanup);

/// A directory of its own for each test.
inline fs::path scratch_dir()
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path dir = process_scratch()
                   / (std::string(test->test_suite_name()) + "." + test->name());
    fs::create_directories(dir);
    return dir;
}

struct outcome {
    int code;
    std::string out;
    std::string err;
};

/// Runs a program with the arguments (already quoted as needed) under sh,
/// with prefix (such as a ulimit command) before it and standard output
/// sent to out_path (the scratch directory's "out" when empty).
inline outcome run_program(const std::string& program, const std::string& arguments,
                           const std::string& prefix = "", const std::string& out_path = "")
{
    const fs::path dir = scratch_dir();
    const std::string out = out_path.empty() ? (dir / "out").string() : out_path;
    const std::string command = prefix + "'" + program + "' " + arguments + " >'" + out
                                + "' 2>'" + (dir / "err").string() + "' </dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            out_path.empty() ? read_file(dir / "out") : std::string(), read_file(dir / "err")};
}

/// The numbers following each "name": in a JSON document, in order.
inline std::vector<double> json_numbers(const std::string& text, const std::string& name)
{
    std::vector<double> values;
    const std::string key = "\"" + name + "\": ";
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
        values.push_back(std::strtod(text.c_str() + at + key.size(), nullptr));
    return values;
}

inline outcome eigs(const std::string& arguments)
{
    return run_program(VARNEL_EIGS_PROGRAM, arguments);
}

} // namespace eigs_runner

#endif
