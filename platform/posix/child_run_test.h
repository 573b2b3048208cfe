// POSIX-host test helper: runs a piece of a test in a child process with its own standard input and
// output, for the services that end the process or change how it meets its terminal.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

struct ChildRun {
    int Code = -1;       // exit status, -1 when it did not exit
    std::string Output;  // everything written to its standard output
};

// `input` is what the child's standard input holds before it ends. `body` should end the
// process; when it returns, the child exits with 0.
inline ChildRun RunInChild(const std::string& input, const std::function<void()>& body) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        body();
        _exit(0);
    }
    close(in[0]);
    close(out[1]);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
    }
    close(in[1]);
    ChildRun run;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) run.Output.append(buffer, n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.Code = WEXITSTATUS(status);
    return run;
}
