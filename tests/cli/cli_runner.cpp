/*
 * Gives CLI tests a private temporary directory and a way to run a program inside it. TScratchDir
 * creates a directory named after the process id and a random number, and deletes the whole tree
 * when the object is destroyed. runExecutable forks a child, sends the child's stdout into a pipe,
 * changes into the directory, adds the environment entries and execs the program. The parent reads
 * stdout until end of file and then collects the exit status.
 */
#include "cli/cli_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace qdat::testing {

TScratchDir::TScratchDir() {
    std::random_device rd;
    // The random suffix keeps directories of concurrent test processes, or of several objects in
    // one process, apart.
    path_ = std::filesystem::temp_directory_path() /
            ("qdat_cli_" + std::to_string(::getpid()) + "_" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

TScratchDir::~TScratchDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

void TScratchDir::write(const std::string& name, const std::string& content) const {
    const auto file = path_ / name;
    // Creating the parent directories lets names such as "sub/a.json" be written.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

std::string TScratchDir::read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool TScratchDir::exists(const std::string& name) const {
    return std::filesystem::exists(path_ / name);
}

std::string builtProgram(const std::string& name) { return std::string(QDAT_BINARY_DIR) + "/" + name; }

TProgramRun runProgram(const TScratchDir& dir, const std::vector<std::string>& args,
                       const std::vector<std::string>& env) {
    return runExecutable(builtProgram("qdat_parser"), dir, args, env);
}

TProgramRun runExecutable(const std::string& program, const TScratchDir& dir, const std::vector<std::string>& args,
                          const std::vector<std::string>& env) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // In the child, stdout becomes the pipe's write end and both original descriptors are closed;
    // stderr stays the test's own.
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        // Status 126 marks a failed chdir, apart from 127 for a failed exec.
        if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
        // putenv runs in the child only, so the test process's own environment is left as it was.
        for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    TProgramRun run;
    // The write end was closed above, so read returns 0 once the child exits. Reading to the end
    // before waitpid means a child with more output than the pipe holds is never left blocked.
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal reports -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string fixture(const std::string& relative) {
    std::ifstream in(std::string(QDAT_TEST_DATA_DIR) + "/" + relative, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + relative);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace qdat::testing
