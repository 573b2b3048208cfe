// Private to the testing host and its tests: its controls. No entry.cpp: tests call the program.
//
// The scripted test platform: every service of platform/*.h kept in memory, with controls
// that let a unit test set up the world the program meets and read back what it did.
//
// Link: program_tests links kelvoran_program with kelvoran_test_platform, so the program's own
// code calls these services unchanged. Everything is global; call TestPlatform::Reset() at the
// start of every test (a fixture's SetUp) so no test sees another's world.
//
// The world after Reset():
//   - file system: drive C: only, holding C:\KELVORAN\ with the file C:\KELVORAN\KELVORAN.EXE
//     and the file C:\COMMAND.COM; current drive C, current directory C:\ ;
//   - program path "C:\KELVORAN\KELVORAN.EXE" (so HomeDir becomes C:\KELVORAN\);
//   - environment: COMSPEC=C:\COMMAND.COM ;
//   - no keys queued, empty screen, empty logs, no failures armed, command tail limit 126.
//
// Ending the program: Halt(status) and RuntimeError(code) never return and never end the test
// process: they throw TestPlatform::ProgramEnded, which passes through the program's frames
// (they are compiled without exceptions, but carry unwind tables). RuntimeError first writes
// "Runtime error <code>" and CR LF to the screen, as standard output is the console here. Use
// Run() to call a program function and get its outcome and screen back:
//
//     TestPlatform::Reset();
//     TestPlatform::QueueKeys("2\x1b");
//     TestPlatform::RunResult result = TestPlatform::Run([] { ProgramMain(); });
//     EXPECT_EQ(result.Status, 0);
//     EXPECT_NE(TestPlatform::Utf8(result.Screen).find("Информация"), std::string::npos);
//
// Texts: the program's texts are code page 866 bytes while test sources are UTF-8. Utf8()
// and Cp866() convert (controls, CR, LF, 7, 12 pass unchanged). Every control that takes or
// gives program text (file bytes, screen, environment, paths) works in CP866 bytes.
//
// Screen: every byte given to WriteBytes is appended to the screen text; ClearScreen appends a
// form feed (12) instead. Pages() splits the screen at the form feeds (the text before the
// first clear is page 0). A break (see QueueBreak) writes "^C" and CR LF.
//
// Keys: QueueKeys() appends key codes. KeyPressed() is true while keys are queued. With the
// queue empty, ReadKey(), and KeyPressed() once it has answered false 1000 times in a row, act
// as the break key: "^C" CR LF is written and the program ends with status 255 — so a test
// whose script runs out of keys ends instead of hanging.
//
// File system: DOS names, letters compared without regard to case (stored upper case), "\" or
// "/" separating, "." and ".." resolved, relative names taken from the current directory. Any
// drive but C: gives status 15. Statuses as DOS gives them: 2 file not found, 3 path not found
// (a missing level, an empty component, a trailing "\" on a file name), 5 access denied (a
// read-only file opened or created for writing, a directory opened or created as a file, a
// directory made where a file or directory exists), 6 invalid handle. Directory entries keep
// the order they were added in; FindFirst/FindNext give them in that order, matched by
// DOS 8.3 wildcards, leaving out directories, hidden and system files unless the mask names
// them. A search keeps its place by index, so files added by a child program in between are
// found later in the same search.
//
// Failures: FailOperation() arms a failure of one kind of operation (optionally only for one
// file) with a given status; FileRead/FileWrite/FileClose match the file the handle was opened
// for; FindFirst/FindNext match the directory searched. A failed FileClose still releases the
// handle. ScreenWrite failures make WriteBytes and ClearScreen end the program with the
// run-time error report. An injected failure changes nothing in the file system.
//
// Logs: every FileOpen, FileCreate and MakeDirectory call is logged in order with the name as
// the program passed it and the status it got, so repeated attempts show. FileCreateTemporary
// logs as a FileCreate of the name it makes (KV000001.TMP, KV000002.TMP, ... the first not
// taken in the folder) and can be failed as one. FileCallLog() holds every call on a file in
// the order they came, reads, writes, commits, closes, renames and removals included, so a test
// sees when a file was flushed. The model keeps nothing back from the disk: FileCommit only
// checks its handle and takes an armed failure.
//
// Child programs: Execute() records the program and the tail it was handed (the tail cut to
// CommandTailLimit(), the program path to 79 characters) and whether SwapVectors had handed the
// vectors back at that moment; it then calls the handler, if one is set, whose result is the
// status of the start (0 without a handler). A handler may use the controls (AddFile, ...) to
// play a tool writing its output file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"

