#include "help/help.h"
void ShowInstructions() {}
