// Where the program finds its own folder.
#include <gtest/gtest.h>

#include <string>

#include "app/shell.h"
#include "platform/testing/testplatform.h"

namespace {

namespace tp = TestPlatform;

struct HomeCase {
    const char* Name;
    std::string ProgramPath;  // as the system gives it
    std::string Current;      // the current directory
    std::string Home;         // the HomeDir expected
};

class HomeDirectory : public testing::TestWithParam<HomeCase> {};

// Runs the whole program rather than FindHomeDir alone, so the start-up order is tested too;
// HomeDir is global and can still be read after the run.
TEST_P(HomeDirectory, IsTheFullUpperCaseFolderOfTheProgram) {
    const HomeCase& c = GetParam();
    tp::Reset();
    tp::SetCurrentDirectory(c.Current);
    // The cases are written in UTF-8 but the program works in code page 866, so paths are
    // converted on the way in and HomeDir on the way back.
    tp::SetProgramPath(tp::Cp866(c.ProgramPath));
    tp::AddDirectory(tp::Cp866(c.Home));  // where the settings file goes
    // Esc is the first key the menu reads, so the loop ends after one pass and ProgramMain goes on
    // to Halt(0), the status expected below.
    tp::QueueKeys("\x1b");
    const tp::RunResult result = tp::Run([] { ProgramMain(); });
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(tp::Utf8(std::string(HomeDir.Data(), HomeDir.Length())), c.Home);
}

// In the last case "C:\" and 64 letters fill the 67 characters, so the closing "\" is cut off as
// well. In DotsResolved "." adds nothing and ".." takes "B" away again.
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
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
