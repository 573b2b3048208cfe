// Rows as on the 80-column DOS screen, on a terminal of any width: a full row ends at its 80th
// character, and a line end right after it leaves an empty row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/menu.h"
#include "harness/screen.h"
#include "harness/session.h"
#include "harness/settingsfile.h"

namespace {

using harness::LeaveFromPrompt;
using harness::Session;
using harness::StartMenu;
using harness::TempFolder;

struct RowsCase {
    const char* Name;
    std::string Settings;
    std::string Key;                                // pressed at the menu
    std::vector<std::pair<int, std::string>> Rows;  // rows that must read so, from 1
    harness::Cursor Cursor;
};

void PrintTo(const RowsCase& c, std::ostream* out) { *out << c.Name; }

// The comment above the setting that follows Dir16 on the settings screen, and where the cursor
// stands when one value takes a second row.
const std::string SettingsComment32 = harness::KnownSettings()[1].ScreenComment;
const harness::Cursor AfterSettingsAndARow = {
    static_cast<int>(harness::SettingsScreenRows("").size()) + 2, 1};

// A report that fills its row takes two under the menu, as does one that goes on.
constexpr harness::ReportRows TwoRowReport = harness::ReportUnderMenu(2);

const RowsCase Cases[] = {
    // "Dir16=" and a value of 74 characters fill the row.
    {"SettingFillsARow",
     "Dir16=X:\\" + std::string(70, 'L') + "\r\n",
     "1",
     {{5, "Dir16=X:\\" + std::string(70, 'L') + "\\"}, {6, ""}, {7, ""}, {8, SettingsComment32}},
     AfterSettingsAndARow},
    // A tab is spaces up to the next multiple of 8: these end the row.
    {"TabReachesTheEdge",
     "Dir16=X:\\" + std::string(66, 'L') + "\tB\r\n",
     "1",
     {{5, "Dir16=X:\\" + std::string(66, 'L')}, {6, "B\\"}, {7, ""}, {8, SettingsComment32}},
     AfterSettingsAndARow},
    // The report of two equal folders: 43 characters and the folder's 37.
    {"ReportFillsARow",
     "Dir16=X:\\" + std::string(33, 'S') + "\r\nDir32=X:\\" + std::string(33, 'S') + "\r\n",
     "0",
     {{TwoRowReport.First,
       "Error:  Каталоги Dir16 и Dir32 совпадают : X:\\" + std::string(33, 'S') + "\\"},
      {TwoRowReport.Last, ""},
      {TwoRowReport.EmptyBelow, ""},
      {TwoRowReport.Prompt, harness::EnterPrompt}},
     TwoRowReport.Waits},
    // A longer folder goes on in the next row.
    {"ReportGoesOnInTheNextRow",
     "Dir16=X:\\" + std::string(60, 'S') + "\r\nDir32=X:\\" + std::string(60, 'S') + "\r\n",
     "0",
     {{TwoRowReport.First,
       "Error:  Каталоги Dir16 и Dir32 совпадают : X:\\" + std::string(34, 'S')},
      {TwoRowReport.Last, std::string(26, 'S') + "\\"},
      {TwoRowReport.EmptyBelow, ""},
      {TwoRowReport.Prompt, harness::EnterPrompt}},
     TwoRowReport.Waits},
};

class Rows : public testing::TestWithParam<RowsCase> {};

TEST_P(Rows, AsOnTheDosScreenOnTerminalsOf80And120Columns) {
    const RowsCase& c = GetParam();
    for (int columns : {80, 120}) {
        SCOPED_TRACE(std::to_string(columns) + " columns");
        TempFolder dir;
        dir.WriteFile("Kelvoran.ini", c.Settings);
        dir.WriteFile("PDIFIN.EXE", "tool");
        dir.WriteFile("PDIFOUT.EXE", "tool");
        Session s({.Program = dir.CopyProgram(), .Cwd = dir.Path(), .Cols = columns});
        StartMenu(s);
        s.Send(c.Key);
        ASSERT_TRUE(s.WaitFor("Нажмите на Enter ....")) << s.ScreenText();
        ASSERT_TRUE(s.WaitQuiet());
        for (const auto& [row, text] : c.Rows) EXPECT_EQ(s.Row(row), text) << s.ScreenText();
        EXPECT_EQ(s.Cursor(), c.Cursor) << s.ScreenText();
        LeaveFromPrompt(s);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Rows, testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
