// Private to the testing host: the state its service files share (world.cpp). Tests use
// testplatform.h, never this.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/testplatform.h"

namespace TestPlatform {

struct Node {
    bool Directory = false;
    std::string Bytes;
    uint8_t Attributes = 0;
    uint64_t Order = 0;  // directory order: entries are listed by the time they were added
};

struct OpenFile {
    std::string Key;
    FileAccess Access;
    size_t Position = 0;
};

struct Search {
    std::string Directory;
    std::string Mask;  // 11 characters, 8.3 blank-padded, "?" matching any
    uint8_t Attributes = 0;
    size_t Next = 0;
};

struct Failure {
    Operation Kind;
    uint16_t Status;
    int Skip;
    int Count;
    std::string Key;  // empty: every call
};

constexpr int BreakKey = -1;

// The DOS statuses the services give.
constexpr uint16_t FileNotFound = 2;
constexpr uint16_t PathNotFound = 3;
constexpr uint16_t AccessDenied = 5;
constexpr uint16_t InvalidHandle = 6;
constexpr uint16_t InvalidDrive = 15;
constexpr uint16_t NoMoreFiles = 18;

struct World {
    std::map<std::string, Node> Nodes;  // by full key: "C:\", "C:\PCAD", "C:\PCAD\V16"
    uint64_t NextOrder = 0;
    std::vector<std::string> CurrentDirectory;  // components below C:\

    std::map<int32_t, OpenFile> Handles;
    int32_t NextHandle = 5;
    uint16_t ReadChunk = 0;
    std::vector<Search> Searches;

    std::vector<MakeDirectoryAttempt> MakeDirectoryLog;
    std::vector<OpenAttempt> OpenLog;
    std::vector<CreateAttempt> CreateLog;
    std::vector<FileCall> CallLog;
    std::vector<Failure> Failures;

    std::string Screen;
    int ClearCount = 0;
    int ConsoleInitCount = 0;
    std::deque<int> Keys;
    int IdlePolls = 0;

    std::vector<std::pair<std::string, std::string>> Environment;
    std::string ProgramPath;

    std::vector<ExecuteRecord> ExecuteLog;
    ExecuteHandler Handler;
    uint16_t CommandTailLimit = 126;
    int SwapCount = 0;
    bool VectorsHandedBack = false;
};

World& TheWorld();

// The node of a key; null when there is none.
Node* FindNode(const std::string& key);

// A DOS name resolved to a key of World::Nodes.
struct Resolved {
    uint16_t Status = 0;             // 0, 3 path not found, 15 invalid drive
    std::string Key;                 // valid when Status is 0
    bool TrailingSeparator = false;  // the name ended with "\" (not the root)
};
Resolved Resolve(const std::string& name);

std::string ParentKey(const std::string& key);  // of "C:\" itself: "C:\"
std::string LastComponent(const std::string& key);
std::vector<std::string> Children(const std::string& directoryKey);  // keys, directory order

// The status an armed failure gives this call, 0 when it passes.
uint16_t TakeFailure(Operation operation, const std::string& key);

}  // namespace TestPlatform
