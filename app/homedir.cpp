// The program's home directory, found once at start-up.
#include "app/shell.h"
#include "platform/progpath.h"
#include "platform/startonly.h"

BoundedString<255> HomeDir;

START_UP_ONLY void FindHomeDir() {
    BoundedString<255> path;
    GetProgramPath(path);
    BoundedString<255> full;
    ExpandPath(path, full);
    BoundedString<67> directory;
    DirectoryPart(full, directory);
    HomeDir = directory;
}
