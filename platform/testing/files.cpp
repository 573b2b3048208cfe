// Plain files, directories and the directory search over the in-memory file system.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dirsearch.h"
#include "platform/file.h"
#include "platform/testing/world.h"

using TestPlatform::Node;
using TestPlatform::Operation;
using TestPlatform::Resolve;
using TestPlatform::Resolved;
using TestPlatform::TakeFailure;
using TestPlatform::TheWorld;

namespace {

// DOS error numbers, returned as the status of the calls below; 0 means success.
constexpr uint16_t FileNotFound = 2;
constexpr uint16_t PathNotFound = 3;
constexpr uint16_t AccessDenied = 5;
constexpr uint16_t InvalidHandle = 6;
constexpr uint16_t NoMoreFiles = 18;

// FindFirst writes this mark into the caller's DirSearch, and SearchOf refuses a record that
// doesn't carry it.
constexpr uint32_t SearchMagic = 0x4B564C53;

template <uint16_t N>
std::string Text(const BoundedString<N>& text) {
    return std::string(text.Data(), text.Length());
}

// Null means that nothing exists under the key. The pointer leads into the world's own node, so
// changes made through it stay.
Node* Find(const std::string& key) {
    auto found = TheWorld().nodes.find(key);
    return found == TheWorld().nodes.end() ? nullptr : &found->second;
}

// False both when the parent is missing and when it is a plain file.
bool ParentIsDirectory(const std::string& key) {
    Node* parent = Find(TestPlatform::ParentKey(key));
    return parent != nullptr && parent->directory;
}

// A name for a file: resolved, no trailing "\", its directory present.
uint16_t ResolveFile(const std::string& name, std::string& key) {
    // The key is set only on success. Whether the parent directory exists isn't checked here but
    // in FileStatus, CreateStatus and FileRename.
    Resolved resolved = Resolve(name);
    if (resolved.status != 0) return resolved.status;
    if (resolved.trailingSeparator) return PathNotFound;
    key = resolved.key;
    return 0;
}

// An existing plain file, and one that may be changed when `writing`.
uint16_t FileStatus(const std::string& key, bool writing) {
    Node* node = Find(key);
    // DOS tells a missing file from a missing path: for C:\A\X.TXT the answer is 2 when C:\A is a
    // directory and 3 when it isn't.
    if (node == nullptr) return ParentIsDirectory(key) ? FileNotFound : PathNotFound;
    if (node->directory) return AccessDenied;
    if (writing && (node->attributes & AttrReadOnly) != 0) return AccessDenied;
    return 0;
}

// The injected failure is asked for once the key is known but before the node is looked at, so a
// scripted status wins over a missing or read-only file.
uint16_t OpenStatus(const std::string& name, FileAccess access, std::string& key) {
    uint16_t status = ResolveFile(name, key);
    if (status != 0) return status;
    uint16_t injected = TakeFailure(Operation::FileOpen, key);
    if (injected != 0) return injected;
    return FileStatus(key, access != FileAccess::ReadOnly);
}

// Unlike opening, creating accepts a missing file, and an existing one too unless it is a
// directory or read-only.
uint16_t CreateStatus(const std::string& name, std::string& key) {
    uint16_t status = ResolveFile(name, key);
    if (status != 0) return status;
    uint16_t injected = TakeFailure(Operation::FileCreate, key);
    if (injected != 0) return injected;
    // AddFile would quietly make the missing levels itself, so the DOS answer for an absent
    // directory has to be given before it is called.
    if (!ParentIsDirectory(key)) return PathNotFound;
    Node* node = Find(key);
    if (node != nullptr && (node->directory || (node->attributes & AttrReadOnly) != 0))
        return AccessDenied;
    return 0;
}

// The handle remembers the key, not the node, so FileRead and FileWrite look the file up again at
// each call. Numbers count upwards and a closed one isn't handed out again.
int32_t NewHandle(const std::string& key, FileAccess access) {
    TestPlatform::World& world = TheWorld();
    int32_t handle = world.nextHandle++;
    world.handles[handle] = TestPlatform::OpenFile{key, access, 0};
    return handle;
}

// The 11-character blank-padded form of a name or pattern; "*" fills its field with "?".
std::string Expand(const std::string& text) {
    std::string base = text, extension;
    size_t dot = text.find('.');
    if (dot != std::string::npos) {
        base = text.substr(0, dot);
        extension = text.substr(dot + 1);
    }
    auto field = [](const std::string& part, size_t width) {
        std::string out;
        for (char c : part) {
            if (out.size() == width) break;
            if (c == '*') {
                out.append(width - out.size(), '?');
                break;
            }
            out += c;
        }
        out.append(width - out.size(), ' ');
        return out;
    };
    return field(base, 8) + field(extension, 3);
}

bool Matches(const std::string& mask, const std::string& name) {
    std::string expanded = Expand(name);
    for (size_t i = 0; i < 11; ++i)
        if (mask[i] != '?' && mask[i] != expanded[i]) return false;
    return true;
}

// The caller's record holds only the mark and a slot number; the search itself lives in the world.
// Null comes back when the mark is wrong or the slot lies beyond the list, as it can after the
// world has been reset.
TestPlatform::Search* SearchOf(DirSearch& search) {
    uint32_t magic, slot;
    std::memcpy(&magic, search.State, sizeof magic);
    std::memcpy(&slot, search.State + sizeof magic, sizeof slot);
    auto& searches = TheWorld().searches;
    if (magic != SearchMagic || slot >= searches.size()) return nullptr;
    return &searches[slot];
}

// The entries are listed afresh at every step, so entries added meanwhile are found too.
uint16_t NextEntry(DirSearch& search) {
    TestPlatform::Search* found = SearchOf(search);
    if (found == nullptr) return NoMoreFiles;
    TestPlatform::Search& state = *found;
    std::vector<std::string> entries = TestPlatform::Children(state.directory);
    // These three attributes hide an entry unless the search asked for them. A hidden file is
    // skipped when the search attributes are 0 and found when they include AttrHidden. Read-only
    // isn't among them, so such files are found either way.
    constexpr uint8_t Special = AttrHidden | AttrSystem | AttrDirectory;
    while (state.next < entries.size()) {
        // The position moves on before the tests, so an entry that is filtered out isn't examined
        // again by the next call.
        const std::string& key = entries[state.next++];
        Node* node = Find(key);
        uint8_t attributes = node->attributes | (node->directory ? AttrDirectory : 0);
        if ((attributes & Special & ~state.attributes) != 0) continue;
        std::string name = TestPlatform::LastComponent(key);
        if (!Matches(state.mask, name)) continue;
        search.Name.Clear();
        // Twelve characters hold a full 8.3 name: 8, the dot and 3.
        search.Name.Append(name.data(), static_cast<uint16_t>(std::min<size_t>(name.size(), 12)));
        return 0;
    }
    return NoMoreFiles;
}

}  // namespace

