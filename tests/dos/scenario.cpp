// Checking screens against scenarios.
#include "tests/dos/scenario.h"

#include <gtest/gtest.h>

#include <map>

namespace dosbox {

void ExpectScreen(const Screen& seen, const ExpectedScreen& expected, const std::string& where) {
    std::map<int, std::string> rows(expected.Rows.begin(), expected.Rows.end());
    int last = static_cast<int>(seen.Rows.size());
    for (const auto& [row, text] : rows) last = std::max(last, row);
    std::string shown;
    for (int row = 1; row <= static_cast<int>(seen.Rows.size()); ++row) {
        shown += std::to_string(row) + "|" + seen.Row(row) + "\n";
    }
    for (int row = 1; row <= last; ++row) {
        auto it = rows.find(row);
        if (it != rows.end()) {
            EXPECT_EQ(seen.Row(row), it->second) << where << ", row " << row << "\n" << shown;
        } else if (expected.OthersBlank) {
            EXPECT_EQ(seen.Row(row), "") << where << ", row " << row << "\n" << shown;
        }
    }
    if (expected.CursorRow != 0) {
        EXPECT_EQ(seen.CursorRow, expected.CursorRow) << where << ": cursor row";
        EXPECT_EQ(seen.CursorColumn, expected.CursorColumn) << where << ": cursor column";
    }
}

void ExpectScenario(const Outcome& outcome, const Scenario& scenario) {
    ASSERT_TRUE(outcome.Finished) << scenario.Name << ": DOSBox did not end in time";
    EXPECT_EQ(outcome.ExitStatus, scenario.ExitStatus) << scenario.Name << ": exit status";
    ASSERT_GE(outcome.AtKeys.size(), scenario.AtKeys.size())
        << scenario.Name << ": the program took fewer keys than expected";
    for (size_t i = 0; i < scenario.AtKeys.size(); ++i) {
        ExpectScreen(outcome.AtKeys[i], scenario.AtKeys[i],
                     scenario.Name + ": screen at key " + std::to_string(i + 1));
    }
    ExpectScreen(outcome.Final, scenario.Final, scenario.Name + ": screen after the end");
}

ExpectedScreen MenuScreen() {
    ExpectedScreen screen;
    screen.Rows = {{8, "   КОНВЕРТАЦИЯ ФАЙЛОВ PCAD : 16-разрядные(4.5) -> 32-разрядные(8.5)"},
                   {11, "1 - Настройки"},
                   {12, "2 - Информация"},
                   {13, "0 - Конвертация"},
                   {14, "Esc - Выход"}};
    screen.CursorRow = 15;
    return screen;
}

ExpectedScreen MenuWithReport(const std::string& reportLine) {
    ExpectedScreen screen = MenuScreen();
    screen.Rows.push_back({16, reportLine});
    screen.Rows.push_back({18, "Нажмите на Enter ...."});
    screen.CursorRow = 19;
    return screen;
}

ExpectedScreen ExitBanner() {
    ExpectedScreen screen;
    // The two credit lines (rows 8 and 9) are the program's own choice; the rest is fixed.
    screen.Rows = {{1, ""},
                   {2, ""},
                   {3, ""},
                   {4, ""},
                   {5, ""},
                   {6, "  Программа конвертации файлов PCAD (Kelvoran.exe)"},
                   {7, "  ................................................"},
                   {10, ""}};
    screen.OthersBlank = false;
    screen.CursorRow = 11;
    return screen;
}

ExpectedScreen SettingsScreen(const std::string& home, const harness::SettingValues& values) {
    ExpectedScreen screen;
    const std::vector<std::string> rows = harness::SettingsScreenRows(home, values);
    for (size_t row = 0; row < rows.size(); ++row)
        screen.Rows.push_back({static_cast<int>(row) + 1, rows[row]});
    screen.CursorRow = static_cast<int>(rows.size()) + 1;
    return screen;
}

}  // namespace dosbox
