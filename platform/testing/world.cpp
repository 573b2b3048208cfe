// The state of the scripted test platform and the name rules its services share (world.h).
#include "platform/testing/world.h"

#include <algorithm>

#include "util/strutil.h"

namespace TestPlatform {

namespace {

// The root keeps its backslash and other keys end without one: no components give "C:\", while
// {"PCAD", "V16"} gives "C:\PCAD\V16". Lookups in Nodes compare whole strings, so each path must
// have this one spelling.
std::string KeyOf(const std::vector<std::string>& components) {
    if (components.empty()) return "C:\\";
    std::string key = "C:";
    for (const std::string& component : components) key += "\\" + component;
    return key;
}

}  // namespace

World& TheWorld() {
    static World world;
    return world;
}

Node* FindNode(const std::string& key) {
    auto found = TheWorld().Nodes.find(key);
    return found == TheWorld().Nodes.end() ? nullptr : &found->second;
}

// Works on the text alone and never looks in Nodes, so Status 0 doesn't mean the file exists. With
// current directory C:\WORK, "..\in/a.txt" becomes "C:\IN\A.TXT".
Resolved Resolve(const std::string& name) {
    Resolved result;
    std::string text;
    for (char c : name) text += (c == '/') ? '\\' : UpperCaseLetter(c);
    size_t at = 0;
    if (text.size() >= 2 && text[1] == ':') {
        if (text[0] != 'C') {
            result.Status = InvalidDrive;
            return result;
        }
        at = 2;
    }
    std::vector<std::string> components;
    if (at < text.size() && text[at] == '\\') {
        ++at;
    } else {
        // A copy, so ".." below shortens this path and leaves the current directory alone. "C:X"
        // comes here too, as no backslash follows the colon.
        components = TheWorld().CurrentDirectory;
    }
    std::string rest = text.substr(at);
    if (!rest.empty() && rest.back() == '\\') {
        // Taken off before the split, or the empty piece after it would be refused as an empty
        // component.
        result.TrailingSeparator = true;
        rest.pop_back();
    }
    if (!rest.empty()) {
        size_t start = 0;
        while (true) {
            size_t end = rest.find('\\', start);
            std::string component =
                rest.substr(start, end == std::string::npos ? end : end - start);
            if (component.empty()) {
                result.Status = PathNotFound;
                return result;
            }
            if (component == "..") {
                // At the root ".." stays at the root.
                if (!components.empty()) components.pop_back();
            } else if (component != ".") {
                components.push_back(component);
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
    } else if (result.TrailingSeparator) {
        // "\\" alone after the drive would have been the root; two in a row are not a name.
        result.Status = PathNotFound;
        return result;
    }
    result.Key = KeyOf(components);
    return result;
}

std::string ParentKey(const std::string& key) {
    size_t last = key.rfind('\\');
    // In "C:\PCAD" the last backslash is at index 2; cutting there would give "C:", which is no
    // key.
    if (last == std::string::npos || last <= 2) return "C:\\";
    return key.substr(0, last);
}

std::string LastComponent(const std::string& key) {
    size_t last = key.rfind('\\');
    return last == std::string::npos ? key : key.substr(last + 1);
}

std::vector<std::string> Children(const std::string& directoryKey) {
    std::vector<std::pair<uint64_t, std::string>> found;
    for (const auto& [key, node] : TheWorld().Nodes)
        if (key != "C:\\" && ParentKey(key) == directoryKey) found.emplace_back(node.Order, key);
    // Pairs compare by Order first, which turns the map's alphabetical order into directory order.
    std::sort(found.begin(), found.end());
    std::vector<std::string> keys;
    for (auto& entry : found) keys.push_back(entry.second);
    return keys;
}

uint16_t TakeFailure(Operation operation, const std::string& key) {
    for (Failure& failure : TheWorld().Failures) {
        if (failure.Kind != operation) continue;
        if (!failure.Key.empty() && failure.Key != key) continue;
        if (failure.Skip > 0) {
            // The call passes at once, so failures armed later for the same operation neither act
            // on it nor count it.
            --failure.Skip;
            return 0;
        }
        // A used-up failure lets later ones in the list have their turn; a negative Count is never
        // lowered and so never runs out.
        if (failure.Count == 0) continue;
        if (failure.Count > 0) --failure.Count;
        return failure.Status;
    }
    return 0;
}

}  // namespace TestPlatform
