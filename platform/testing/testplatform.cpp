// The controls of testplatform.h: how a test sets up the world and reads back what happened.
#include "platform/testing/testplatform.h"

#include <algorithm>
#include <stdexcept>

#include "platform/dirsearch.h"
#include "platform/testing/cp866.h"
#include "platform/testing/world.h"

namespace TestPlatform {

namespace {

// Replacing a node keeps its order number, so rewriting a file doesn't make it a newer entry; a
// new key takes the next number.
void AddNode(const std::string& key, Node node) {
    World& world = TheWorld();
    auto found = world.Nodes.find(key);
    if (found != world.Nodes.end()) {
        node.Order = found->second.Order;
        found->second = std::move(node);
        return;
    }
    node.Order = world.NextOrder++;
    world.Nodes.emplace(key, std::move(node));
}

// Parents are made before their children: C:\A\B first makes C:\A, then itself. The recursion ends
// at the root, which isn't created here and must already exist. A plain file in the way is
// replaced by an empty directory.
void MakeLevels(const std::string& key) {
    if (key == "C:\\") return;
    MakeLevels(ParentKey(key));
    World& world = TheWorld();
    auto found = world.Nodes.find(key);
    if (found != world.Nodes.end() && found->second.Directory) return;
    Node node;
    node.Directory = true;
    AddNode(key, std::move(node));
}

// A bad path in a test's setup is a mistake in the test, so it throws instead of giving a DOS
// status. The queries IsFile, IsDirectory and FullName use Resolve directly and answer false or
// empty.
std::string MustResolve(const std::string& path) {
    Resolved resolved = Resolve(path);
    if (resolved.Status != 0) throw std::invalid_argument("test platform: bad path " + path);
    return resolved.Key;
}

}  // namespace

// Only ProgramEnded is caught; other exceptions go through to the test. A body that simply returns
// leaves the result at its defaults.
RunResult Run(const std::function<void()>& body) {
    RunResult result;
    size_t start = TheWorld().Screen.size();
    try {
        body();
    } catch (const ProgramEnded& ended) {
        result.Status = ended.Status;
        result.RuntimeError = ended.RuntimeError;
        result.ErrorCode = ended.ErrorCode;
    }
    // Gives only what this run wrote. The body must not call Reset, because `start` could then lie
    // past the end and substr would throw.
    result.Screen = TheWorld().Screen.substr(start);
    return result;
}

void Reset() {
    World& world = TheWorld();
    // Drops everything the last test left, including open handles, logs, scripted failures and
    // queued keys. The root has to be added next, since MakeLevels relies on it.
    world = World{};
    Node root;
    root.Directory = true;
    AddNode("C:\\", std::move(root));
    AddFile("C:\\KELVORAN\\KELVORAN.EXE", "MZ");
    AddFile("C:\\COMMAND.COM", "MZ");
    world.ProgramPath = "C:\\KELVORAN\\KELVORAN.EXE";
    world.Environment.emplace_back("COMSPEC", "C:\\COMMAND.COM");
}

std::string Utf8(const std::string& cp866) { return Cp866ToUtf8(cp866); }

// A character without a CP866 byte throws and is named in the message, so it can't silently vanish
// from the expected text.
std::string Cp866(const std::string& utf8) {
    std::string text;
    std::string missing;
    if (!Utf8ToCp866(utf8, text, missing))
        throw std::invalid_argument("test platform: no CP866 byte for " + missing);
    return text;
}

const std::string& Screen() { return TheWorld().Screen; }

// A form feed starts a new page, so "A\fB" gives two pages and an empty screen gives one empty
// page.
std::vector<std::string> Pages() {
    std::vector<std::string> pages(1);
    for (char c : TheWorld().Screen) {
        if (c == '\f')
            pages.emplace_back();
        else
            pages.back() += c;
    }
    return pages;
}

int ClearCount() { return TheWorld().ClearCount; }
int ConsoleInitCount() { return TheWorld().ConsoleInitCount; }

void QueueKeys(const std::string& keys) {
    // The unsigned cast keeps bytes from 0x80 up positive, so KeysLeft, which skips negative
    // entries, counts them as keys.
    for (char c : keys) TheWorld().Keys.push_back(static_cast<unsigned char>(c));
}
void QueueBreak() { TheWorld().Keys.push_back(BreakKey); }
size_t KeysLeft() {
    const auto& keys = TheWorld().Keys;
    return static_cast<size_t>(
        std::count_if(keys.begin(), keys.end(), [](int k) { return k >= 0; }));
}

void AddDirectory(const std::string& path) { MakeLevels(MustResolve(path)); }

// Missing directories on the way are made, and an existing file loses its old bytes and
// attributes.
void AddFile(const std::string& path, const std::string& bytes, uint8_t attributes) {
    std::string key = MustResolve(path);
    MakeLevels(ParentKey(key));
    Node node;
    node.Bytes = bytes;
    node.Attributes = attributes;
    AddNode(key, std::move(node));
}

void SetAttributes(const std::string& path, uint8_t attributes) {
    auto found = TheWorld().Nodes.find(MustResolve(path));
    if (found == TheWorld().Nodes.end()) throw std::invalid_argument("test platform: no " + path);
    found->second.Attributes = attributes;
}

void Remove(const std::string& path) {
    std::string key = MustResolve(path);
    auto& nodes = TheWorld().Nodes;
    for (auto it = nodes.begin(); it != nodes.end();) {
        // The separator must follow the key directly: removing C:\A takes C:\A\X with it but
        // leaves C:\AB. The root itself is kept, and a path that isn't there is no error.
        bool below = it->first.size() > key.size() && it->first.compare(0, key.size(), key) == 0 &&
                     it->first[key.size()] == '\\';
        if ((it->first == key || below) && it->first != "C:\\")
            it = nodes.erase(it);
        else
            ++it;
    }
}

bool IsFile(const std::string& path) {
    Resolved resolved = Resolve(path);
    if (resolved.Status != 0) return false;
    auto found = TheWorld().Nodes.find(resolved.Key);
    return found != TheWorld().Nodes.end() && !found->second.Directory;
}

bool IsDirectory(const std::string& path) {
    Resolved resolved = Resolve(path);
    if (resolved.Status != 0) return false;
    auto found = TheWorld().Nodes.find(resolved.Key);
    return found != TheWorld().Nodes.end() && found->second.Directory;
}

// A missing file and an empty one both give an empty string; IsFile tells them apart.
std::string FileBytes(const std::string& path) {
    if (!IsFile(path)) return "";
    return TheWorld().Nodes.at(Resolve(path).Key).Bytes;
}

std::vector<std::string> ListDirectory(const std::string& path) {
    std::vector<std::string> names;
    for (const std::string& key : Children(MustResolve(path))) names.push_back(LastComponent(key));
    return names;
}

std::string FullName(const std::string& path) {
    Resolved resolved = Resolve(path);
    return resolved.Status == 0 ? resolved.Key : "";
}

void SetCurrentDirectory(const std::string& path) {
    std::string key = MustResolve(path);
    MakeLevels(key);
    std::vector<std::string> components;
    if (key != "C:\\") {
        // Skips "C:\". For "C:\A\B" the search finds the separator at 4 and takes A, then finds no
        // more and takes B. The root leaves the list empty, as GetCurrentDirectory expects.
        size_t start = 3;
        while (true) {
            size_t end = key.find('\\', start);
            components.push_back(key.substr(start, end == std::string::npos ? end : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    TheWorld().CurrentDirectory = components;
}

int OpenHandleCount() { return static_cast<int>(TheWorld().Handles.size()); }
// Zero lifts the limit.
void SetReadChunk(uint16_t bytes) { TheWorld().ReadChunk = bytes; }

// The logs are returned by reference and keep growing with later calls; copy one to compare before
// and after.
const std::vector<MakeDirectoryAttempt>& MakeDirectoryLog() { return TheWorld().MakeDirectoryLog; }
const std::vector<OpenAttempt>& FileOpenLog() { return TheWorld().OpenLog; }
const std::vector<CreateAttempt>& FileCreateLog() { return TheWorld().CreateLog; }
const std::vector<FileCall>& FileCallLog() { return TheWorld().CallLog; }

void FailOperation(Operation operation, uint16_t status, int skip, int count,
                   const std::string& path) {
    // An empty path stays an empty key instead of being resolved. Execute, which has no file, asks
    // TakeFailure with that same empty key.
    std::string key = path.empty() ? "" : MustResolve(path);
    TheWorld().Failures.push_back(Failure{operation, status, skip, count, key});
}

void SetEnvironment(const std::string& name, const std::string& value) {
    // Adds without replacing. GetEnvironment takes the first match, so a name already set, such as
    // COMSPEC after Reset, needs ClearEnvironment first.
    TheWorld().Environment.emplace_back(name, value);
}
void ClearEnvironment() { TheWorld().Environment.clear(); }
void SetProgramPath(const std::string& path) { TheWorld().ProgramPath = path; }

const std::vector<ExecuteRecord>& ExecuteLog() { return TheWorld().ExecuteLog; }
// The handler's return value becomes the status of Execute.
void SetExecuteHandler(ExecuteHandler handler) { TheWorld().Handler = std::move(handler); }
void SetCommandTailLimit(uint16_t limit) { TheWorld().CommandTailLimit = limit; }
int SwapVectorsCount() { return TheWorld().SwapCount; }

}  // namespace TestPlatform
