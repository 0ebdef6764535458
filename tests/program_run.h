// Runs a built program in a folder as a user at a shell would, and collects
// what it did: exit status, standard output and error, and every file it made.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "test_files.h"

namespace testfiles {

struct ProgramRun {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out, err;
    std::map<std::string, std::string> created;  // name -> bytes of each file the run made in its folder
};

struct RunSetup {
    std::string redirect = "< /dev/null";  // standard input's source, or descriptors to close, last on the line
    std::string wrapper;                   // put in front of the program, in the run's folder (setpriv,
                                           // timeout, "ulimit -f 8;", "cat x > fifo &")
#ifdef QUELLIX_BINARY
    std::string binary = QUELLIX_BINARY;
#else
    std::string binary;  // the test program runs another program only
#endif
};

inline std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A text as one shell word.
inline std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs "binary args" (args as the shell reads them) with folder as the
// current directory; standard output and error go to files outside it.
inline ProgramRun runProgram(const std::filesystem::path& folder, const std::string& args,
                             const RunSetup& setup = RunSetup()) {
    TempDir streams{"quellix-streams"};
    const std::set<std::string> before = namesIn(folder);
    const std::string command = "cd " + shellQuoted(folder.string()) + " && { " + setup.wrapper + " " +
                                shellQuoted(setup.binary) + " " + args + " > " +
                                shellQuoted((streams.path / "stdout").string()) + " 2> " +
                                shellQuoted((streams.path / "stderr").string()) + " " + setup.redirect + "; }";
    const int raw = std::system(command.c_str());
    ProgramRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
    run.out = readFile(streams.path / "stdout");
    run.err = readFile(streams.path / "stderr");
    for (const std::string& name : namesIn(folder))
        if (!before.count(name)) run.created[name] = readFile(folder / name);
    return run;
}

// The names of the files a run made, space-separated, for failure messages.
inline std::string namesOf(const ProgramRun& run) {
    std::string names;
    for (const auto& entry : run.created) names += entry.first + " ";
    return names;
}

}  // namespace testfiles