// Failed attempts are logged as well, with their status and the name as the caller wrote it. The
// handle is left untouched unless the open succeeds.
uint16_t FileOpen(const BoundedString<79>& name, FileAccess access, FileHandle& handle) {
    std::string key;
    uint16_t status = OpenStatus(Text(name), access, key);
    TheWorld().openLog.push_back({Text(name), access, status});
    if (status == 0) handle = NewHandle(key, access);
    return status;
}

uint16_t FileCreate(const BoundedString<79>& name, FileHandle& handle) {
    std::string key;
    uint16_t status = CreateStatus(Text(name), key);
    TheWorld().createLog.push_back({Text(name), status});
    if (status != 0) return status;
    // An existing file is replaced by an empty one with no attributes, which is how creating
    // truncates.
    TestPlatform::AddFile(key, "", 0);
    handle = NewHandle(key, FileAccess::WriteOnly);
    return 0;
}

uint16_t FileCreateTemporary(const BoundedString<79>& folder, BoundedString<79>& name,
                             FileHandle& handle) {
    Resolved resolved = Resolve(Text(folder));
    if (resolved.status != 0) return resolved.status;
    Node* directory = Find(resolved.key);
    if (directory == nullptr || !directory->directory) return PathNotFound;
    // The root key "C:\" already ends in a separator; other directory keys need one added.
    const std::string within = resolved.key.back() == '\\' ? resolved.key : resolved.key + "\\";
    std::string base;
    // The empty base forces the first pass, then the number climbs until the name is free: with
    // KV000001.TMP present, KV000002.TMP is chosen.
    for (int number = 1; base.empty() || Find(within + base) != nullptr; ++number) {
        char text[16];
        std::snprintf(text, sizeof text, "KV%06d.TMP", number);
        base = text;
    }
    const std::string key = within + base;
    // The folder text is joined as given, so a folder path has to end in its separator for this
    // name to lead to the file at `key`: "C:\TMP\" gives "C:\TMP\KV000001.TMP". The result must
    // also fit the 79 characters of `name`.
    const std::string full = Text(folder) + base;
    uint16_t status = TakeFailure(Operation::FileCreate, key);
    TheWorld().createLog.push_back({full, status});
    if (status != 0) return status;
    TestPlatform::AddFile(key, "", 0);
    handle = NewHandle(key, FileAccess::WriteOnly);
    name.Clear();
    name.Append(full.data(), static_cast<uint16_t>(full.size()));
    return 0;
}

