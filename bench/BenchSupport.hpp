#pragma once
// Small helpers the end-to-end benchmarks share: running a command, reading a peer's env file, a
// scratch folder and a container of their own.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// Runs the command and waits for it; its exit status, or -1 when it could not run or was killed.
// `quiet` sends its output to /dev/null.
inline int run(std::vector<std::string> args, bool quiet = false) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// KEY=VALUE lines of a peer's env file.
inline std::map<std::string, std::string> readEnv(const std::string& path) {
    std::map<std::string, std::string> env;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return env;
}

// A new folder $TMPDIR/PREFIX-XXXXXX (/tmp without TMPDIR); empty when none could be made.
inline std::string scratchFolder(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    return ::mkdtemp(path.data()) ? path : std::string();
}

// The programs' container and sandbox of this process: SCRATCH/group and SCRATCH/sandbox.
inline void useContainerIn(const std::string& scratch) {
    ::setenv("BRAMBLEHOUSE_CONTAINER", (scratch + "/group").c_str(), 1);
    ::setenv("BRAMBLEHOUSE_SANDBOX", (scratch + "/sandbox").c_str(), 1);
    std::filesystem::create_directories(scratch + "/group");
    std::filesystem::create_directories(scratch + "/sandbox");
}

}  // namespace bench
