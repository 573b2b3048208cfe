// The socket between a command and its run's keeper (keeper.h): where it is in the run's
// folder, the frames that go over it and the bounded reads and writes of them, and the way a
// command ends a keeper that stopped answering.
//
// Frames on the socket: a type byte, the payload's length (4 bytes, little-endian), the
// payload. From the keeper: 'R' ready (the engine's folder in the run's, TAB, "S" for the
// served drive or "N" and, the first time, why it is narrow), 'E' no engine (why), 'O' the
// tool's output, 'Q' what the tool asks for (see RunJob), 'H' the tool still runs (after each
// second without output, but while the tool waits for a key), 'W' a change of the tool's that
// could not be put in place, 'D' done ("code type clean lost interrupted refused"). From the
// command: 'B' a name bound for the job ("folder NUL shown NUL host"), 'J' the job ("directory
// TAB program TAB tail"), 'I' the answer for the tool, 'X' break it off, 'C' its files are out
// of the drive again.
//
// Every read and write has a bound, and also ends when the lifeline ends or, for a command,
// an end signal comes: a peer that does not follow the protocol is dropped.
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "tools/kelvoran-cmd/scratch.h"

using Clock = std::chrono::steady_clock;

// A frame once begun, or an answer that takes no work, comes within this.
constexpr auto FrameLimit = std::chrono::seconds(2);
// A keeper that was running answers within this, even when it first drops a silent command.
constexpr auto AnswerLimit = std::chrono::seconds(6);

// One end of the socket and what else ends its waits.
struct Peer {
    int Fd = -1;
    int Lifeline = -1;
    bool Signals = false;  // an end signal ends the wait (a command's side)

    // Whether the lifeline has ended or, where Signals, an end signal has come.
    bool Ended() const;

    // Waits until the socket is ready for `events`: false past the deadline or once Ended.
    bool Await(short events, Clock::time_point deadline) const;

    // Writes or reads all `count` bytes by the deadline; false when the socket fails, past the
    // deadline or once Ended.
    bool WriteAll(const char* bytes, std::size_t count, Clock::time_point deadline) const;
    bool ReadAll(char* bytes, std::size_t count, Clock::time_point deadline) const;

    // Sends a whole frame within `limit`; false when it cannot.
    bool Send(char type, std::string_view payload, Clock::duration limit = FrameLimit) const;

    // Sends frames made by Frame, together, within `limit`.
    bool SendFrames(std::string_view frames, Clock::duration limit = FrameLimit) const;

    // A whole frame within `limit`; false at the end of the stream, on a frame too large to be
    // one of ours, past the limit or once Ended.
    bool Read(char& type, std::string& payload, Clock::duration limit = FrameLimit) const;
};

// A frame as it goes over the socket, to be sent alone or after others (SendFrames): in one
// write the peer wakes once for it, not once for its head and again for the rest.
std::string Frame(char type, std::string_view payload);

// The socket's address in the run's folder `run`: its path, or where that is too long for an
// address, the same folder through this process's descriptor of it.
sockaddr_un AddressIn(const Scratch& run);

// Connects to the run's keeper: the socket, or -1 when no keeper listens. A keeper whose queue
// of commands is full (others connected and said nothing) is waited for a while, as one busy;
// `watch` ending stops the wait.
int Connect(const Scratch& run, const Peer& watch);

// The process that listens at the other end of a command's socket `fd`, when it is the user's;
// -1 otherwise.
pid_t KeeperOf(int fd);

// Ends the keeper at the other end of `fd` (its DOSBox goes with it), so that the run goes on
// with a fresh one.
void DropKeeper(int fd);
