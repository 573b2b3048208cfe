// Input file names made of every byte a host name can hold.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness/menu.h"
#include "harness/session.h"

namespace {

using harness::DoneLine;
using harness::LeaveFromPrompt;
using harness::Session;
using harness::StartMenu;
using harness::TempFolder;
using namespace std::chrono_literals;

// Every byte a host name may hold (1 to 255 but "/"), in runs of consecutive bytes and one by
// one after a "k", so neighbours meet in the same alias stem and as case variants ("kA",
// "ka").
std::vector<std::string> EveryByteNames() {
    std::vector<std::string> names;
    std::string run;
    for (int byte = 1; byte <= 255; ++byte) {
        if (byte == '/') continue;
        run.push_back(static_cast<char>(byte));
        if (run.size() == 16 || byte == 255) {
            names.push_back(run);
            run.clear();
        }
        names.push_back(std::string("k") + static_cast<char>(byte));
    }
    return names;
}

// For each file the run screen numbers, whether its step was skipped with a report.
std::vector<bool> Skipped(const std::string& out) {
    std::vector<bool> skipped;
    for (size_t at = out.find(". ФАЙЛ : "); at != std::string::npos;) {
        const size_t next = out.find(". ФАЙЛ : ", at + 1);
        const std::string part =
            out.substr(at, next == std::string::npos ? std::string::npos : next - at);
        skipped.push_back(part.find("шаг не выполнен") != std::string::npos);
        at = next;
    }
    return skipped;
}

// Each file of EveryByteNames holds its own number, which the tools write down as they read it.
TEST(Faults, NamesOfEveryByteEachReachTheirOwnFile) {
    TempFolder dir;
    const std::string program = dir.CopyProgram();
    dir.CopyProgram(KELVORAN_CMD_BINARY, "kelvoran-cmd");
    const std::string log = dir.Join("READ.LOG");
    dir.WriteFile("PDIFOUT.EXE",
                  "#!/bin/sh\n{ cat \"$1\"; echo; } >>\"" + log + "\"\ncp \"$1\" \"$2\"\n", true);
    dir.WriteFile("PDIFIN.EXE", "#!/bin/sh\ncp \"$1\" \"$2\"\n", true);
    dir.MakeDirectory("V16");

    const std::vector<std::string> names = EveryByteNames();
    std::map<std::string, std::string> contentOf;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string content = "file " + std::to_string(i + 1);
        std::ofstream(dir.Join("V16/" + names[i]), std::ios::binary) << content;
        contentOf[names[i]] = content;
    }
    // What the search meets, in the directory's own order: plain files whose names do not
    // start with a dot (those are hidden).
    std::vector<std::string> expected;
    DIR* directory = opendir(dir.Join("V16").c_str());
    ASSERT_NE(directory, nullptr);
    while (dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (contentOf.count(name) != 0 && name[0] != '.') expected.push_back(contentOf[name]);
    }
    closedir(directory);

    Session s({.Program = program,
               .Cwd = dir.Path(),
               .Env = {{"COMSPEC", dir.Join("kelvoran-cmd")}},
               .Rows = 25,
               .Cols = 80});
    StartMenu(s);
    s.Send("0");
    ASSERT_TRUE(s.WaitFor(DoneLine, 120s)) << s.ScreenText();
    LeaveFromPrompt(s);

    // Each numbered file was either handed to the first tool, as itself, or skipped with a
    // report: the tool calls follow the numbering.
    const std::string& out = s.Output();
    const std::vector<bool> skipped = Skipped(out);
    ASSERT_EQ(skipped.size(), expected.size()) << "every plain file is numbered once";
    std::vector<std::string> read;
    std::istringstream in(dir.ReadFile("READ.LOG"));
    for (std::string line; std::getline(in, line);) read.push_back(line);
    size_t call = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (skipped[i]) continue;
        ASSERT_LT(call, read.size()) << "file " << i + 1 << " was never read";
        EXPECT_EQ(read[call], expected[i]) << "entry " << i + 1 << " handed the tool another file";
        ++call;
    }
    EXPECT_EQ(call, read.size());
    EXPECT_EQ(std::count(skipped.begin(), skipped.end(), true), 0) << "no name needs a skip";
}

}  // namespace
