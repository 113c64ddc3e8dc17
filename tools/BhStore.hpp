#pragma once
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The connection tool: lists, adds and removes saved connections of the shared store and sets
// values of "pref.plist". main() only hands it the arguments and the terminal.
namespace bhstore {

enum Exit : int {
    kOk = 0,
    kStoreFailed = 1,  // the store or the settings file could not be read or written
    kUsage = 2,        // bad command line or input
    kNoSuchConnection = 3,
    kIdInUse = 4,
};

struct Io {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    // Asks for a password with the prompt; none when nothing could be read.
    std::function<std::optional<std::string>(const std::string& prompt)> readPassword;
};

// args without the program name.
int run(const std::vector<std::string>& args, const Io& io);

// From the terminal with echo off (restored also on an interrupt) when standard input is one,
// else the first line of standard input.
std::optional<std::string> readPassword(const std::string& prompt);

extern const char* const kHelpText;

}  // namespace bhstore
