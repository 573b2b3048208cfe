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
    bool directory = false;
    std::string bytes;
    uint8_t attributes = 0;
    uint64_t order = 0;  // directory order: entries are listed by the time they were added
};

struct OpenFile {
    std::string key;
    FileAccess access;
    size_t position = 0;
};

struct Search {
    std::string directory;
    std::string mask;  // 11 characters, 8.3 blank-padded, "?" matching any
    uint8_t attributes = 0;
    size_t next = 0;
};

struct Failure {
    Operation operation;
    uint16_t status;
    int skip;
    int count;
    std::string key;  // empty: every call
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
    std::map<std::string, Node> nodes;  // by full key: "C:\", "C:\PCAD", "C:\PCAD\V16"
    uint64_t nextOrder = 0;
    std::vector<std::string> currentDirectory;  // components below C:\

    std::map<int32_t, OpenFile> handles;
    int32_t nextHandle = 5;
    uint16_t readChunk = 0;
    std::vector<Search> searches;

    std::vector<MakeDirectoryAttempt> makeDirectoryLog;
    std::vector<OpenAttempt> openLog;
    std::vector<CreateAttempt> createLog;
    std::vector<Failure> failures;

    std::string screen;
    int clearCount = 0;
    int consoleInitCount = 0;
    std::deque<int> keys;
    int idlePolls = 0;

    std::vector<std::pair<std::string, std::string>> environment;
    std::string programPath;

    std::vector<ExecuteRecord> executeLog;
    ExecuteHandler executeHandler;
    uint16_t commandTailLimit = 126;
    int swapCount = 0;
    bool vectorsHandedBack = false;
};

World& TheWorld();

// The node of a key; null when there is none.
Node* FindNode(const std::string& key);

// A DOS name resolved to a key of World::nodes.
struct Resolved {
    uint16_t status = 0;             // 0, 3 path not found, 15 invalid drive
    std::string key;                 // valid when status is 0
    bool trailingSeparator = false;  // the name ended with "\" (not the root)
};
Resolved Resolve(const std::string& name);

std::string ParentKey(const std::string& key);  // of "C:\" itself: "C:\"
std::string LastComponent(const std::string& key);
std::vector<std::string> Children(const std::string& directoryKey);  // keys, directory order

// The status an armed failure gives this call, 0 when it passes.
uint16_t TakeFailure(Operation operation, const std::string& key);

}  // namespace TestPlatform
