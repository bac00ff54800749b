#pragma once
// Runs the built qdat_parser in a fresh temporary directory, as a user would.
#include <filesystem>
#include <string>
#include <vector>

namespace qdat::testing {

struct TProgramRun {
    std::string out;  // stdout bytes
    int status = -1;  // exit status
};

class TScratchDir {
public:
    TScratchDir();
    ~TScratchDir();
    const std::filesystem::path& path() const { return path_; }
    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;

private:
    std::filesystem::path path_;
};

// Runs program (a path, or a name looked up on PATH) in dir. Arguments are passed without a
// shell; env entries are "NAME=value". Status 127 when the program cannot be started.
TProgramRun runExecutable(const std::string& program, const TScratchDir& dir,
                          const std::vector<std::string>& args, const std::vector<std::string>& env = {});
// The path of a program of this build ("qdat_gsf").
std::string builtProgram(const std::string& name);
// runExecutable of the built qdat_parser.
TProgramRun runProgram(const TScratchDir& dir, const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {});

std::string fixture(const std::string& relative);  // contents of tests/data/<relative>

}  // namespace qdat::testing
