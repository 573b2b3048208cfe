// The release archives as a user gets them: each is unpacked into a fresh folder and the
// program is started from there, the host's in a pseudo-terminal, the DOS one in DOSBox.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness/menu.h"
#include "harness/session.h"
#include "harness/settingsfile.h"
#include "harness/tempfolder.h"
#include "tests/dos/dosbox.h"

namespace {

namespace fs = std::filesystem;
using harness::DoneLine;
using harness::MenuLastLine;
using harness::Session;
using harness::StartMenu;
using harness::TempFolder;

// The second credit line of the exit banner and of the first page of instructions.
const std::string VersionLine = "  Версия " KELVORAN_VERSION " ";

// Both files must open, so a missing one gives false and not a match of two empty streams. The
// four-iterator form of std::equal also compares lengths: a file that is only the beginning of the
// other is not equal to it.
bool SameBytes(const fs::path& a, const fs::path& b) {
    std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
    return first && second &&
           std::equal(std::istreambuf_iterator<char>(first), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(second), std::istreambuf_iterator<char>());
}

// Unpacks an archive into a folder with CMake's own archive reader, as a user's unzip or tar
// would.
void Unpack(const std::string& archive, const fs::path& folder) {
    // ASSERT macros return from the function they stand in, so this helper has to return void and
    // report through the running test.
    ASSERT_TRUE(fs::is_regular_file(archive)) << archive;
    // The tar command unpacks into the current folder, hence the cd first; && keeps it from
    // unpacking elsewhere when the cd fails. The single quotes hold paths with spaces together for
    // the shell.
    const std::string command =
        "cd '" + folder.string() + "' && '" CMAKE_COMMAND "' -E tar xf '" + archive + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Every plain file under a folder, by its path relative to it ("/" between levels).
std::set<std::string> FilesUnder(const fs::path& folder) {
    // A set, because the directory iterator promises no order and the tests compare against a
    // fixed list. Folders are walked but not listed, so an empty one leaves no trace here.
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files.insert(fs::relative(entry.path(), folder).generic_string());
    }
    return files;
}

// The lines of a DOS text; every line end must be CR LF, the last line ended too.
std::vector<std::string> DosLines(const std::string& bytes, const std::string& name) {
    // The checks are EXPECTs, so one run reports each bad line and the caller still gets the text.
    // For "A\r\nB\r\n" the LFs are at 2 and 5, giving "A" and "B"; start is then 6, the size, so
    // the final line end adds no empty line.
    std::vector<std::string> lines;
    EXPECT_TRUE(bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\r\n")
        << name << " does not end with CR LF";
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        // Text after the last LF still counts as a line. The step to end + 1 then puts start past
        // the size, which ends the loop.
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        EXPECT_TRUE(!line.empty() && line.back() == '\r')
            << name << ", line " << lines.size() + 1 << ": no CR before the LF";
        // The CR of the line end goes first, so one found by the next check stands inside the
        // line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        EXPECT_EQ(line.find('\r'), std::string::npos)
            << name << ", line " << lines.size() + 1 << ": a CR without LF";
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// What a program file needs from the dynamic linker: its NEEDED entries and the highest glibc
// symbol version it asks for (as "2.34").
struct Needs {
    std::set<std::string> Libraries;
    // Stays empty when the program asks for no versioned glibc symbol.
    std::string Glibc;
};

// Runs a shell command and returns its standard output; its error output is not captured. A
// command that ends with a failure fails the test, but what it printed is still returned. Without
// a pipe the result is empty.
std::string Output(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[4096];
    // Appending by count keeps zero bytes and takes a short last block as it is.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    // pclose waits for the command to end, so it comes only after the pipe has been read to its
    // end.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return text;
}

// Splits "2.34" into {2, 34}, so that versions compare number by number: 2.4 is below 2.34, though
// as text it would be above. An empty version gives an empty list, which is below all others;
// std::stoi throws on a part that does not begin with a number.
std::vector<int> VersionParts(const std::string& version) {
    std::vector<int> parts;
    std::stringstream in(version);
    for (std::string part; std::getline(in, part, '.');) parts.push_back(std::stoi(part));
    return parts;
}

// One objdump run serves both searches, since -p prints the dynamic section as well as the version
// references.
Needs NeedsOf(const fs::path& program) {
    Needs needs;
    const std::string headers = Output("'" OBJDUMP "' -p '" + program.string() + "'");
    const std::regex needed(R"(NEEDED\s+(\S+))");
    for (std::sregex_iterator i(headers.begin(), headers.end(), needed), end; i != end; ++i) {
        needs.Libraries.insert((*i)[1]);
    }
    // Only names with digits or dots after the underscore match, so GLIBC_PRIVATE is passed over.
    const std::regex glibc(R"(GLIBC_([0-9.]+))");
    for (std::sregex_iterator i(headers.begin(), headers.end(), glibc), end; i != end; ++i) {
        const std::string version = (*i)[1];
        // Keeps the highest version whatever the order of the listing: 2.4, 2.34, 2.17 leaves
        // 2.34.
        if (needs.Glibc.empty() || VersionParts(version) > VersionParts(needs.Glibc)) {
            needs.Glibc = version;
        }
    }
    return needs;
}

// -------------------------------------------------------------------------------------------
// The DOS archive

TEST(DosArchive, HoldsTheProgramFolderAndThePackageDescription) {
    TempFolder dir;
    Unpack(DOS_ARCHIVE, dir.Path());
    // Comparing whole sets makes an extra file fail as surely as a missing or differently spelled
    // one.
    EXPECT_EQ(FilesUnder(dir.Path()),
              (std::set<std::string>{"APPINFO/KELVORAN.LSM", "KELVORAN/KELVORAN.EXE",
                                     "KELVORAN/README.TXT"}));
    EXPECT_TRUE(SameBytes(dir.Join("KELVORAN/KELVORAN.EXE"), DOS_PROGRAM));
}

TEST(DosArchive, ReadmeIsRussianInCodePage866WithCrLf) {
    TempFolder dir;
    Unpack(DOS_ARCHIVE, dir.Path());
    const std::string bytes = dir.ReadFile("KELVORAN/README.TXT");
    const std::vector<std::string> lines = DosLines(bytes, "README.TXT");
    // Fatal, because the next check reads the first line.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(dosbox::ToUtf8(lines[0]), "Kelvoran, версия " KELVORAN_VERSION);
    // One byte a character, so the 80-column screen shows every line on one row.
    for (size_t i = 0; i < lines.size(); ++i) {
        // The limit is 79 and not 80: a row filled to its 80th character would be followed by an
        // empty row at the line end.
        EXPECT_LE(lines[i].size(), 79u) << "line " << i + 1 << ": " << dosbox::ToUtf8(lines[i]);
    }
    // The decoded text keeps its line ends, so each part below is found only if it stands unbroken
    // on one line.
    const std::string text = dosbox::ToUtf8(bytes);
    for (const char* part :
         {"Программа конвертации файлов PCAD",
          "рядом с KELVORAN.EXE, программы PDIFOUT.EXE и PDIFIN.EXE", "KELVORAN.INI",
          "Dir16=C:\\PCAD\\V16\\", "COMSPEC", "основной памяти"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
}

TEST(DosArchive, PackageDescriptionIsAnLsmInCodePage866WithCrLf) {
    TempFolder dir;
    Unpack(DOS_ARCHIVE, dir.Path());
    const std::vector<std::string> lines =
        DosLines(dir.ReadFile("APPINFO/KELVORAN.LSM"), "KELVORAN.LSM");
    // With two lines or more, the first and the last are different lines, and the loop below takes
    // just those between them.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "Begin3");
    EXPECT_EQ(lines.back(), "End");
    std::map<std::string, std::string> fields;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const size_t colon = lines[i].find(':');
        ASSERT_NE(colon, std::string::npos) << lines[i];
        // The name ends at the first colon, so a value may hold colons itself. The blanks that
        // align the values are skipped, and a field with nothing after them is stored as empty.
        const size_t value = lines[i].find_first_not_of(' ', colon + 1);
        fields[lines[i].substr(0, colon)] =
            value == std::string::npos ? "" : dosbox::ToUtf8(lines[i].substr(value));
    }
    // A field that is not in the file reads as an empty string here, so it shows up as a mismatch.
    EXPECT_EQ(fields["Title"], "Kelvoran");
    EXPECT_EQ(fields["Version"], KELVORAN_VERSION);
    EXPECT_EQ(fields["Entered-date"], KELVORAN_RELEASE_DATE);
    EXPECT_EQ(fields["Description"],
              "Конвертация файлов PCAD 4.5 (16-разрядные) в PCAD 8.5 (32-разрядные)");
    EXPECT_EQ(fields["Platforms"].substr(0, 3), "DOS");
}

TEST(DosArchive, StartsFromTheUnpackedFolderWritesItsSettingsAndConverts) {
    dosbox::Machine machine("unpacked");
    Unpack(DOS_ARCHIVE, machine.HostPath("C:\\"));
    machine.InstallTools("C:\\KELVORAN");
    machine.WriteFile("C:\\KELVORAN\\V16\\BOARD.PCB", "a 16-bit design");
    // Makes sure the archive brought no settings file, so the one compared below was written by
    // this run.
    ASSERT_FALSE(machine.ReadFile("C:\\KELVORAN\\KELVORAN.INI").has_value());

    dosbox::RunPlan plan;
    plan.Directory = "C:\\KELVORAN";
    plan.Command = "KELVORAN.EXE";
    // 0 converts, Enter leaves the finished report for the menu, and Esc ends the program there.
    plan.Keys = {"0", "Enter", "Esc"};
    dosbox::Outcome outcome = machine.Run(plan);
    ASSERT_TRUE(outcome.Finished);
    EXPECT_EQ(outcome.ExitStatus, 0);

    // ReadFile gives an optional, and an empty one equals no text, so a missing file fails the
    // comparison without throwing.
    EXPECT_EQ(machine.ReadFile("C:\\KELVORAN\\KELVORAN.INI"),
              harness::WrittenSettingsFile("C:\\KELVORAN\\"));
    EXPECT_EQ(machine.ReadFile("C:\\KELVORAN\\ASCII\\BOARD.PCB"), "a 16-bit design");
    EXPECT_EQ(machine.ReadFile("C:\\KELVORAN\\V32\\BOARD.PCB"), "a 16-bit design");
    // Only the beginning of the row is compared; the rest of the banner line is left open.
    EXPECT_EQ(outcome.Final.Row(9).substr(0, VersionLine.size()), VersionLine);
}

// -------------------------------------------------------------------------------------------
// The host's archive

TEST(HostArchive, HoldsBothProgramsAndTheReadmeInOneFolder) {
    TempFolder dir;
    Unpack(HOST_ARCHIVE, dir.Path());
    const std::string folder = HOST_FOLDER;
    EXPECT_EQ(FilesUnder(dir.Path()),
              (std::set<std::string>{folder + "/README", folder + "/kelvoran",
                                     folder + "/kelvoran-cmd"}));
    for (const char* program : {"/kelvoran", "/kelvoran-cmd"}) {
        struct stat status {};
        ASSERT_EQ(stat(dir.Join(folder + program).c_str(), &status), 0);
        // The execute bits of owner, group and others must all be set: 0755 & 0111 is 0111 and
        // passes, while 0744 leaves 0100 and fails.
        EXPECT_EQ(status.st_mode & 0111, 0111u) << program;
    }
    const std::string readme = dir.ReadFile(folder + "/README");
    EXPECT_EQ(readme.substr(0, readme.find('\n')),
              "Kelvoran " KELVORAN_VERSION " for Linux (" + folder + ")");
    // The same setting that the conversion test below passes in the environment.
    EXPECT_NE(readme.find("export COMSPEC=\"$PWD/kelvoran-cmd\""), std::string::npos);
    EXPECT_NE(readme.find("DOSBox"), std::string::npos);
}

// What a fresh Debian 12 has: the C library (glibc 2.36) and nothing of the build.
TEST(HostArchive, ProgramsNeedOnlyTheCLibrary) {
    TempFolder dir;
    Unpack(HOST_ARCHIVE, dir.Path());
    const std::set<std::string> everywhere = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"};
    for (const char* program : {"/kelvoran", "/kelvoran-cmd"}) {
        const fs::path path = dir.Join(HOST_FOLDER + std::string(program));
        const Needs needs = NeedsOf(path);
        for (const std::string& library : needs.Libraries) {
            EXPECT_TRUE(everywhere.count(library)) << program << " needs " << library;
        }
        // Compared as numbers, so 2.34 passes and 2.38 does not. A program without versioned
        // symbols has an empty list and passes too.
        EXPECT_LE(VersionParts(needs.Glibc), VersionParts("2.36")) << program;
        // objdump -h lists the section names, and those of DWARF debugging data begin with
        // ".debug_".
        EXPECT_EQ(Output("'" OBJDUMP "' -h '" + path.string() + "'").find(".debug_"),
                  std::string::npos)
            << program << " still has its debugging information";
    }
}

TEST(HostArchive, StartsFromTheUnpackedFolderToTheMenuAndConverts) {
    TempFolder dir;
    Unpack(HOST_ARCHIVE, dir.Path());
    const fs::path folder = dir.Join(HOST_FOLDER);
    for (const char* tool : {"PDIFOUT.EXE", "PDIFIN.EXE"}) {
        fs::copy_file(KELVORAN_SOURCE_DIR "/demo/standin-tool", folder / tool);
    }
    fs::create_directory(folder / "V16");
    // The temporary stream closes at the end of this statement, so the design is on disk before
    // the program starts.
    std::ofstream(folder / "V16" / "BOARD.PCB") << "a 16-bit design\n";

    harness::Options options;
    options.Program = (folder / "kelvoran").string();
    options.Cwd = folder.string();
    options.Env = {{"COMSPEC", (folder / "kelvoran-cmd").string()}};
    Session s(options);
    ASSERT_TRUE(s.WaitFor(MenuLastLine)) << s.ScreenText();
    // Checked once the menu stands, because the settings file and the folders are made before it
    // is shown.
    EXPECT_TRUE(fs::is_regular_file(folder / "Kelvoran.ini"));
    for (const std::string& made : harness::DefaultFolders())
        EXPECT_TRUE(fs::is_directory(folder / made)) << made;
    // The key goes out only after the screen has stopped changing.
    ASSERT_TRUE(s.WaitQuiet());
    s.Send("0");
    ASSERT_TRUE(s.WaitFor(DoneLine)) << s.ScreenText();
    // Read from the bottom up: the design, the line PDIFOUT.EXE put above it on the way to text,
    // then the line of PDIFIN.EXE, which ran last.
    EXPECT_EQ(dir.ReadFile(HOST_FOLDER "/V32/BOARD.PCB"),
              "Converted by the PDIFIN.EXE stand-in, not by PCAD\n"
              "Converted by the PDIFOUT.EXE stand-in, not by PCAD\n"
              "a 16-bit design\n");
    s.Send("\r");
    // Waits for the menu to come back, so that Esc is pressed there and not at the report.
    StartMenu(s);
    s.Send("\x1b");
    const harness::ExitStatus status = s.WaitExit();
    EXPECT_TRUE(status.Ended);
    EXPECT_EQ(status.Code, 0);
    EXPECT_EQ(s.Row(9).substr(0, VersionLine.size()), VersionLine) << s.ScreenText();
}

}  // namespace
