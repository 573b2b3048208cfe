#include "platform/dirsearch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/exec.h"
#include "platform/posix/hosttest.h"

namespace {

// Every name a search yields, and the status it ended with.
std::multiset<std::string> Everything(const std::string& pattern, uint8_t mask,
                                      uint16_t* last = nullptr) {
    std::multiset<std::string> names;
    DirSearch search;
    uint16_t status = FindFirst(pattern.c_str(), mask, search);
    while (status == 0) {
        names.insert(Text(search.Name));
        status = FindNext(search);
    }
    if (last != nullptr) *last = status;
    return names;
}

class DirSearches : public ::testing::Test {
protected:
    void SetUp() override {
        scratch.MakeDirectory("In/Sub");
        scratch.MakeDirectory("Empty");
        scratch.WriteFile("In/a.txt", "");
        scratch.WriteFile("In/B.TXT", "");
        chmod(scratch.Join("In/B.TXT").c_str(), 0444);
        scratch.WriteFile("In/README", "");
        scratch.WriteFile("In/LongerName.txt", "");
        scratch.WriteFile("In/.hidden", "");
        mkfifo(scratch.Join("In/pipe").c_str(), 0644);
    }
    TempFolder scratch;
};

TEST_F(DirSearches, PlainFilesOnly) {
    uint16_t last = 0;
    EXPECT_EQ(Everything(DosOf(scratch, "IN\\*.*"), AttrArchive, &last),
              (std::multiset<std::string>{"A.TXT", "B.TXT", "README", "LONGER~1.TXT"}));
    EXPECT_EQ(last, 18);
    EXPECT_EQ(Everything(DosOf(scratch, "IN\\*.*"), AttrHidden | AttrSystem | AttrDirectory),
              (std::multiset<std::string>{".", "..", "SUB", "A.TXT", "B.TXT", "README",
                                          "LONGER~1.TXT", "HIDDEN~1", "PIPE"}));
}

TEST_F(DirSearches, Patterns) {
    using Names = std::multiset<std::string>;
    struct Case {
        const char* Pattern;
        Names Expected;
    };
    const Case cases[] = {
        {"*.TXT", {"A.TXT", "B.TXT", "LONGER~1.TXT"}},
        {"*.t?t", {"A.TXT", "B.TXT", "LONGER~1.TXT"}},
        {"?.TXT", {"A.TXT", "B.TXT"}},
        {"A*.*", {"A.TXT"}},
        {"*", {"README"}},
        {"READ????", {"README"}},
        {"L*", {}},
        {"LONG*.*", {"LONGER~1.TXT"}},
        {"longer~1.txt", {"LONGER~1.TXT"}},
        {"longername.TXT", {"LONGER~1.TXT"}},
        {"b.txt", {"B.TXT"}},
        {"NOPE.TXT", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Everything(DosOf(scratch, std::string("IN\\") + c.Pattern), AttrArchive),
                  c.Expected)
            << c.Pattern;
}

TEST_F(DirSearches, Statuses) {
    uint16_t last = 0;
    EXPECT_TRUE(Everything(DosOf(scratch, "NODIR\\*.*"), AttrArchive, &last).empty());
    EXPECT_EQ(last, 3);
    EXPECT_TRUE(Everything(DosOf(scratch, "IN\\A.TXT\\*.*"), AttrArchive, &last).empty());
    EXPECT_EQ(last, 3);
    EXPECT_TRUE(Everything(DosOf(scratch, "EMPTY\\*.*"), AttrArchive, &last).empty());
    EXPECT_EQ(last, 18);
    EXPECT_TRUE(Everything("D:\\*.*", AttrArchive, &last).empty());
    EXPECT_EQ(last, 15);

    DirSearch search;
    EXPECT_EQ(FindFirst(DosOf(scratch, "IN\\A.TXT").c_str(), AttrArchive, search), 0);
    EXPECT_EQ(FindNext(search), 18);
    EXPECT_EQ(FindNext(search), 18);  // and stays at the end
    DirSearch untouched;
    EXPECT_EQ(FindNext(untouched), 18);
}

TEST_F(DirSearches, RelativeAndRootPatterns) {
    ASSERT_EQ(chdir(scratch.Join("In").c_str()), 0);
    EXPECT_EQ(Everything("*.TXT", AttrArchive),
              (std::multiset<std::string>{"A.TXT", "B.TXT", "LONGER~1.TXT"}));
    EXPECT_EQ(Everything("C:A.*", AttrArchive), (std::multiset<std::string>{"A.TXT"}));
    ASSERT_EQ(chdir("/"), 0);
    std::multiset<std::string> root = Everything("C:\\*.*", AttrDirectory);
    EXPECT_EQ(root.count("."), 0u);
    EXPECT_EQ(root.count(".."), 0u);
    EXPECT_EQ(root.count("TMP"), 1u);
}

TEST_F(DirSearches, GoesOnAfterChildPrograms) {
    scratch.MakeDirectory("Many");
    scratch.MakeDirectory("Out");
    std::multiset<std::string> expected;
    for (int i = 0; i < 120; ++i) {
        std::string name = "a-long-file-name-" + std::to_string(i) + ".pcb";
        scratch.WriteFile("Many/" + name, "");
        expected.insert(name);
    }
    std::multiset<std::string> seen;
    DirSearch search;
    uint16_t status = FindFirst(DosOf(scratch, "MANY\\*.*").c_str(), AttrArchive, search);
    while (status == 0) {
        // A child writes into another folder between two calls of the search.
        BoundedString<255> tail = scratch.Join("Out/").c_str();
        tail.Append(search.Name);
        ASSERT_EQ(Execute("/usr/bin/touch", tail), 0);
        seen.insert(Text(search.Name));
        status = FindNext(search);
    }
    EXPECT_EQ(status, 18);
    EXPECT_EQ(seen.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), expected.size());
    // Every alias the search gave leads back to a file of its own.
    std::set<std::string> made;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.Join("Out")))
        made.insert(entry.path().filename().string());
    EXPECT_EQ(made, std::set<std::string>(seen.begin(), seen.end()));
}

}  // namespace
