// The controls of testplatform.h: how a test sets up the world and reads back what happened.
#include "platform/testing/testplatform.h"

#include <algorithm>
#include <stdexcept>

#include "platform/dirsearch.h"
#include "platform/testing/world.h"

namespace TestPlatform {

namespace {

void AddNode(const std::string& key, Node node) {
    World& world = TheWorld();
    auto found = world.nodes.find(key);
    if (found != world.nodes.end()) {
        node.order = found->second.order;
        found->second = std::move(node);
        return;
    }
    node.order = world.nextOrder++;
    world.nodes.emplace(key, std::move(node));
}

void MakeLevels(const std::string& key) {
    if (key == "C:\\") return;
    MakeLevels(ParentKey(key));
    World& world = TheWorld();
    auto found = world.nodes.find(key);
    if (found != world.nodes.end() && found->second.directory) return;
    Node node;
    node.directory = true;
    AddNode(key, std::move(node));
}

std::string MustResolve(const std::string& path) {
    Resolved resolved = Resolve(path);
    if (resolved.status != 0) throw std::invalid_argument("test platform: bad path " + path);
    return resolved.key;
}

// Code page 866 from 128 up.
const char* const HighHalf[128] = {
    "А", "Б", "В", "Г", "Д", "Е", "Ж", "З", "И", "Й", "К", "Л", "М", "Н", "О", "П",
    "Р", "С", "Т", "У", "Ф", "Х", "Ц", "Ч", "Ш", "Щ", "Ъ", "Ы", "Ь", "Э", "Ю", "Я",
    "а", "б", "в", "г", "д", "е", "ж", "з", "и", "й", "к", "л", "м", "н", "о", "п",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "р", "с", "т", "у", "ф", "х", "ц", "ч", "ш", "щ", "ъ", "ы", "ь", "э", "ю", "я",
    "Ё", "ё", "Є", "є", "Ї", "ї", "Ў", "ў", "°", "∙", "·", "√", "№", "¤", "■", "\u00a0",
};

}  // namespace

RunResult Run(const std::function<void()>& body) {
    RunResult result;
    size_t start = TheWorld().screen.size();
    try {
        body();
    } catch (const ProgramEnded& ended) {
        result.status = ended.status;
        result.runtimeError = ended.runtimeError;
        result.errorCode = ended.errorCode;
    }
    result.screen = TheWorld().screen.substr(start);
    return result;
}

void Reset() {
    World& world = TheWorld();
    world = World{};
    Node root;
    root.directory = true;
    AddNode("C:\\", std::move(root));
    AddFile("C:\\KELVORAN\\KELVORAN.EXE", "MZ");
    AddFile("C:\\COMMAND.COM", "MZ");
    world.programPath = "C:\\KELVORAN\\KELVORAN.EXE";
    world.environment.emplace_back("COMSPEC", "C:\\COMMAND.COM");
}

std::string Utf8(const std::string& cp866) {
    std::string text;
    for (char c : cp866) {
        unsigned char code = static_cast<unsigned char>(c);
        if (code < 128)
            text += c;
        else
            text += HighHalf[code - 128];
    }
    return text;
}

std::string Cp866(const std::string& utf8) {
    std::string text;
    size_t at = 0;
    while (at < utf8.size()) {
        unsigned char lead = static_cast<unsigned char>(utf8[at]);
        if (lead < 128) {
            text += utf8[at++];
            continue;
        }
        size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        std::string sequence = utf8.substr(at, length);
        at += length;
        int code = -1;
        for (int i = 0; i < 128; ++i)
            if (sequence == HighHalf[i]) code = 128 + i;
        if (code < 0) throw std::invalid_argument("test platform: no CP866 byte for " + sequence);
        text += static_cast<char>(code);
    }
    return text;
}

const std::string& Screen() { return TheWorld().screen; }

std::vector<std::string> Pages() {
    std::vector<std::string> pages(1);
    for (char c : TheWorld().screen) {
        if (c == '\f')
            pages.emplace_back();
        else
            pages.back() += c;
    }
    return pages;
}

int ClearCount() { return TheWorld().clearCount; }
int ConsoleInitCount() { return TheWorld().consoleInitCount; }

void QueueKeys(const std::string& keys) {
    for (char c : keys) TheWorld().keys.push_back(static_cast<unsigned char>(c));
}
void QueueBreak() { TheWorld().keys.push_back(BreakKey); }
size_t KeysLeft() {
    const auto& keys = TheWorld().keys;
    return static_cast<size_t>(
        std::count_if(keys.begin(), keys.end(), [](int k) { return k >= 0; }));
}

void AddDirectory(const std::string& path) { MakeLevels(MustResolve(path)); }

void AddFile(const std::string& path, const std::string& bytes, uint8_t attributes) {
    std::string key = MustResolve(path);
    MakeLevels(ParentKey(key));
    Node node;
    node.bytes = bytes;
    node.attributes = attributes;
    AddNode(key, std::move(node));
}

void SetAttributes(const std::string& path, uint8_t attributes) {
    auto found = TheWorld().nodes.find(MustResolve(path));
    if (found == TheWorld().nodes.end()) throw std::invalid_argument("test platform: no " + path);
    found->second.attributes = attributes;
}

void Remove(const std::string& path) {
    std::string key = MustResolve(path);
    auto& nodes = TheWorld().nodes;
    for (auto it = nodes.begin(); it != nodes.end();) {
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
    if (resolved.status != 0) return false;
    auto found = TheWorld().nodes.find(resolved.key);
    return found != TheWorld().nodes.end() && !found->second.directory;
}

bool IsDirectory(const std::string& path) {
    Resolved resolved = Resolve(path);
    if (resolved.status != 0) return false;
    auto found = TheWorld().nodes.find(resolved.key);
    return found != TheWorld().nodes.end() && found->second.directory;
}

std::string FileBytes(const std::string& path) {
    if (!IsFile(path)) return "";
    return TheWorld().nodes.at(Resolve(path).key).bytes;
}

std::vector<std::string> ListDirectory(const std::string& path) {
    std::vector<std::string> names;
    for (const std::string& key : Children(MustResolve(path))) names.push_back(LastComponent(key));
    return names;
}

std::string FullName(const std::string& path) {
    Resolved resolved = Resolve(path);
    return resolved.status == 0 ? resolved.key : "";
}

void SetCurrentDirectory(const std::string& path) {
    std::string key = MustResolve(path);
    MakeLevels(key);
    std::vector<std::string> components;
    if (key != "C:\\") {
        size_t start = 3;
        while (true) {
            size_t end = key.find('\\', start);
            components.push_back(key.substr(start, end == std::string::npos ? end : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    TheWorld().currentDirectory = components;
}

int OpenHandleCount() { return static_cast<int>(TheWorld().handles.size()); }
void SetReadChunk(uint16_t bytes) { TheWorld().readChunk = bytes; }

const std::vector<MakeDirectoryAttempt>& MakeDirectoryLog() { return TheWorld().makeDirectoryLog; }
const std::vector<OpenAttempt>& FileOpenLog() { return TheWorld().openLog; }
const std::vector<CreateAttempt>& FileCreateLog() { return TheWorld().createLog; }

void FailOperation(Operation operation, uint16_t status, int skip, int count,
                   const std::string& path) {
    std::string key = path.empty() ? "" : MustResolve(path);
    TheWorld().failures.push_back(Failure{operation, status, skip, count, key});
}

void SetEnvironment(const std::string& name, const std::string& value) {
    TheWorld().environment.emplace_back(name, value);
}
void ClearEnvironment() { TheWorld().environment.clear(); }
void SetProgramPath(const std::string& path) { TheWorld().programPath = path; }

const std::vector<ExecuteRecord>& ExecuteLog() { return TheWorld().executeLog; }
void SetExecuteHandler(ExecuteHandler handler) { TheWorld().executeHandler = std::move(handler); }
void SetCommandTailLimit(uint16_t limit) { TheWorld().commandTailLimit = limit; }
int SwapVectorsCount() { return TheWorld().swapCount; }

}  // namespace TestPlatform
