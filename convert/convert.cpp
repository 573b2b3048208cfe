// The conversion run: the tool check, the batch over Dir16 and one tool run.
#include "convert/convert.h"

#include "app/shell.h"
#include "platform/console.h"
#include "platform/dirsearch.h"
#include "platform/environ.h"
#include "platform/exec.h"
#include "platform/file.h"
#include "settings/settings.h"
#include "util/fileutil.h"

int32_t FileCounter = 0;
BoundedString<255> ToolCommand;

namespace {

constexpr char Bell = 7;

// One of the two tool steps a file goes through. Its texts keep their lengths, since they are
// written and copied for every file; the label is a whole line.
struct ToolStep {
    BoundedString<12> Program;
    const BoundedString<255>* From;
    const BoundedString<255>* To;
    BoundedString<64> Label;
};

constexpr ToolStep PdifOut = {"PDIFOUT.EXE", &Dir16, &DirASCII,
                              "   Конвертация 16-разряд. ->  ASCII :\r\n"};
constexpr ToolStep PdifIn = {"PDIFIN.EXE", &DirASCII, &Dir32,
                             "   Конвертация ASCII -> 32-разряд. :\r\n"};

void ReportStart() {
    WriteLineEnd();
    WriteText("Error:  ");
}

void ReportEnd() {
    WriteChar(Bell);
    WriteLineEnd();
    WriteLineEnd();
    WriteLine("Нажмите на Enter ....");
    WaitForKey();
}

// The missing-tool report, below the menu.
bool ToolPresent(const char* program, const char* version) {
    BoundedString<255> probe = HomeDir;
    probe.Append(program);
    if (FileExists(probe)) return true;
    ReportStart();
    WriteText("Не найдена программа : ");
    WriteText(probe);
    WriteText(version);
    ReportEnd();
    return false;
}

// A blank in a path would split the tool's command line at it and hand the tool another
// file; the tails are split at every code up to the space.
template <uint16_t N>
bool HasBlank(const BoundedString<N>& text) {
    const char* data = text.Data();
    for (uint16_t i = 0; i < text.Length(); ++i)
        if (static_cast<uint8_t>(data[i]) <= ' ') return true;
    return false;
}

bool DirectoriesUsable() {
    struct Named {
        const char* Key;
        const BoundedString<255>* Value;
    };
    const Named named[] = {
        {"HomeDir", &HomeDir}, {"Dir16", &Dir16}, {"DirASCII", &DirASCII}, {"Dir32", &Dir32}};
    for (const Named& entry : named) {
        if (!HasBlank(*entry.Value)) continue;
        ReportStart();
        WriteText("Пробел в имени каталога ");
        WriteText(entry.Key);
        WriteText(" : ");
        WriteText(*entry.Value);
        ReportEnd();
        return false;
    }
    // One folder as two of them would hand a tool the same file as input and output.
    for (uint8_t first = 1; first < 4; ++first) {
        for (uint8_t second = first + 1; second < 4; ++second) {
            if (!SameDirectory(*named[first].Value, *named[second].Value)) continue;
            ReportStart();
            WriteText("Каталоги ");
            WriteText(named[first].Key);
            WriteText(" и ");
            WriteText(named[second].Key);
            WriteText(" совпадают : ");
            WriteText(*named[first].Value);
            ReportEnd();
            return false;
        }
    }
    return true;
}

void CommandTail(const BoundedString<255>& command, BoundedString<255>& tail) {
    tail.Clear();
    // A byte at a time: cheaper than a block copy for three bytes, and made for every tool run.
    tail.Append('/');
    tail.Append('C');
    tail.Append(' ');
    tail.Append(command);
}

// The length CommandTail gives, without making the tail.
uint16_t CommandTailLength(const BoundedString<255>& command) {
    uint16_t length = static_cast<uint16_t>(command.Length() + 3);
    return length > 255 ? 255 : length;
}

void StepError(const char* text) {
    WriteText("Error:  ");
    WriteText(text);
    WriteChar(Bell);
    WriteLineEnd();
}

// The start of a step's command up to its input file's name, the same for every file of a run.
void CommandHead(const ToolStep& step, BoundedString<255>& head) {
    head.Clear();
    head.Append(HomeDir);
    head.Append(step.Program);
    head.Append(' ');
    head.Append(*step.From);
}

// Runs one step for a file, or says why it does not start. Gives whether it started.
bool RunStep(const ToolStep& step, const BoundedString<255>& head, const BoundedString<12>& name,
             bool nameHasBlank, bool previousStarted) {
    WriteText(step.Label);
    ToolCommand.Clear();
    ToolCommand.Append(head);
    ToolCommand.Append(name);
    ToolCommand.Append(' ');
    ToolCommand.Append(*step.To);
    ToolCommand.Append(name);

    bool started = false;
    if (!previousStarted) {
        // Its input would be whatever an earlier run left in DirASCII.
        StepError("Не выполнен, так как не выполнен предыдущий шаг");
    } else if (nameHasBlank) {
        StepError("Пробел в имени файла : шаг не выполнен");
    } else if (CommandTailLength(ToolCommand) > CommandTailLimit()) {
        // The host would cut the tail and hand the tool a shortened path.
        WriteText("Error:  Командная строка длиннее ");
        WriteNumber(CommandTailLimit(), 0);
        WriteText(" символов : шаг не выполнен");
        WriteChar(Bell);
        WriteLineEnd();
    } else {
        RunTool(ToolCommand);
        started = true;
    }
    WriteLineEnd();
    return started;
}

}  // namespace

void StartConversion() {
    if (!ToolPresent("PDIFIN.EXE", " (из PCAD версии 8.5)")) return;
    if (!ToolPresent("PDIFOUT.EXE", " (из PCAD версии 4.5)")) return;
    if (!DirectoriesUsable()) return;
    RunConversion();
}

void RunConversion() {
    ClearScreen();
    WriteLine("    Конвертация :  Процесс пошел ...");
    WriteLine("    ================================");
    WriteLineEnd();
    FileCounter = 0;

    BoundedString<255> pattern = Dir16;
    pattern.Append("*.*");
    BoundedString<255> outHead;
    CommandHead(PdifOut, outHead);
    BoundedString<255> inHead;
    CommandHead(PdifIn, inHead);
    DirSearch search;
    uint16_t status = FindFirst(pattern, AttrArchive, search);
    while (status == 0) {
        ++FileCounter;
        WriteLineEnd();
        WriteNumber(FileCounter, 4);
        WriteText(". ФАЙЛ : ");
        WriteText(Dir16);
        WriteText(search.Name);
        WriteLineEnd();
        bool blank = HasBlank(search.Name);
        bool started = RunStep(PdifOut, outHead, search.Name, blank, true);
        RunStep(PdifIn, inHead, search.Name, blank, started);
        WriteText("---------------\r\n");
        status = FindNext(search);
    }

    WriteLineEnd();
    WriteLineEnd();
    WriteText("Процесс закончен. Нажмите на Enter ....");
    WriteChar(Bell);
    WriteLineEnd();
    WaitForKey();
}

void RunTool(const BoundedString<255>& command) {
    SwapVectors();
    BoundedString<255> interpreter;
    GetEnvironment("COMSPEC", interpreter);
    BoundedString<255> tail;
    CommandTail(command, tail);
    Execute(interpreter, tail);
    SwapVectors();
}