namespace TestPlatform {

// Thrown by Halt and RuntimeError (and the break key); caught by Run().
struct ProgramEnded {
    int Status;                 // the exit status (0-255)
    bool RuntimeError = false;  // ended by RuntimeError
    uint16_t ErrorCode = 0;     // the code given to RuntimeError
};

struct RunResult {
    std::optional<int> Status;  // the exit status; empty when the function returned
    bool RuntimeError = false;  // ended by RuntimeError
    uint16_t ErrorCode = 0;     // the code given to RuntimeError
    std::string Screen;         // the screen bytes written during the call (CP866)
};

// Calls a program function; catches the end of the program.
RunResult Run(const std::function<void()>& body);

// Forgets everything and sets up the world described at the top.
void Reset();

// --- Texts ---
std::string Utf8(const std::string& cp866);
std::string Cp866(const std::string& utf8);

// --- Screen ---
const std::string& Screen();       // all bytes since Reset, a form feed per clear
std::vector<std::string> Pages();  // Screen() split at the clears
int ClearCount();                  // ClearScreen calls
int ConsoleInitCount();            // ConsoleInit calls

// --- Keys ---
void QueueKeys(const std::string& keys);  // key codes, one byte each (extended: "\0" + scan)
void QueueBreak();                        // the break key, pressed after the queued keys
size_t KeysLeft();

// --- File system ---
void AddDirectory(const std::string& path);  // makes every missing level
// Adds or replaces a file; the missing levels above it are made.
void AddFile(const std::string& path, const std::string& bytes = "", uint8_t attributes = 0);
void SetAttributes(const std::string& path, uint8_t attributes);  // AttrReadOnly, AttrHidden...
void Remove(const std::string& path);                             // a file or a whole tree
bool IsFile(const std::string& path);
bool IsDirectory(const std::string& path);
std::string FileBytes(const std::string& path);  // empty when there is no such file
// The names (upper case) in a directory, in directory order.
std::vector<std::string> ListDirectory(const std::string& path);
// The full upper-case name a path resolves to ("C:\PCAD\V16"); empty when it cannot.
std::string FullName(const std::string& path);
void SetCurrentDirectory(const std::string& path);  // e.g. "C:\WORK" (made when missing)
int OpenHandleCount();                              // handles not closed yet

// Caps the bytes one FileRead hands over (0: no cap), to try buffered readers.
void SetReadChunk(uint16_t bytes);

struct MakeDirectoryAttempt {
    std::string Name;  // exactly as the program passed it
    uint16_t Status;
};
const std::vector<MakeDirectoryAttempt>& MakeDirectoryLog();

struct OpenAttempt {
    std::string Name;  // exactly as the program passed it
    FileAccess Access;
    uint16_t Status;
};
const std::vector<OpenAttempt>& FileOpenLog();

struct CreateAttempt {
    std::string Name;
    uint16_t Status;
};
const std::vector<CreateAttempt>& FileCreateLog();

// --- Failures ---
enum class Operation {
    FileOpen,
    FileCreate,
    FileRead,
    FileWrite,
    FileClose,
    MakeDirectory,
    FindFirst,
    FindNext,
    Execute,
    ScreenWrite,
    FileRename,  // matched by the new name
    FileDelete,
    FileCommit
};
// A call on a file: the file by its full upper-case name (the name as passed where it does not
// resolve; empty for a handle that is not open), and the status the call gave.
struct FileCall {
    Operation Kind;
    std::string Name;
    uint16_t Status;
};
const std::vector<FileCall>& FileCallLog();

// After `skip` calls that pass, the next `count` calls (every one, when count < 0) fail with
// `status`. With a path, only calls that name that file (or use a handle opened for it) count.
void FailOperation(Operation operation, uint16_t status, int skip = 0, int count = -1,
                   const std::string& path = "");

// --- Environment, program path ---
void SetEnvironment(const std::string& name, const std::string& value);  // appended as given
void ClearEnvironment();
void SetProgramPath(const std::string& path);

// --- Child programs ---
struct ExecuteRecord {
    std::string Program;     // as the child received it
    std::string Tail;        // as the child received it (cut to CommandTailLimit())
    bool VectorsHandedBack;  // SwapVectors had handed the vectors back
};
const std::vector<ExecuteRecord>& ExecuteLog();
using ExecuteHandler = std::function<uint16_t(const std::string& program, const std::string& tail)>;
void SetExecuteHandler(ExecuteHandler handler);
void SetCommandTailLimit(uint16_t limit);
int SwapVectorsCount();

}  // namespace TestPlatform
