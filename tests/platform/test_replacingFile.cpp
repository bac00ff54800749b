// Every file the programs write is written whole: the built programs run on a simulated survey
// with a file-size limit that stops their writes part way, or are killed while they write, and
// an earlier file of the output's name must come through byte for byte, with no temporary left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_runner.h"
#include "gridfiles/Unit_MPA.h"
#include "import/unit_importTemplate.h"
#include "platform/folder_entries.h"
#include "platform/platform_error.h"

namespace qdat {
namespace {

using testing::builtProgram;
using testing::TProgramRun;
using testing::TScratchDir;

namespace fs = std::filesystem;

// The defaults impose no file-size limit and a umask of 022.
struct TChildLimits {
    rlim_t fileSize = RLIM_INFINITY;  // writes beyond it fail with EFBIG (SIGXFSZ ignored)
    mode_t umask = 022;
};

// Starts program in dir; its stdout goes to outFd (closed in the parent by the caller).
pid_t start(const std::string& program, const TScratchDir& dir, const std::vector<std::string>& args, int outFd,
            const TChildLimits& limits) {
    // The parent gets the child's pid at once; only the child goes on.
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::dup2(outFd, STDOUT_FILENO);
    // Exit codes 126 and 127 mark a failed chdir or exec in the child, apart from the program's
    // own results.
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limits are both set; they and the umask survive the execv.
    const rlimit limit{limits.fileSize, limits.fileSize};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::umask(limits.umask);
    // The program path is argv[0]; execv takes char*, and the strings outlive the call.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

TProgramRun run(const std::string& program, const TScratchDir& dir, const std::vector<std::string>& args,
                const TChildLimits& limits = {}) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = start(builtProgram(program), dir, args, fds[1], limits);
    ::close(fds[1]);
    TProgramRun result;
    char buffer[65536];
    // The pipe is read to its end before waitpid, so a child with much output cannot block on a
    // full pipe. The end comes only because the parent closed its write end.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal reports -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

mode_t permissions(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A survey and its GSF, made once.
class WrittenWhole : public ::testing::Test {
protected:
    // One simulated survey with a fixed seed and its GSF, shared by every test in the suite. They
    // live in a heap folder that stays until TearDownTestSuite.
    static void SetUpTestSuite() {
        dir_ = new TScratchDir;
        ASSERT_EQ(run("qdat_survey_sim", *dir_, {"-n", "300", "--seed", "5", "-o", "survey.json"}).status, 0);
        const TProgramRun gsf = run("qdat_parser", *dir_, {"survey.json", "-o", "s.gsf", "-q"});
        ASSERT_TRUE(dir_->exists("s.gsf")) << gsf.out;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static TScratchDir* dir_;
};

TScratchDir* WrittenWhole::dir_ = nullptr;

// Each case writes an earlier file under the target's name and runs with a 4096-byte limit. It
// then expects the write error, the case's status, the earlier bytes and an unchanged folder.
TEST_F(WrittenWhole, AWriteThatFailsPartWayKeepsTheEarlierFile) {
    const struct {
        const char* program;
        std::vector<std::string> args;
        const char* target;
        int status;
    } cases[] = {
        {"qdat_parser", {"survey.json", "-o", "a.csv"}, "a.csv", 0},
        {"qdat_parser", {"survey.json", "-o", "a.okp"}, "a.okp", 0},
        {"qdat_parser", {"survey.json", "-o", "a.gpx"}, "a.gpx", 0},
        {"qdat_parser", {"survey.json", "-o", "a.gsf"}, "a.gsf", 0},
        {"qdat_gsf", {"fit", "s.gsf", "-o", "c.csv", "-q"}, "c.csv", 1},
        {"qdat_gsf", {"fit", "w.gsf", "--write", "-q"}, "w.gsf", 1},
        {"qdat_gsf", {"plot", "s.gsf", "-o", "p.svg", "-q"}, "p.svg", 1},
        {"qdat_gsf", {"plot", "s.gsf", "-o", "p.png", "-q"}, "p.png", 1},
    };
    const std::string gsf = dir_->read("s.gsf");
    for (const auto& c : cases) {
        // The w.gsf case rewrites its own input, so its earlier content is a copy of the survey
        // GSF.
        const std::string earlier = c.target == std::string("w.gsf") ? gsf : std::string("earlier ") + c.target + "\n";
        dir_->write(c.target, earlier);
        // The target is already among these entries, so an equal listing afterwards means no
        // temporary remains.
        const std::set<std::string> before = test::folderEntries(dir_->path());
        const TProgramRun r = run(c.program, *dir_, c.args, {.fileSize = 4096});
        EXPECT_NE(r.out.find(std::string("\rError: Writing to file ") + c.target + " failed.\n"), std::string::npos)
            << c.target << ": " << r.out;
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_TRUE(dir_->read(c.target) == earlier) << c.target << " changed";
        EXPECT_EQ(test::folderEntries(dir_->path()), before) << c.target << ": a temporary was left";

        // Without the limit the same run replaces the file, so the limit is what stopped it.
        ASSERT_EQ(run(c.program, *dir_, c.args).status, 0) << c.target;
        // The replaced file is larger than the limit, so the limit is what stopped the limited
        // run.
        EXPECT_GT(fs::file_size(dir_->path() / c.target), 4096u) << c.target;
        EXPECT_EQ(test::folderEntries(dir_->path()), before) << c.target;
    }
}

// Writers the programs reach only through the library: run in a child so the limit stays there.
TEST_F(WrittenWhole, LibraryWritersKeepTheEarlierFileToo) {
    const fs::path folder = dir_->path() / "library";
    fs::create_directories(folder);
    const std::string parserFile = (folder / "t.parser").string(), gridFile = (folder / "g.mpa").string();
    const struct {
        const char* name;
        std::string path;
        std::string message;
        // Only captureless lambdas can convert to this plain function pointer.
        void (*write)(const std::string& path);
    } cases[] = {
        {"template", parserFile, "Unable to write file " + parserFile + ".",
         [](const std::string& path) {
             TImportTemplate t;
             // A template that cannot be read exits with 3, which the exit status check in the
             // parent reports.
             if (!t.readFromFile(std::string(QDAT_TEST_DATA_DIR) + "/cli/survey.parser")) ::_exit(3);
             t.writeToFile(path, false);
         }},
        {"grid", gridFile, "Stream write error",
         [](const std::string& path) {
             TMPA grid;
             TStringList headers;
             headers.add("A");
             headers.add("B");
             grid.Initialize(headers, 1000);
             grid.SaveAs(path);
         }},
    };
    for (const auto& c : cases) {
        dir_->write("library/" + fs::path(c.path).filename().string(), "earlier\n");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        // The child keeps the 64-byte limit to itself. It always exits with 0 and sends the
        // EQdatError text, or "no failure", through the pipe for the parent to compare.
        if (pid == 0) {
            ::close(fds[0]);
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{64, 64};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::string message = "no failure";
            try {
                c.write(c.path);
            } catch (const EQdatError& e) {
                message = e.what();
            }
            (void)!::write(fds[1], message.data(), message.size());
            ::_exit(0);
        }
        ::close(fds[1]);
        std::string message;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, size_t(n));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
        EXPECT_EQ(dir_->read("library/" + fs::path(c.path).filename().string()), "earlier\n") << c.name;
        // Only the earlier file may remain in the folder.
        EXPECT_EQ(test::folderEntries(folder).size(), 1u) << c.name << ": a temporary was left";
        // The folder is made afresh so the next case starts with just its own file.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
}

// Killed while the temporary grows, a run leaves the earlier file whole.
TEST_F(WrittenWhole, ARunKilledWhileItWritesKeepsTheEarlierFile) {
    TScratchDir dir;
    // A large survey makes the writing last long enough to be caught part way.
    ASSERT_EQ(run("qdat_survey_sim", dir, {"-n", "20000", "--seed", "6", "-o", "big.json"}).status, 0);
    for (const char* target : {"k.csv", "k.okp"}) {
        const std::string earlier = std::string("earlier ") + target + "\n";
        dir.write(target, earlier);
        const int devNull = ::open("/dev/null", O_WRONLY);
        const pid_t pid = start(builtProgram("qdat_parser"), dir, {"big.json", "-o", target, "-q"}, devNull, {});
        ::close(devNull);
        bool seen = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // The run is polled every millisecond for up to 120 s until an entry appears whose name
        // starts with the target's but is not the target: the temporary.
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            for (const std::string& name : test::folderEntries(dir.path()))
                if (name != target && name.rfind(target, 0) == 0) seen = true;
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(seen) << target << ": no temporary appeared";
        // A signalled end shows the kill came before the run had finished and replaced the file.
        ASSERT_TRUE(WIFSIGNALED(status)) << target << ": the run ended before it was killed";
        EXPECT_TRUE(dir.read(target) == earlier) << target << " changed";
    }
}

// A new file gets the umask's permissions, a replaced one keeps its own; a link stays a link
// and the file it names is replaced.
TEST_F(WrittenWhole, PermissionsAndLinksAreKept) {
    TScratchDir dir;
    fs::copy_file(dir_->path() / "survey.json", dir.path() / "survey.json");
    dir.write("kept.csv", "earlier\n");
    // 0604 differs from the 0640 that umask 027 gives, so a kept mode shows the replacement
    // preserved it.
    fs::permissions(dir.path() / "kept.csv", static_cast<fs::perms>(0604));
    dir.write("real/linked.csv", "earlier\n");
    fs::create_symlink("real/linked.csv", dir.path() / "link.csv");
    const TProgramRun r = run("qdat_parser", dir, {"survey.json", "-o", "new.csv", "kept.csv", "link.csv", "-q"},
                              {.umask = 027});
    ASSERT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    // 0666 less the umask 027 is 0640.
    EXPECT_EQ(permissions(dir.path() / "new.csv"), 0640u);
    EXPECT_EQ(permissions(dir.path() / "kept.csv"), 0604u);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.csv"));
    const std::string csv = dir.read("new.csv");
    EXPECT_GT(csv.size(), 4096u);
    EXPECT_EQ(dir.read("kept.csv"), csv);
    EXPECT_EQ(dir.read("real/linked.csv"), csv);
    // The listing shows that no temporary was left beside the outputs.
    EXPECT_EQ(test::folderEntries(dir.path()), (std::set<std::string>{"survey.json", "new.csv", "kept.csv", "link.csv", "real"}));
    EXPECT_EQ(test::folderEntries(dir.path() / "real"), std::set<std::string>{"linked.csv"});
}

}  // namespace
}  // namespace qdat
