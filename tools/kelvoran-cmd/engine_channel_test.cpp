// The engine's reading of the channel against a runner played by the test, and the jobs it
// refuses before any runner sees them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/kelvoran-cmd/engine.h"

namespace {

// The channel's reading against a runner played by the test on a socket: the marker split
// across reads, after a line without its end, output passed on before the marker comes.
TEST(EngineChannel, FindsTheMarkerHoweverItComes) {
    struct Piece {
        std::string Bytes;  // "@" stands for the marker's head: ESC "KV" NONCE " "
        std::string SoFar;  // all the output passed on once the piece has come; "-": not looked at
    };
    struct Case {
        std::vector<Piece> Pieces;
        std::string Output;
    };
    const Case cases[] = {
        {{{"a line\r\n", "a line\r\n"}, {"@7 0 1\n", "-"}}, "a line\r\n"},
        {{{"no line end", "no line end"}, {"@", "-"}, {"7 0 1\n", "-"}}, "no line end"},
        {{{"partial \x1B", "partial "}, {"K", "-"}, {"V", "-"}, {"@7 0 1\n", "-"}},
         "partial \x1BKV"},
        {{{"\x1B[1mbold\x1B[0m", "\x1B[1mbold\x1B[0m"}, {"@7", "-"}, {" 0", "-"}, {" 1\n", "-"}},
         "\x1B[1mbold\x1B[0m"},
        {{{"x\x1BKV0000000000000000 1 0 1\n", "x\x1BKV0000000000000000 1 0 1\n"},
          {"@7 0 1\n", "-"}},
         "x\x1BKV0000000000000000 1 0 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Output);
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        fcntl(ends[0], F_SETFL, O_NONBLOCK);
        Engine engine;
        engine.Channel = ends[0];
        engine.Input = ends[0];
        engine.Pid = fork();  // stands for DOSBox: alive while the job runs
        if (engine.Pid == 0) {
            pause();
            _exit(0);
        }
        std::mutex lock;
        std::string output;
        std::atomic<bool> late = false;
        std::thread runner([&] {
            std::string line;
            for (char byte; line.find('\n') == std::string::npos && read(ends[1], &byte, 1) == 1;)
                line.push_back(byte);
            const std::string head = "\x1BKV" + line.substr(0, 16) + " ";
            for (const Piece& piece : c.Pieces) {
                std::string bytes = piece.Bytes;
                if (bytes[0] == '@') bytes.replace(0, 1, head);
                if (write(ends[1], bytes.data(), bytes.size()) !=
                    static_cast<ssize_t>(bytes.size()))
                    return;
                if (piece.SoFar == "-") continue;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                for (;;) {
                    {
                        std::lock_guard<std::mutex> held(lock);
                        if (output == piece.SoFar) break;
                    }
                    if (std::chrono::steady_clock::now() > deadline) {
                        late = true;
                        break;
                    }
                    usleep(1000);
                }
            }
        });
        JobResult result = RunJob(
            engine, {"C:\\", "C:\\T.EXE", ""},
            [&](const char* bytes, size_t count) {
                std::lock_guard<std::mutex> held(lock);
                output.append(bytes, count);
            },
            -1, nullptr);
        runner.join();
        EXPECT_EQ(result.Code, 7);
        EXPECT_EQ(result.Type, 0);
        EXPECT_TRUE(result.Clean);
        EXPECT_EQ(output, c.Output);
        EXPECT_FALSE(late) << "output held back";
        kill(engine.Pid, SIGKILL);
        waitpid(engine.Pid, nullptr, 0);
        close(ends[0]);
        close(ends[1]);
    }
}

TEST(EngineChannel, RefusesJobsThatDoNotFitALine) {
    Engine engine;
    const Job jobs[] = {
        {"C:\\", "C:\\T.EXE", std::string(127, 'x')},
        {"C:\\", "C:\\T.EXE", " A\tB"},
        {"C:\\", "", ""},
        {std::string(68, 'D'), "C:\\T.EXE", ""},
        {"C:\\", "C:\\" + std::string(77, 'P'), ""},
        {"C:\\\n", "C:\\T.EXE", ""},
    };
    for (const Job& job : jobs) EXPECT_TRUE(RunJob(engine, job, nullptr, -1, nullptr).Refused);
}

}  // namespace