// The source is checked first, then the target name, then the injected failure, which is looked up
// by the target's key. Directories are refused as a source, but a read-only file may be renamed,
// since FileStatus is asked without `writing`.
uint16_t FileRename(const BoundedString<79>& from, const BoundedString<79>& to) {
    std::string fromKey;
    uint16_t status = ResolveFile(Text(from), fromKey);
    if (status == 0) status = FileStatus(fromKey, false);
    if (status != 0) return status;
    std::string toKey;
    status = ResolveFile(Text(to), toKey);
    if (status != 0) return status;
    if ((status = TakeFailure(Operation::FileRename, toKey)) != 0) return status;
    if (!ParentIsDirectory(toKey)) return PathNotFound;
    // An existing target is refused, not overwritten; that includes renaming a file to its own
    // name.
    if (Find(toKey) != nullptr) return AccessDenied;
    auto& nodes = TheWorld().nodes;
    // The node moves with its bytes and attributes. A handle opened under the old name still holds
    // the old key, so reading or writing through it then gives InvalidHandle.
    nodes[toKey] = nodes[fromKey];
    nodes.erase(fromKey);
    return 0;
}

// The injected failure comes before the file check here, the reverse of FileRename's order for its
// source. Read-only files are refused. Open handles aren't closed, but they no longer find the
// file.
uint16_t FileDelete(const BoundedString<79>& name) {
    std::string key;
    uint16_t status = ResolveFile(Text(name), key);
    if (status == 0) status = TakeFailure(Operation::FileDelete, key);
    if (status == 0) status = FileStatus(key, true);
    if (status != 0) return status;
    TheWorld().nodes.erase(key);
    return 0;
}

uint16_t FileRead(FileHandle handle, char* buffer, uint16_t count, uint16_t& got) {
    // Cleared first, so that an early return reports no bytes. At the end of the file the status
    // is still 0, and `got` being 0 is the only sign.
    got = 0;
    auto found = TheWorld().handles.find(handle);
    if (found == TheWorld().handles.end()) return InvalidHandle;
    TestPlatform::OpenFile& file = found->second;
    if (file.access == FileAccess::WriteOnly) return AccessDenied;
    uint16_t injected = TakeFailure(Operation::FileRead, file.key);
    if (injected != 0) return injected;
    Node* node = Find(file.key);
    if (node == nullptr) return InvalidHandle;
    size_t wanted = count;
    // A nonzero chunk forces short reads, to exercise callers that loop. With count 512, chunk 100
    // and 30 bytes left, 30 are taken; with 200 left, 100 are.
    if (TheWorld().readChunk != 0) wanted = std::min<size_t>(wanted, TheWorld().readChunk);
    // The file may have been replaced by a shorter one while the handle was open; the comparison
    // keeps the unsigned subtraction from wrapping.
    size_t available = node->bytes.size() > file.position ? node->bytes.size() - file.position : 0;
    size_t taken = std::min(wanted, available);
    std::memcpy(buffer, node->bytes.data() + file.position, taken);
    file.position += taken;
    got = static_cast<uint16_t>(taken);
    return 0;
}

uint16_t FileWrite(FileHandle handle, const char* buffer, uint16_t count) {
    auto found = TheWorld().handles.find(handle);
    if (found == TheWorld().handles.end()) return InvalidHandle;
    TestPlatform::OpenFile& file = found->second;
    if (file.access == FileAccess::ReadOnly) return AccessDenied;
    uint16_t injected = TakeFailure(Operation::FileWrite, file.key);
    if (injected != 0) return injected;
    Node* node = Find(file.key);
    if (node == nullptr) return InvalidHandle;
    // Grows the file only as far as the write reaches: 12 bytes, position 10 and count 4 give 14.
    // A gap before the position is filled with zero bytes. Bytes beyond the written range stay, so
    // writing to an opened file doesn't shorten it.
    if (node->bytes.size() < file.position + count) node->bytes.resize(file.position + count);
    node->bytes.replace(file.position, count, buffer, count);
    file.position += count;
    return 0;
}

