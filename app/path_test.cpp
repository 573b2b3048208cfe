// Where the program finds its own folder.
#include <gtest/gtest.h>

#include <string>

#include "app/shell.h"
#include "platform/testing/testplatform.h"

namespace {

namespace tp = TestPlatform;

struct HomeCase {
    const char* name;
    std::string programPath;  // as the system gives it
    std::string current;      // the current directory
    std::string home;         // the HomeDir expected
};

class HomeDirectory : public testing::TestWithParam<HomeCase> {};

TEST_P(HomeDirectory, IsTheFullUpperCaseFolderOfTheProgram) {
    const HomeCase& c = GetParam();
    tp::Reset();
    tp::SetCurrentDirectory(c.current);
    tp::SetProgramPath(tp::Cp866(c.programPath));
    tp::AddDirectory(tp::Cp866(c.home));  // where the settings file goes
    tp::QueueKeys("\x1b");
    const tp::RunResult result = tp::Run([] { ProgramMain(); });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(tp::Utf8(std::string(HomeDir.Data(), HomeDir.Length())), c.home);
}

INSTANTIATE_TEST_SUITE_P(
    StartUp, HomeDirectory,
    testing::Values(HomeCase{"Full", "C:\\KELVORAN\\KELVORAN.EXE", "C:\\", "C:\\KELVORAN\\"},
                    HomeCase{"LowerCase", "c:\\kelvoran\\kelvoran.exe", "C:\\", "C:\\KELVORAN\\"},
                    HomeCase{"RootFolder", "C:\\KELVORAN.EXE", "C:\\WORK", "C:\\"},
                    HomeCase{"Relative", "BIN\\KELVORAN.EXE", "C:\\WORK", "C:\\WORK\\BIN\\"},
                    HomeCase{"WithoutDrive", "\\TOOLS\\KELVORAN.EXE", "C:\\WORK", "C:\\TOOLS\\"},
                    HomeCase{"DotsResolved", "C:\\A\\.\\B\\..\\KELVORAN.EXE", "C:\\", "C:\\A\\"},
                    HomeCase{"NoPathGiven", "", "C:\\WORK\\SUB", "C:\\WORK\\SUB\\"},
                    HomeCase{"CyrillicStaysAsItIs", "C:\\пкад\\KELVORAN.EXE", "C:\\", "C:\\пкад\\"},
                    HomeCase{"LongerThan67IsCut", "C:\\" + std::string(70, 'X') + "\\K.EXE", "C:\\",
                             "C:\\" + std::string(64, 'X')}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