uint16_t FileClose(FileHandle handle) {
    auto found = TheWorld().handles.find(handle);
    if (found == TheWorld().handles.end()) return InvalidHandle;
    // Copied before the erase, which destroys the entry that owns the key. The handle is gone even
    // when a failure is injected, so a second close gives InvalidHandle.
    std::string key = found->second.key;
    TheWorld().handles.erase(found);
    return TakeFailure(Operation::FileClose, key);
}

uint16_t MakeDirectory(const BoundedString<79>& name) {
    // The checks form one chain with a single exit, so that refused attempts reach the log too.
    uint16_t status = 0;
    Resolved resolved = Resolve(Text(name));
    if (resolved.status != 0) {
        status = resolved.status;
    } else if (resolved.trailingSeparator) {
        status = PathNotFound;
    } else if ((status = TakeFailure(Operation::MakeDirectory, resolved.key)) != 0) {
    } else if (Find(resolved.key) != nullptr) {
        // Plain files and directories under that name are refused alike.
        status = AccessDenied;
    } else if (!ParentIsDirectory(resolved.key)) {
        // AddDirectory makes missing parents by itself, while DOS makes one level at a time, so
        // the parent is checked first.
        status = PathNotFound;
    } else {
        TestPlatform::AddDirectory(resolved.key);
    }
    TheWorld().makeDirectoryLog.push_back({Text(name), status});
    return status;
}

char GetCurrentDrive() { return 'C'; }

void GetCurrentDirectory(char drive, BoundedString<67>& path) {
    path.Clear();
    // Only C: has a current directory in this world; another drive reports its root, so 'd' gives
    // "D:\".
    if (drive != 'C' && drive != 'c') {
        path.Append(static_cast<char>(drive >= 'a' && drive <= 'z' ? drive - 32 : drive));
        path.Append(":\\");
        return;
    }
    // No separator is left at the end except for the root: components A and B give "C:\A\B", none
    // give "C:\".
    path.Append("C:\\");
    const auto& components = TheWorld().currentDirectory;
    for (size_t i = 0; i < components.size(); ++i) {
        if (i > 0) path.Append('\\');
        path.Append(components[i].data(), static_cast<uint16_t>(components[i].size()));
    }
}

// Names are compared by their resolved keys, so different spellings of one directory agree. A name
// that doesn't resolve is compared as text, with only a to z raised to upper case. Neither
// directory is looked up.
bool SameDirectory(const BoundedString<79>& first, const BoundedString<79>& second) {
    auto full = [](const BoundedString<79>& text) {
        Resolved resolved = Resolve(Text(text));
        if (resolved.status == 0) return resolved.key;
        std::string upper;
        for (char c : Text(text)) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        return upper;
    };
    return full(first) == full(second);
}

uint16_t FindFirst(const BoundedString<79>& pattern, uint8_t attributes, DirSearch& search) {
    std::string text = Text(pattern);
    size_t split = text.find_last_of("\\/:");
    // The separator stays with the directory part: "C:\A\*.TXT" splits into "C:\A\" and "*.TXT".
    // Without a separator the directory is empty and the whole text is the mask.
    std::string directory = split == std::string::npos ? "" : text.substr(0, split + 1);
    std::string mask = split == std::string::npos ? text : text.substr(split + 1);
    for (char& c : mask) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    Resolved resolved = Resolve(directory);
    if (resolved.status != 0) return resolved.status;
    uint16_t injected = TakeFailure(Operation::FindFirst, resolved.key);
    if (injected != 0) return injected;
    Node* node = Find(resolved.key);
    // A pattern ending in a separator or colon has an empty mask and is refused as a path error.
    if (node == nullptr || !node->directory || mask.empty()) return PathNotFound;
    auto& searches = TheWorld().searches;
    // Taken before push_back, so it is the index of the new search. From here on the record is
    // valid even if nothing matches, and FindNext then also answers NoMoreFiles.
    uint32_t slot = static_cast<uint32_t>(searches.size());
    searches.push_back({resolved.key, Expand(mask), attributes, 0});
    std::memcpy(search.State, &SearchMagic, sizeof SearchMagic);
    std::memcpy(search.State + sizeof SearchMagic, &slot, sizeof slot);
    return NextEntry(search);
}

uint16_t FindNext(DirSearch& search) {
    // The search is found before the injected failure is asked for, because that needs the
    // directory's key. A failure leaves the position unchanged, so a later call continues where
    // this one would have.
    TestPlatform::Search* state = SearchOf(search);
    if (state == nullptr) return NoMoreFiles;
    uint16_t injected = TakeFailure(Operation::FindNext, state->directory);
    if (injected != 0) return injected;
    return NextEntry(search);
}
